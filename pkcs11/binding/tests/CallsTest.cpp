/*
 * Drives the Pkcs11 binding against a scripted module and checks both what the caller gets back
 * and what the module was asked. A test sets up slots, objects, canned outputs or forced return
 * values through the fixture's script, loads the module, calls the binding and then reads the
 * script's call log. Forced returns are tied to the number of the call to that one function,
 * counted from 1, so adding or removing a call earlier in a test shifts the numbers after it. Log
 * lines are compared as whole text, which fixes the order and the arguments of the calls.
 */
#include "pkcs11/binding/Pkcs11.h"

#include "provider/errors/ProviderErrors.h"
#include "testing/p11script/script_handle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace
{

// Holds the script for the whole test body, so it is there before load() runs and still there when
// the test's own module pointer is released.
class Pkcs11Calls : public ::testing::Test
{
  protected:
    Pkcs11Calls() : script(P11SCRIPT_PATH) {}

    // Reuse is set, so an object already kept for this path is handed out again.
    std::shared_ptr<Pkcs11> load() { return Pkcs11::instance(P11SCRIPT_PATH, true); }

    // PKCS#11 requires the serial flag on every session; the read-write flag is for the tests that
    // create, change and delete token objects.
    CK_SESSION_HANDLE openSession(const std::shared_ptr<Pkcs11>& module)
    {
        return module->openSession(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    }

    ScriptHandle script;
};

// Digits run from 1 to 9 and start over, so length 4 gives 1234 and length 10 gives 1234567891.
// Neighbouring digits differ, which makes a cut or shifted PIN visible in the log.
PinBytes pinOf(std::size_t length)
{
    PinBytes pin;
    for (std::size_t i = 0; i < length; ++i)
        pin.push_back(static_cast<std::uint8_t>('1' + i % 9));
    return pin;
}

// Spells bytes as the call log does, high half first and in upper case: pinOf(4) becomes 31323334.
std::string hexOf(const PinBytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// A call into a token's module may wait for the token: while one is in progress the process shows so,
// so that the request front answers the requests queued behind it busy.
TEST_F(Pkcs11Calls, ACallIntoTheModuleIsShownAsAWaitForAToken)
{
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and is copied only after the call.
    char made[] = "/tmp/module-call-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string folder = made;
    card_activity::showIn(folder);
    const auto module = load();
    // Loading has already called into the module, but those calls are over, so nothing may be
    // shown any more.
    EXPECT_FALSE(card_activity::shownIn(folder));
    {
        // A named object keeps the mark up until the block closes. Written as
        // module->get()->C_GetInfo(...), the temporary would drop it at the end of that
        // expression.
        const ModuleCall call = module->get();
        EXPECT_TRUE(card_activity::shownIn(folder));
        CK_INFO info{};
        EXPECT_EQ(call->C_GetInfo(&info), CKR_OK);
    }
    EXPECT_FALSE(card_activity::shownIn(folder));
    std::filesystem::remove_all(folder);
}

// Traces the recovery of the system's own module call by call: the failed length query, the look
// at the description, the restart, then a complete listing.
TEST_F(Pkcs11Calls, OwnModuleIsAskedAgainAfterStartingOver)
{
    script.setDescription("Orvex orvkcs11 module");
    script.addSlot("1");
    const auto module = load();
    // Only the first C_GetSlotList fails, so the query after the restart gets a normal answer.
    script.forceReturn("C_GetSlotList", 1, CKR_DEVICE_ERROR);
    EXPECT_EQ(module->slotList(true), std::vector<CK_SLOT_ID>{0});
    const auto calls = script.calls();
    const std::vector<std::string> expected = {
        "C_GetSlotList present=1 list=null count=0", "C_GetInfo",
        "C_Finalize reserved=null",                  "C_Initialize args=null",
        "C_GetSlotList present=1 list=null count=0", "C_GetSlotList present=1 list=buffer count=1"};
    // Loading leaves calls of its own at the front of the log, so only the last six are compared.
    // The size must be asserted first, because stepping back six entries in a shorter log would
    // leave the vector.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<std::ptrdiff_t>(expected.size()), calls.end()),
              expected);
}

TEST_F(Pkcs11Calls, OwnModuleSecondFailurePropagates)
{
    script.setDescription("orvkcs11");
    const auto module = load();
    // Call number 0 makes the first query and the one after the restart fail alike.
    script.forceReturn("C_GetSlotList", 0, CKR_DEVICE_ERROR);
    try {
        module->slotList(false);
        FAIL() << "listed";
    } catch (const pkcs11::Exception& error) {
        EXPECT_EQ(error.code(), CKR_DEVICE_ERROR);
    }
    // One query before the restart and one after it: recovery is tried once and does not loop.
    EXPECT_EQ(script.callsOf("C_GetSlotList").size(), 2u);
}

// The description is left as the script has it, without the mark, so the error reaches the caller
// with no restart in between.
TEST_F(Pkcs11Calls, OtherModuleFailsAtOnce)
{
    const auto module = load();
    script.forceReturn("C_GetSlotList", 1, CKR_TOKEN_NOT_PRESENT);
    EXPECT_THROW(module->slotList(true), DeviceNotFound);
    EXPECT_EQ(script.callsOf("C_GetSlotList").size(), 1u);
    EXPECT_TRUE(script.callsOf("C_Finalize").empty());
    EXPECT_EQ(script.callsOf("C_Initialize").size(), 1u); // the load's own
}

// The description is a fixed field of 32 bytes with no terminator of its own, directly followed by
// the two version bytes. The search for the mark must therefore stop at byte 32 and must not read
// the field as a C string.
TEST_F(Pkcs11Calls, OwnModuleIsRecognisedOnlyWithinTheDescription)
{
    const auto module = load();
    struct Case {
        std::string description;
        unsigned char major, minor;
        bool own;
    };
    // Twenty-four fillers and the eight-byte mark fill the field exactly. With 26 fillers only
    // orvkcs fits, and the version bytes 1 and 1 would complete the mark for a reader that runs
    // on. The case with a zero byte passes its length of 9, since the literal would otherwise end
    // at that byte.
    const Case cases[] = {
        {"orvkcs11", 1, 0, true},
        {std::string(24, 'x') + "orvkcs11", 1, 0, true}, // the last eight bytes
        {"ORVKCS11", 1, 0, false},
        {"orvkcs1", 1, 0, false},
        {"scripted module", 1, 0, false},
        // The mark split between the description's end and the version bytes after it.
        {std::string(26, 'x') + "orvkcs", '1', '1', false},
        {std::string(27, 'x') + "orvkc", 's', '1', false},
        {std::string("orv\0kcs11", 9), 1, 0, false},
    };
    // The same module object has to give changing answers, so isZuvovi cannot remember its first
    // result.
    for (const Case& c : cases) {
        script.setDescription(c.description, c.major, c.minor);
        EXPECT_EQ(module->isZuvovi(), c.own) << c.description;
    }
}

// Only the token's serial is normalised; the requested one is compared as given and sets the
// length to pad to.
TEST_F(Pkcs11Calls, FindsTheSlotByNormalisedSerial)
{
    script.addSlot("FFFF0000", "other", 4, 16, false); // no token: never asked
    script.addSlot("  12345678  ");
    script.addSlot("00ab12cd");
    script.addSlot("1234567890ABCDEFG"); // cut to its 16 bytes
    const auto module = load();
    struct Case {
        std::string requested;
        CK_SLOT_ID slot;
    };
    // Slot 2 holds 00ab12cd: upper-cased and padded to the ten characters of 0000AB12CD it
    // matches, and for 00AB12CD no padding is needed.
    for (const Case& c : {Case{"0000AB12CD", 2}, Case{"00AB12CD", 2}, Case{"12345678", 1},
                          Case{"0012345678", 1}, Case{"1234567890ABCDEF", 3}}) {
        EXPECT_EQ(module->findtSlot(c.requested), c.slot) << c.requested;
    }
    // Lower case or a leading blank in the request matches nothing. AB12CD fails because padding
    // only lengthens: the token's eight characters are not cut to six.
    for (const std::string requested : {"0000ab12cd", "00ab12cd", "AB12CD", " 12345678", "FFFF0000", "", "0000000012345678X"}) {
        try {
            module->findtSlot(requested);
            ADD_FAILURE() << "found " << requested;
        } catch (const DeviceNotFound& error) {
            // The exception carries the serial exactly as the caller wrote it.
            EXPECT_EQ(error.serial(), requested);
        }
    }
    EXPECT_TRUE(script.callsOf("C_GetTokenInfo slot=0").empty());
}

TEST_F(Pkcs11Calls, SearchFetchesEveryMatchAndAlwaysEndsTheSearch)
{
    const CK_SLOT_ID slot = script.addSlot("1");
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // 600 objects need fetches of 256, 256 and 88, which covers full batches as well as a partial
    // one.
    for (int i = 0; i < 600; ++i)
        script.addObject(slot, {{CKA_CLASS, &dataClass, sizeof(dataClass)}});
    const auto module = load();
    const CK_SESSION_HANDLE session = openSession(module);
    // The template only points at dataClass, which has to stay alive and unchanged for as long as
    // the template is used.
    Pkcs11Template search{{CKA_CLASS, &dataClass, sizeof(dataClass)}};
    const auto found = module->findObjects(session, search);
    ASSERT_EQ(found.size(), 600u);
    EXPECT_EQ(found.front(), 1u);
    EXPECT_EQ(found.back(), 600u);
    // Three full or partial batches, then the empty answer that ends the search.
    EXPECT_EQ(script.callsOf("C_FindObjects"), std::vector<std::string>(4, "C_FindObjects session=1 max=256"));

    // A failing fetch, also after the first batch, still ends the search, so the next search works.
    script.forceReturn("C_FindObjects", 6, CKR_DEVICE_ERROR);
    // The first search used fetches 1 to 4, so fetch 5 delivers a batch and fetch 6 is the one
    // that fails.
    EXPECT_THROW(module->findObjects(session, search), pkcs11::Exception);
    EXPECT_EQ(script.callsOf("C_FindObjectsFinal").size(), 2u);
    // A search left open would make the module refuse this new one, as a session runs one search
    // at a time.
    EXPECT_EQ(module->findObjects(session, search).size(), 600u);
    // A failing end is reported too.
    script.forceReturn("C_FindObjectsFinal", 4, CKR_DEVICE_REMOVED);
    // The three searches before have each ended once, which makes this the fourth
    // C_FindObjectsFinal.
    EXPECT_THROW(module->findObjects(session, search), pkcs11::Exception);
}

// The binding has to give up by itself here, since the empty batch that normally ends the loop
// does not come. Giving up is reported as an exception and still closes the search.
TEST_F(Pkcs11Calls, ASearchThatNeverEndsIsStopped)
{
    const CK_SLOT_ID slot = script.addSlot("1");
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    script.addObject(slot, {{CKA_CLASS, &dataClass, sizeof(dataClass)}});
    const auto module = load();
    const CK_SESSION_HANDLE session = openSession(module);
    // The module claims a full batch at every call and never runs dry.
    script.setOutput("C_FindObjects", 256, {});
    Pkcs11Template search{{CKA_CLASS, &dataClass, sizeof(dataClass)}};
    EXPECT_THROW(module->findObjects(session, search), pkcs11::Exception);
    EXPECT_EQ(script.callsOf("C_FindObjectsFinal").size(), 1u);
}

TEST_F(Pkcs11Calls, PinsOfTheBoundLengthsReachLoginOthersNever)
{
    // The last two arguments are the shortest and longest PIN the token reports.
    script.addSlot("1", "scripted", 4, 8);
    const auto module = load();
    const CK_SESSION_HANDLE session = openSession(module);
    // Both bounds are themselves allowed. In the log user=1 is the normal user and user=0 the
    // security officer, the values PKCS#11 gives them.
    for (const std::size_t length : {4u, 8u}) {
        module->loginUser(session, pinOf(length));
        EXPECT_EQ(script.callsOf("C_Login").back(), "C_Login session=1 user=1 pin=" + hexOf(pinOf(length)));
        module->loginAdmin(session, pinOf(length));
        EXPECT_EQ(script.callsOf("C_Login").back(), "C_Login session=1 user=0 pin=" + hexOf(pinOf(length)));
    }
    for (const std::size_t length : {0u, 3u, 9u}) {
        EXPECT_THROW(module->loginUser(session, pinOf(length)), PinLengthRange);
        EXPECT_THROW(module->loginAdmin(session, pinOf(length)), PinLengthRange);
    }
    // Two lengths for two users make four logins; the six refused attempts must not show up, as a
    // login that reaches the token could cost a PIN try.
    EXPECT_EQ(script.callsOf("C_Login").size(), 4u);
    // The bounds are the current slot's.
    script.addSlot("2", "scripted", 10, 12);
    // The session stays the one opened on slot 0, yet eight digits are now too few: the bounds
    // come from the selected slot, not from the session.
    module->selectSlot(1);
    EXPECT_THROW(module->loginUser(session, pinOf(8)), PinLengthRange);
    EXPECT_EQ(script.callsOf("C_GetTokenInfo").back(), "C_GetTokenInfo slot=1");
    // The module's own refusal maps as every other value.
    module->selectSlot(0);
    // Four logins have reached the module so far, so this is the fifth; refused lengths do not
    // count.
    script.forceReturn("C_Login", 5, CKR_PIN_INCORRECT);
    try {
        module->loginUser(session, pinOf(5));
        FAIL() << "logged in";
    } catch (const pkcs11::Exception& error) {
        EXPECT_EQ(error.code(), CKR_PIN_INCORRECT);
    }
    // The failed login above was counted too. A locked PIN has an exception type of its own,
    // unlike a wrong one.
    script.forceReturn("C_Login", 6, CKR_PIN_LOCKED);
    EXPECT_THROW(module->loginUser(session, pinOf(5)), PinBlocked);
}

// Runs the four operations that return bytes through the same two checks, an announced length
// larger than the real one and an announced length of zero.
TEST_F(Pkcs11Calls, TwoCallOutputsTakeTheSecondLength)
{
    const CK_SLOT_ID slot = script.addSlot("1");
    const CK_OBJECT_HANDLE key = script.addObject(slot, {});
    const auto module = load();
    const CK_SESSION_HANDLE session = openSession(module);
    const ByteVector data{1, 2, 3};
    CK_BYTE iv[8] = {};
    // The mechanism points at iv and does not own it, so both must outlive the calls below.
    CK_MECHANISM mechanism{0xA3A00032, iv, sizeof(iv)};
    struct Case {
        const char* function;
        std::function<ByteVector()> run;
    };
    const Case cases[] = {
        {"C_Sign", [&] { return module->sign(session, CKM_GOSTR3410, key, data); }},
        {"C_Encrypt", [&] { return module->encrypt(session, mechanism, key, data); }},
        {"C_Decrypt", [&] { return module->decrypt(session, mechanism, key, data); }},
        {"C_WrapKey", [&] { return module->wrapKey(session, mechanism, key, key); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const std::vector<unsigned char> produced(60, 0xAB);
        // The module announces 64 bytes but delivers 60, so the result has to shrink to 60 without
        // trailing filler.
        script.setOutput(c.function, 64, produced);
        EXPECT_EQ(c.run(), ByteVector(produced.begin(), produced.end()));
        script.setOutput(c.function, 0, {});
        EXPECT_EQ(c.run(), ByteVector());
    }
    // Both calls carry the data; the mechanism's parameter is passed unchanged.
    const auto encrypts = script.callsOf("C_Encrypt");
    EXPECT_EQ(encrypts[0], "C_Encrypt session=1 data=010203 out=null length=0");
    // The length offered is the announced 64, the size of the buffer, not the 60 bytes that come
    // back.
    EXPECT_EQ(encrypts[1], "C_Encrypt session=1 data=010203 out=buffer length=64");
    EXPECT_EQ(script.callsOf("C_EncryptInit")[0],
              "C_EncryptInit session=1 mechanism=" + std::to_string(0xA3A00032) +
                  " parameter=0000000000000000 key=1");
    // sign takes a bare mechanism type, so no parameter goes along. The log prints mechanisms in
    // decimal: 4609 is 0x1201.
    EXPECT_EQ(script.callsOf("C_SignInit")[0], "C_SignInit session=1 mechanism=4609 parameter=null key=1");

    // A failing initialisation or call is thrown.
    script.forceReturn("C_SignInit", 0, CKR_KEY_HANDLE_INVALID);
    EXPECT_THROW(module->sign(session, CKM_GOSTR3410, key, data), pkcs11::Exception);
}

// The templates go in private first while the handles come back public first, which is easy to mix
// up. Templates of different sizes, two attributes and one, make a swap visible in the log.
TEST_F(Pkcs11Calls, KeyPairTemplatesInStandardOrderAndFullCards)
{
    script.addSlot("1");
    const auto module = load();
    const CK_SESSION_HANDLE session = openSession(module);
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_BBOOL yes = CK_TRUE;
    Pkcs11Template privateTemplate{{CKA_CLASS, &privateClass, sizeof(privateClass)},
                                   {CKA_TOKEN, &yes, sizeof(yes)}};
    Pkcs11Template publicTemplate{{CKA_CLASS, &publicClass, sizeof(publicClass)}};
    const auto [publicKey, privateKey] =
        module->generateKeyPair(session, CKM_GOSTR3410_KEY_PAIR_GEN, privateTemplate, publicTemplate);
    EXPECT_EQ(script.callsOf("C_GenerateKeyPair")[0],
              "C_GenerateKeyPair session=1 mechanism=4608 publicCount=1 privateCount=2");
    CK_OBJECT_CLASS classValue = 0;
    // The bytes belong to a temporary that lives until the end of this statement, so they have to
    // be copied out here.
    std::memcpy(&classValue, module->getAttribute(session, publicKey, CKA_CLASS).data(), sizeof(classValue));
    EXPECT_EQ(classValue, CKO_PUBLIC_KEY);
    std::memcpy(&classValue, module->getAttribute(session, privateKey, CKA_CLASS).data(), sizeof(classValue));
    EXPECT_EQ(classValue, CKO_PRIVATE_KEY);

    // The successful generation above was call 1. The counter stays in step only while each
    // attempt makes exactly one C_GenerateKeyPair call.
    unsigned long call = 2;
    // These codes mean a full card only for key generation; passed straight to ENSURE_SUCCESS they
    // give a plain pkcs11::Exception.
    for (const CK_RV full : {CK_RV(CKR_HOST_MEMORY), CK_RV(CKR_GENERAL_ERROR), CK_RV(CKR_FUNCTION_FAILED),
                             CK_RV(CKR_DEVICE_MEMORY), CK_RV(0x80009108)}) {
        script.forceReturn("C_GenerateKeyPair", call++, full);
        EXPECT_THROW(module->generateKeyPair(session, CKM_GOSTR3410_KEY_PAIR_GEN, privateTemplate, publicTemplate),
                     CardIsFull)
            << std::hex << full;
    }
    script.forceReturn("C_GenerateKeyPair", call++, CKR_TEMPLATE_INCOMPLETE);
    // An incomplete template says nothing about room on the token, so it keeps its general type.
    EXPECT_THROW(module->generateKeyPair(session, CKM_GOSTR3410_KEY_PAIR_GEN, privateTemplate, publicTemplate),
                 pkcs11::Exception);
}

TEST_F(Pkcs11Calls, AttributesObjectsAndDerivedKeys)
{
    const CK_SLOT_ID slot = script.addSlot("1");
    const auto module = load();
    const CK_SESSION_HANDLE session = openSession(module);
    CK_BYTE label[] = {'k', 'e', 'y'};
    Pkcs11Template attributes{{CKA_LABEL, label, sizeof(label)}};
    const CK_OBJECT_HANDLE object = module->createObject(session, attributes);
    EXPECT_EQ(module->getAttribute(session, object, CKA_LABEL), (ByteVector{'k', 'e', 'y'}));
    // An attribute that is present but empty reads back as no bytes, unlike the absent one further
    // down, which throws.
    module->setAttribute(session, object, ByteVector{}, CKA_LABEL);
    EXPECT_EQ(module->getAttribute(session, object, CKA_LABEL), ByteVector());
    module->setAttribute(session, object, ByteVector{0x01, 0x02}, CKA_ID);
    EXPECT_EQ(module->getAttribute(session, object, CKA_ID), (ByteVector{0x01, 0x02}));
    try {
        module->getAttribute(session, object, CKA_VALUE);
        FAIL() << "read an absent attribute";
    } catch (const pkcs11::Exception& error) {
        EXPECT_EQ(error.code(), CKR_ATTRIBUTE_TYPE_INVALID);
    }
    // Only the length query reached the module for the absent attribute.
    EXPECT_EQ(script.callsOf("C_GetAttributeValue").back(),
              "C_GetAttributeValue session=1 object=1 type=17 value=null");

    CK_MECHANISM mechanism{0xA3A00051, nullptr, 0};
    const CK_OBJECT_HANDLE derived = module->deriveKey(session, mechanism, object, attributes);
    const CK_OBJECT_HANDLE unwrapped = module->unwrapKey(session, mechanism, object, ByteVector{9, 9}, attributes);
    // Both calls got the same template, yet each must create an object of its own.
    EXPECT_NE(derived, unwrapped);
    EXPECT_EQ(script.callsOf("C_UnwrapKey")[0],
              "C_UnwrapKey session=1 mechanism=" + std::to_string(0xA3A00051) +
                  " unwrapping=1 wrapped=0909 count=1");
    module->deleteObject(session, derived);
    // The handle is void after the first deletion, and the module's refusal is passed on.
    EXPECT_THROW(module->deleteObject(session, derived), pkcs11::Exception);
    (void)slot;

    module->logout(session);
    script.forceReturn("C_Logout", 0, CKR_USER_NOT_LOGGED_IN);
    // Being logged out already is what the caller wanted, whereas closing a session twice is
    // reported below.
    EXPECT_NO_THROW(module->logout(session)); // ignored
    module->closeSession(session);
    EXPECT_THROW(module->closeSession(session), pkcs11::Exception);
}

} // namespace
