// The binding over the system's own module with a simulated VU_DER K token in a reader of the test
// PC/SC library.
#include "pkcs11/binding/Pkcs11.h"

#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/cardsim/vuder_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

const char* const READER = "Sim Reader 00";

// The module cache finalises the module when the process ends, and the module then releases its PC/SC
// context: the test PC/SC library's state must be made before the cache so that it is gone after it.
__attribute__((constructor(101))) void makeTestPcscStateFirst()
{
    pcsc_fake::reset();
}

class OwnModuleToken : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        pcsc_fake::add_reader(READER);
        card = std::shared_ptr<cardsim::VuderCard>(
            cardsim::VuderCard::personalised(cardsim::Bytes(8, 0x31), cardsim::Bytes(8, 0x32)).release());
        pcsc_fake::insert_card(READER, card);
    }

    std::shared_ptr<cardsim::VuderCard> card;
};

PinBytes pin(const char* text)
{
    return PinBytes(text, text + std::strlen(text));
}

TEST_F(OwnModuleToken, SlotsSerialAndRefusedLogin)
{
    const auto module = Pkcs11::instance(DIDAVO_SIM_PATH, true);
    EXPECT_TRUE(module->isZuvovi());
    EXPECT_EQ(module->slotList(true), std::vector<CK_SLOT_ID>{1});
    EXPECT_EQ(module->slotList(false), (std::vector<CK_SLOT_ID>{1, 0}));
    EXPECT_EQ(module->findtSlot("VDK"), 1u);
    EXPECT_EQ(module->findtSlot("00VDK"), 1u);
    EXPECT_THROW(module->findtSlot("vdk"), DeviceNotFound);

    module->selectSlot(1);
    const CK_SESSION_HANDLE session = module->openSession(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    try {
        module->loginUser(session, pin("000000"));
        FAIL() << "logged in with a wrong PIN";
    } catch (const pkcs11::Exception& error) {
        EXPECT_EQ(error.code(), CKR_PIN_INCORRECT);
        EXPECT_STREQ(error.what(), cp::localization().message("CP-017026"));
        EXPECT_STREQ(error.name(), "CKR_PIN_INCORRECT");
    }
    // Searches end properly: two in a row on one session.
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    Pkcs11Template search{{CKA_CLASS, &certificate, sizeof(certificate)}};
    EXPECT_NO_THROW(module->findObjects(session, search));
    EXPECT_NO_THROW(module->findObjects(session, search));
    module->closeSession(session);

    pcsc_fake::remove_card(READER);
    EXPECT_TRUE(module->slotList(true).empty());
    try {
        module->findtSlot("VDK");
        FAIL() << "found a pulled token";
    } catch (const DeviceNotFound& error) {
        EXPECT_EQ(error.serial(), "VDK");
    }
}

TEST_F(OwnModuleToken, ReplacedObjectLeavesTheNewOneWorking)
{
    auto old = Pkcs11::instance(DIDAVO_SIM_PATH, true);
    ASSERT_EQ(old->slotList(true), std::vector<CK_SLOT_ID>{1}); // the module finds its slots here
    old->selectSlot(1);
    const CK_SESSION_HANDLE kept = old->openSession(CKF_SERIAL_SESSION);
    auto fresh = Pkcs11::instance(DIDAVO_SIM_PATH, false);
    old.reset();
    fresh->selectSlot(1);
    EXPECT_EQ(fresh->slotList(true), std::vector<CK_SLOT_ID>{1});
    const CK_SESSION_HANDLE session = fresh->openSession(CKF_SERIAL_SESSION);
    EXPECT_NE(session, kept);
    EXPECT_NO_THROW(fresh->closeSession(kept));
    EXPECT_NO_THROW(fresh->closeSession(session));
}

} // namespace
