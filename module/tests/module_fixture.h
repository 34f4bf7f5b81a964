// The module initialised over the test PC/SC library: readers and simulated tokens a test sets up,
// and helpers to open sessions and find objects through the PKCS#11 functions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "module/tests/scripted_card.h"
#include "testing/cardsim/vuder_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

extern "C" {
#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/objects.h"
#include "module/src/sessions.h"
#include "module/src/slots.h"
}

namespace didavo_test {

// PIN texts of the simulated token; the token holds their reference values.
inline const std::string USER_PIN = "12345678";
inline const std::string SO_PIN = "87654321";

inline Bytes reference_of(const std::string& pin)
{
  uint8_t value[8];
  normalize_pwd(reinterpret_cast<const uint8_t*>(pin.data()), static_cast<uint32_t>(pin.size()), value);
  return Bytes(value, value + 8);
}

inline CK_UTF8CHAR_PTR text(const std::string& s)
{
  return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s.data()));
}

class ModuleTest : public ::testing::Test {
protected:
  std::shared_ptr<cardsim::VuderCard> token;

  void SetUp() override
  {
    pcsc_fake::reset();
    token = make_token();
  }
  void TearDown() override
  {
    if (INIT_FLAG)
      C_Finalize(nullptr);
    // The simulated cards hold OpenSSL keys: free them now, not after OpenSSL's own clean-up at exit.
    pcsc_fake::reset();
    token.reset();
  }
  static std::shared_ptr<cardsim::VuderCard> make_token()
  {
    return std::shared_ptr<cardsim::VuderCard>(
        cardsim::VuderCard::personalised(reference_of(USER_PIN), reference_of(SO_PIN)).release());
  }
  // One reader with the token, the module initialised and scanned: the token is slot 1.
  void one_token()
  {
    pcsc_fake::add_reader("Sim Reader 00");
    pcsc_fake::insert_card("Sim Reader 00", token);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  }
  std::vector<CK_SLOT_ID> slot_list(bool token_present)
  {
    CK_ULONG count = 0;
    EXPECT_EQ(C_GetSlotList(token_present, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> ids(count);
    EXPECT_EQ(C_GetSlotList(token_present, ids.data(), &count), CKR_OK);
    ids.resize(count);
    return ids;
  }
  CK_SESSION_HANDLE open(CK_SLOT_ID slot, bool rw = true)
  {
    CK_SESSION_HANDLE h = 0;
    CK_FLAGS flags = CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0);
    EXPECT_EQ(C_OpenSession(slot, flags, nullptr, nullptr, &h), CKR_OK);
    return h;
  }
  CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE who = CKU_USER)
  {
    const std::string& pin = who == CKU_SO ? SO_PIN : USER_PIN;
    return C_Login(h, who, text(pin), pin.size());
  }
  std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> templ)
  {
    EXPECT_EQ(C_FindObjectsInit(h, templ.empty() ? nullptr : templ.data(), templ.size()), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> all;
    CK_OBJECT_HANDLE batch[7];
    CK_ULONG got = 0;
    do {
      EXPECT_EQ(C_FindObjects(h, batch, 7, &got), CKR_OK);
      all.insert(all.end(), batch, batch + got);
    } while (got == 7);
    EXPECT_EQ(C_FindObjectsFinal(h), CKR_OK);
    return all;
  }
  std::vector<CK_OBJECT_HANDLE> find_class(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls)
  {
    return find(h, {{CKA_CLASS, &cls, sizeof cls}});
  }
};

}  // namespace didavo_test
