// Helpers of the cryptographic-operation tests: shell commands (openssl), hex, attribute templates.
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_fixture.h"

extern "C" {
#include "module/src/app.h"
#include "module/src/mech.h"
#include "module/src/sc.h"
}

namespace ops_test {

using didavo_test::Bytes;

inline std::string run(const std::string& command)
{
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr)
    return out;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0)
    out.append(buffer.data(), n);
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}

inline std::string hexstr(const Bytes& b)
{
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

inline Bytes unhex(const std::string& text)
{
  std::string clean;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      clean += c;
  }
  Bytes out;
  for (size_t i = 0; i + 1 < clean.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(clean.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& data)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A per-test scratch folder.
inline std::string scratch(const std::string& name)
{
  std::string dir = "/tmp/didavo-ops-" + std::to_string(getpid()) + "-" + name;
  run("mkdir -p '" + dir + "'");
  return dir;
}

inline CK_BBOOL TRUE_V = CK_TRUE;
inline CK_BBOOL FALSE_V = CK_FALSE;

template <typename T>
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, T& value)
{
  return {type, &value, sizeof value};
}

inline CK_ATTRIBUTE bytes_attr(CK_ATTRIBUTE_TYPE type, Bytes& value)
{
  return {type, value.data(), value.size()};
}

class OpsTest : public didavo_test::ModuleTest {
protected:
  CK_SESSION_HANDLE user_session(CK_SLOT_ID slot = 1)
  {
    CK_SESSION_HANDLE h = open(slot);
    EXPECT_EQ(login(h), CKR_OK);
    return h;
  }
  CK_OBJECT_HANDLE create(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> templ)
  {
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(C_CreateObject(h, templ.data(), templ.size(), &o), CKR_OK);
    return o;
  }
  struct KeySpec {
    CK_KEY_TYPE type;
    Bytes value;
    Bytes gost28147_params;  // empty: none
  };
  // Secret keys with their values as records of data files on the simulated token (the module
  // creates secret keys with a value through no function), then the token in the module, a session
  // logged in as user, and the keys found by label: the handles in the order given.
  std::vector<CK_OBJECT_HANDLE> token_keys(const std::vector<KeySpec>& keys, CK_SESSION_HANDLE* session)
  {
    pcsc_fake::add_reader("Sim Reader 00");
    pcsc_fake::insert_card("Sim Reader 00", token);
    sc_card conn{};
    EXPECT_EQ(sc_connect("Sim Reader 00", "T0", &conn), 0u);
    Bytes pin = didavo_test::reference_of(didavo_test::USER_PIN);
    EXPECT_EQ(app_verify_pin(&conn, pin.data(), 8), 0u);
    for (size_t i = 0; i < keys.size(); i++) {
      obj* o = nullptr;
      EXPECT_EQ(obj_create(&o), 0u);
      CK_ULONG cls = CKO_SECRET_KEY, type = keys[i].type;
      std::string label = "k" + std::to_string(i);
      auto set = [&](CK_ATTRIBUTE_TYPE t, const void* v, CK_ULONG n) {
        EXPECT_EQ(int_attr_set_value(o, attr_index(t), v, n), 0u);
      };
      set(CKA_CLASS, &cls, sizeof cls);
      set(CKA_KEY_TYPE, &type, sizeof type);
      set(CKA_LABEL, label.data(), label.size());
      for (CK_ATTRIBUTE_TYPE t : {CKA_TOKEN, CKA_PRIVATE, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP,
                                  CKA_EXTRACTABLE})
        set(t, &TRUE_V, 1);
      set(CKA_VALUE, keys[i].value.data(), keys[i].value.size());
      if (!keys[i].gost28147_params.empty())
        set(CKA_GOST28147_PARAMS, keys[i].gost28147_params.data(), keys[i].gost28147_params.size());
      uint8_t* raw = nullptr;
      uint32_t raw_len = 0;
      EXPECT_EQ(obj2raw(o, &raw, &raw_len, false), 0u);
      uint64_t number = 0;
      EXPECT_EQ(app_create_data_file(&conn, raw, raw_len, &number), 0u);
      free(raw);
      obj_destroy(o);
    }
    sc_disconnect(&conn);
    EXPECT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
    *session = user_session();
    std::vector<CK_OBJECT_HANDLE> handles;
    for (size_t i = 0; i < keys.size(); i++) {
      std::string label = "k" + std::to_string(i);
      auto found = find(*session, {{CKA_LABEL, label.data(), label.size()}});
      EXPECT_EQ(found.size(), 1u) << label;
      handles.push_back(found.empty() ? 0 : found[0]);
    }
    return handles;
  }
  Bytes encrypt(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE key, const Bytes& data, Bytes iv = {},
                CK_RV* rv_out = nullptr)
  {
    return encrypt_iv(h, m, key, data, iv, rv_out);
  }
  // As encrypt, with the caller's parameter buffer (IV-generating mechanisms write the IV there).
  Bytes encrypt_iv(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE key, const Bytes& data, Bytes& iv,
                   CK_RV* rv_out = nullptr)
  {
    CK_MECHANISM mech = {m, iv.empty() ? nullptr : iv.data(), iv.size()};
    CK_RV rv = C_EncryptInit(h, &mech, key);
    if (rv_out != nullptr)
      *rv_out = rv;
    else
      EXPECT_EQ(rv, CKR_OK) << "C_EncryptInit " << std::hex << m;
    if (rv != CKR_OK)
      return {};
    CK_ULONG n = 0;
    EXPECT_EQ(C_Encrypt(h, const_cast<uint8_t*>(data.data()), data.size(), nullptr, &n), CKR_OK);
    Bytes out(n);
    EXPECT_EQ(C_Encrypt(h, const_cast<uint8_t*>(data.data()), data.size(), out.data(), &n), CKR_OK);
    out.resize(n);
    return out;
  }
  Bytes decrypt(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE key, const Bytes& data, Bytes iv = {})
  {
    CK_MECHANISM mech = {m, iv.empty() ? nullptr : iv.data(), iv.size()};
    EXPECT_EQ(C_DecryptInit(h, &mech, key), CKR_OK);
    CK_ULONG n = data.size();
    Bytes out(n);
    EXPECT_EQ(C_Decrypt(h, const_cast<uint8_t*>(data.data()), data.size(), out.data(), &n), CKR_OK);
    out.resize(n);
    return out;
  }
  Bytes attribute(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type)
  {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (C_GetAttributeValue(h, o, &a, 1) != CKR_OK)
      return {};
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    EXPECT_EQ(C_GetAttributeValue(h, o, &a, 1), CKR_OK);
    return value;
  }
  // A GOST R 34.10 key pair on the token of the session's slot.
  void key_pair(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE m, Bytes params, CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* priv,
                CK_ATTRIBUTE_TYPE param_type = CKA_GOSTR3410_PARAMS)
  {
    CK_MECHANISM mech = {m, nullptr, 0};
    std::vector<CK_ATTRIBUTE> pub_t = {attr(CKA_TOKEN, TRUE_V)};
    std::vector<CK_ATTRIBUTE> priv_t = {attr(CKA_TOKEN, TRUE_V), attr(CKA_PRIVATE, TRUE_V), attr(CKA_SIGN, TRUE_V),
                                        attr(CKA_DERIVE, TRUE_V), {param_type, params.data(), params.size()}};
    ASSERT_EQ(C_GenerateKeyPair(h, &mech, pub_t.data(), pub_t.size(), priv_t.data(), priv_t.size(), pub, priv),
              CKR_OK);
  }
};

// One signature (or MAC) over data, made in one part.
inline Bytes sign(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE key, const Bytes& data, CK_RV* rv_out = nullptr)
{
  CK_MECHANISM mech = {m, nullptr, 0};
  CK_RV rv = C_SignInit(h, &mech, key);
  if (rv == CKR_OK) {
    CK_ULONG n = 0;
    EXPECT_EQ(C_Sign(h, const_cast<uint8_t*>(data.data()), data.size(), nullptr, &n), CKR_OK);
    Bytes sig(n);
    rv = C_Sign(h, const_cast<uint8_t*>(data.data()), data.size(), sig.data(), &n);
    if (rv == CKR_OK) {
      sig.resize(n);
      if (rv_out != nullptr)
        *rv_out = rv;
      return sig;
    }
  }
  if (rv_out != nullptr)
    *rv_out = rv;
  else
    ADD_FAILURE() << "sign: " << std::hex << rv;
  return {};
}

inline CK_RV verify(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE key, const Bytes& data, const Bytes& sig)
{
  CK_MECHANISM mech = {m, nullptr, 0};
  CK_RV rv = C_VerifyInit(h, &mech, key);
  if (rv != CKR_OK)
    return rv;
  return C_Verify(h, const_cast<uint8_t*>(data.data()), data.size(), const_cast<uint8_t*>(sig.data()), sig.size());
}

inline const Bytes OID_CP_A = unhex("06072A85030202230 1");
inline const Bytes OID_TC26_512A = unhex("06092A850307010201020 1");

}  // namespace ops_test
