// The JaCarta PKCS#11 stand-in as its callers (pkcs11-tool, the core library) meet it, with callers that
// misbehave: loaded directly, over simulated readers of the test PC/SC library.
#include "testing/cardsim/iso_card.h"
#include "testing/cardsim/jacarta_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <p11-kit/pkcs11.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace
{

using cardsim::Bytes;
using cardsim::JaCartaCard;

const std::string GOST2_READER = "Reader A 00 00";
const std::string APPLET_READER = "Reader B 00 00";
const Bytes PIN{'1', '2', '3', '4', '5', '6', '7', '8'};
// CK_ATTRIBUTE takes a pointer to its value, so the two booleans need objects with an address that
// outlive the calls.
const CK_BBOOL YES = CK_TRUE;
const CK_BBOOL NO = CK_FALSE;
// DER of the CryptoPro set A.
const Bytes SET_A{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
// CKA_ID is 0x102; the card's attribute ids hold it with the low byte first, hence 02 01 00 00.
const JaCartaCard::AttributeId CKA_ID_ON_CARD{0x02, 0x01, 0x00, 0x00};

// Loads the module afresh for each test over four simulated readers: a GOST 2.0 card, an applet
// card, no card and a foreign card. The tests call the module through its function list and
// compare its answers with the state of the simulated cards, which they can also change directly.
class StandInTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The simulated readers are shared by the whole process, so leftovers of an earlier test
        // are cleared before new ones are added.
        pcsc_fake::reset();
        for (const std::string& reader : {GOST2_READER, APPLET_READER, std::string("Empty 00 00"),
                                          std::string("Foreign 00 00")})
            pcsc_fake::add_reader(reader);
        JaCartaCard::Options options;
        options.gost2 = true;
        options.pin = PIN;
        // The fixture and the reader share the card object, so a test sees what the module wrote
        // to it and can alter it behind the module's back.
        gost2 = std::make_shared<JaCartaCard>(options);
        pcsc_fake::insert_card(GOST2_READER, gost2, SCARD_PROTOCOL_T1);
        JaCartaCard::Options appletOptions;
        appletOptions.pin = PIN;
        applet = std::make_shared<JaCartaCard>(appletOptions);
        applet->serial = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
        pcsc_fake::insert_card(APPLET_READER, applet, SCARD_PROTOCOL_T1);
        pcsc_fake::insert_card("Foreign 00 00", cardsim::IsoCard::standard());

        // RTLD_NOW resolves the symbols at once, so a missing one fails here with dlerror's text
        // and not in the middle of a test. RTLD_LOCAL keeps the module's symbols from serving
        // other libraries.
        handle = ::dlopen(JCPKCS11_SIM_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
        ASSERT_NE(getList, nullptr);
        ASSERT_EQ(getList(&p11), CKR_OK);
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        // On entry the count is the room in the array, on return the number of slots written.
        CK_ULONG count = 8;
        CK_SLOT_ID slots[8];
        ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
        present.assign(slots, slots + count);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, so either pointer may still be
        // null. Finalize comes before dlclose, because the function list lies inside the library.
        if (p11 != nullptr)
            p11->C_Finalize(nullptr);
        if (handle != nullptr)
            ::dlclose(handle);
        pcsc_fake::reset();
    }

    CK_SESSION_HANDLE open(CK_SLOT_ID slot, bool readWrite = true)
    {
        CK_SESSION_HANDLE session = 0;
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one. After a failure the handle stays 0.
        EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0), nullptr, nullptr,
                                     &session),
                  CKR_OK);
        return session;
    }
    CK_RV login(CK_SESSION_HANDLE session, const Bytes& pin)
    {
        // PKCS#11 declares its input pointers without const, hence the cast.
        return p11->C_Login(session, CKU_USER, const_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    }
    // An empty search matches every object the session can see. At most 64 handles are fetched,
    // which is more than these tests create.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> search)
    {
        EXPECT_EQ(p11->C_FindObjectsInit(session, search.data(), search.size()), CKR_OK);
        CK_OBJECT_HANDLE found[64];
        CK_ULONG count = 0;
        EXPECT_EQ(p11->C_FindObjects(session, found, 64, &count), CKR_OK);
        EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
        return std::vector<CK_OBJECT_HANDLE>(found, found + count);
    }
    Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV expected = CKR_OK)
    {
        // The usual two steps of PKCS#11: a null pValue asks for the length, then a buffer of that
        // size receives the value. When an error is expected, the first step must give it and the
        // second is left out.
        CK_ATTRIBUTE query{type, nullptr, 0};
        EXPECT_EQ(p11->C_GetAttributeValue(session, object, &query, 1), expected);
        if (expected != CKR_OK)
            return {};
        Bytes value(query.ulValueLen);
        query.pValue = value.data();
        EXPECT_EQ(p11->C_GetAttributeValue(session, object, &query, 1), CKR_OK);
        return value;
    }
    // A key pair with this CKA_ID: (public, private).
    std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> generate(CK_SESSION_HANDLE session, Bytes id)
    {
        // The parameter set travels in the public key's template, so the mechanism itself has no
        // parameter. Both templates carry the same id, which ties the two halves together.
        CK_MECHANISM mechanism{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
        std::vector<CK_ATTRIBUTE> publicKey{{CKA_TOKEN, const_cast<CK_BBOOL*>(&YES), 1},
                                            {CKA_ID, id.data(), id.size()},
                                            {CKA_GOSTR3410_PARAMS, const_cast<CK_BYTE*>(SET_A.data()), SET_A.size()}};
        std::vector<CK_ATTRIBUTE> privateKey{{CKA_TOKEN, const_cast<CK_BBOOL*>(&YES), 1},
                                             {CKA_ID, id.data(), id.size()},
                                             {CKA_PRIVATE, const_cast<CK_BBOOL*>(&YES), 1}};
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        EXPECT_EQ(p11->C_GenerateKeyPair(session, &mechanism, publicKey.data(), publicKey.size(), privateKey.data(),
                                         privateKey.size(), &pub, &priv),
                  CKR_OK);
        return {pub, priv};
    }
    CK_SLOT_ID slotOf(const std::string& reader)
    {
        for (const CK_SLOT_ID slot : present) {
            CK_SLOT_INFO info{};
            p11->C_GetSlotInfo(slot, &info);
            // The description is 64 characters filled up with spaces and has no terminating zero,
            // so the length is given and the name is compared as a prefix: rfind from position 0
            // matches at the start or not at all.
            if (std::string(reinterpret_cast<char*>(info.slotDescription), 64).rfind(reader, 0) == 0)
                return slot;
        }
        // The failure is recorded, but the test goes on with slot 0, so later failures in the same
        // test may just follow from this one.
        ADD_FAILURE() << reader;
        return 0;
    }

    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    // Slots with a token as SetUp found them; not updated when a test removes a card.
    std::vector<CK_SLOT_ID> present;
    std::shared_ptr<JaCartaCard> gost2;
    std::shared_ptr<JaCartaCard> applet;
};

TEST_F(StandInTest, TokensOnlyInReadersWithAJaCarta)
{
    // The empty reader and the one with the foreign card must not count as tokens.
    ASSERT_EQ(present.size(), 2u);
    const struct {
        std::string reader;
        std::string model;
        // Both texts are compared over the full 16 characters: the shorter model name ends in four
        // spaces, and eight serial bytes make 16 hex digits.
        std::string serial;
    } expected[] = {{GOST2_READER, "JaCarta GOST 2.0", "0A1B2C3D4E5F6071"},
                    {APPLET_READER, "JaCarta GOST    ", "0102030405060708"}};
    for (const auto& row : expected) {
        CK_TOKEN_INFO info{};
        ASSERT_EQ(p11->C_GetTokenInfo(slotOf(row.reader), &info), CKR_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.model), 16), row.model);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 16), row.serial);
        EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u);
    }
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // The null pointer is refused before the slot is looked up; with a valid pointer the same
    // unknown slot gives CKR_SLOT_ID_INVALID.
    EXPECT_EQ(p11->C_GetTokenInfo(99, nullptr), CKR_ARGUMENTS_BAD);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p11->C_GetTokenInfo(99, &info), CKR_SLOT_ID_INVALID);
}

TEST_F(StandInTest, PinReachesTheCardInWindows1251)
{
    // Set directly on the card in Windows-1251, four bytes, while the logins below send the same
    // text as seven bytes of UTF-8.
    gost2->pin = {0xEF, 0xE8, 0xED, 0x31}; // "пин1"
    const CK_SESSION_HANDLE session = open(slotOf(GOST2_READER));
    EXPECT_EQ(login(session, {0xFF, 0x31}), CKR_ARGUMENTS_BAD); // no UTF-8
    // The text failed in the conversion, so the card was not asked and its counter stands at 0.
    EXPECT_EQ(gost2->pin_tries_failed, 0);
    // Good UTF-8 that ends in "0" instead of "1": it reaches the card as EF E8 ED 30 and costs one
    // try.
    EXPECT_EQ(login(session, {0xD0, 0xBF, 0xD0, 0xB8, 0xD0, 0xBD, 0x30}), CKR_PIN_INCORRECT);
    EXPECT_EQ(gost2->pin_tries_failed, 1);
    EXPECT_EQ(login(session, {0xD0, 0xBF, 0xD0, 0xB8, 0xD0, 0xBD, 0x31}), CKR_OK);
    EXPECT_TRUE(gost2->user_mode);
    // PIN is not this card's PIN any more, so the answer shows that the recorded login is checked
    // before the card.
    EXPECT_EQ(login(session, PIN), CKR_USER_ALREADY_LOGGED_IN);
    // The login ends with the token's last session, on the card too.
    EXPECT_EQ(p11->C_CloseSession(session), CKR_OK);
    EXPECT_FALSE(gost2->user_mode);
}

TEST_F(StandInTest, PublicObjectsWithoutLoginOnTheGost2ModelOnly)
{
    const Bytes value(700, 0x5A); // a certificate's size: more than a short APDU carries
    const CK_OBJECT_CLASS dataClass = CKO_DATA;
    std::vector<CK_ATTRIBUTE> data{{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&dataClass), sizeof(dataClass)},
                                   {CKA_TOKEN, const_cast<CK_BBOOL*>(&YES), 1},
                                   {CKA_PRIVATE, const_cast<CK_BBOOL*>(&NO), 1},
                                   {CKA_VALUE, const_cast<std::uint8_t*>(value.data()), value.size()}};
    CK_OBJECT_HANDLE object = 0;
    // Two sessions on one slot: the read-only one may neither create nor destroy, even though the
    // object is public and the other session may do both.
    const CK_SESSION_HANDLE readOnly = open(slotOf(GOST2_READER), false);
    EXPECT_EQ(p11->C_CreateObject(readOnly, data.data(), data.size(), &object), CKR_SESSION_READ_ONLY);
    const CK_SESSION_HANDLE session = open(slotOf(GOST2_READER));
    ASSERT_EQ(p11->C_CreateObject(session, data.data(), data.size(), &object), CKR_OK);
    EXPECT_EQ(attribute(session, object, CKA_VALUE), value);
    EXPECT_EQ(find(session, {{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&dataClass), sizeof(dataClass)}}),
              std::vector<CK_OBJECT_HANDLE>{object});
    EXPECT_EQ(p11->C_DestroyObject(readOnly, object), CKR_SESSION_READ_ONLY);
    // Index 2 is CKA_PRIVATE; the order of the template above matters for this line and for the
    // one that sets it back.
    data[2].pValue = const_cast<CK_BBOOL*>(&YES);
    CK_OBJECT_HANDLE privateObject = 0;
    EXPECT_EQ(p11->C_CreateObject(session, data.data(), data.size(), &privateObject), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(p11->C_DestroyObject(session, object), CKR_OK);
    // Looks at the card itself: the object is gone there, and the refused private one left nothing
    // behind.
    EXPECT_TRUE(gost2->objects.empty());

    // The applet card with a PIN shows nothing and takes nothing before the login.
    const CK_SESSION_HANDLE other = open(slotOf(APPLET_READER));
    data[2].pValue = const_cast<CK_BBOOL*>(&NO);
    EXPECT_EQ(p11->C_CreateObject(other, data.data(), data.size(), &object), CKR_USER_NOT_LOGGED_IN);
    // An empty search, so nothing at all is visible on this card before the login.
    EXPECT_TRUE(find(other, {}).empty());
}

TEST_F(StandInTest, KeyPairsAtTheToldIdAndSignaturesCheckedOnTheCard)
{
    const CK_SESSION_HANDLE session = open(slotOf(GOST2_READER));
    ASSERT_EQ(login(session, PIN), CKR_OK);
    const auto [pub5, priv5] = generate(session, {0x00, 0x05});
    // The id 00 05 is taken as a place on the card: the pair occupies 5 and 6. The private half
    // comes first, and the public half follows it.
    EXPECT_EQ(gost2->objects.at(5).type, 1);
    EXPECT_EQ(gost2->objects.at(6).type, 2);
    EXPECT_EQ(gost2->objects.at(5).attributes[CKA_ID_ON_CARD], (Bytes{0x00, 0x05}));
    // Any other id takes the first free pair.
    generate(session, {0x01, 0x01});
    // Places 5 and 6 are taken, so the pair with id 01 01 lands at 1 and 2, while its stored id
    // stays as given.
    EXPECT_EQ(gost2->objects.at(1).attributes[CKA_ID_ON_CARD], (Bytes{0x01, 0x01}));

    attribute(session, priv5, CKA_VALUE, CKR_ATTRIBUTE_SENSITIVE);
    // CKA_VALUE: each coordinate little-endian; the card keeps them big-endian.
    const Bytes value = attribute(session, pub5, CKA_VALUE);
    const Bytes card = gost2->key_of(5)->public_key();
    ASSERT_EQ(value.size(), 64u);
    // The 64 bytes are two coordinates of 32. rend() - 32 starts at card[31] and runs down to
    // card[0], so value[0] is compared with card[31]; the next line pairs value[32] with card[63].
    EXPECT_TRUE(std::equal(value.begin(), value.begin() + 32, card.rend() - 32));
    EXPECT_TRUE(std::equal(value.begin() + 32, value.end(), card.rbegin()));

    CK_MECHANISM mechanism{CKM_GOSTR3410, nullptr, 0};
    Bytes hash(32);
    // Gives 1, 8, 15 and so on up to 218: all bytes differ, so a wrong byte order would change the
    // hash.
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The public half cannot sign, and the refusal starts no operation, so the next C_SignInit
    // succeeds.
    ASSERT_EQ(p11->C_SignInit(session, &mechanism, pub5), CKR_KEY_TYPE_INCONSISTENT);
    ASSERT_EQ(p11->C_SignInit(session, &mechanism, priv5), CKR_OK);
    CK_ULONG length = 0;
    // With a null signature the call just reports the length: the wrong data size of 31 is not
    // objected to yet, and the operation stays open for the next call.
    EXPECT_EQ(p11->C_Sign(session, hash.data(), 31, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 64u);
    Bytes signature(64);
    EXPECT_EQ(p11->C_Sign(session, hash.data(), 31, signature.data(), &length), CKR_DATA_LEN_RANGE);
    // The error ended the signing operation, so it has to be started again before the valid
    // 32-byte hash is signed.
    ASSERT_EQ(p11->C_SignInit(session, &mechanism, priv5), CKR_OK);
    ASSERT_EQ(p11->C_Sign(session, hash.data(), hash.size(), signature.data(), &length), CKR_OK);

    // A session key object: the card checks through a scratch copy that it removes again.
    const CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    // Without CKA_TOKEN the object belongs to the session and is not stored on the card as a token
    // object.
    std::vector<CK_ATTRIBUTE> sessionKey{
        {CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&publicClass), sizeof(publicClass)},
        {CKA_GOSTR3410_PARAMS, const_cast<CK_BYTE*>(SET_A.data()), SET_A.size()},
        {CKA_VALUE, const_cast<std::uint8_t*>(value.data()), value.size()}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(p11->C_CreateObject(session, sessionKey.data(), sessionKey.size(), &key), CKR_OK);
    // Counted after the key object was created, so a scratch copy left behind by either check
    // below would show as a difference.
    const std::size_t objects = gost2->objects.size();
    for (const bool intact : {true, false}) {
        Bytes checked = signature;
        // One flipped bit in the second half of the 64-byte signature has to be enough for a
        // refusal.
        if (!intact)
            checked[40] ^= 0x01;
        // C_Verify ends the operation whatever its result, so each round starts a new one.
        ASSERT_EQ(p11->C_VerifyInit(session, &mechanism, key), CKR_OK);
        EXPECT_EQ(p11->C_Verify(session, hash.data(), hash.size(), checked.data(), checked.size()),
                  intact ? CKR_OK : CKR_SIGNATURE_INVALID);
        EXPECT_EQ(gost2->objects.size(), objects);
    }
    ASSERT_EQ(p11->C_VerifyInit(session, &mechanism, pub5), CKR_OK);
    EXPECT_EQ(p11->C_Verify(session, hash.data(), hash.size(), signature.data(), signature.size()), CKR_OK);
}

TEST_F(StandInTest, HandlesOfAnotherSlotOrGoneObjectsAreRefused)
{
    const CK_SESSION_HANDLE session = open(slotOf(GOST2_READER));
    ASSERT_EQ(login(session, PIN), CKR_OK);
    const auto [pub, priv] = generate(session, {0x00, 0x01});
    const CK_SESSION_HANDLE other = open(slotOf(APPLET_READER));
    // Handles are bound to their slot: a public key of the first token must not be reachable
    // through a session on the second.
    attribute(other, pub, CKA_ID, CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_DestroyObject(other, pub), CKR_OBJECT_HANDLE_INVALID);
    // Id 00 01 put the pair at places 1 and 2. Removing place 2 on the card takes away the public
    // half, so its handle goes bad while the private half can still be read.
    gost2->objects.erase(2);
    attribute(session, pub, CKA_ID, CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(attribute(session, priv, CKA_ID), (Bytes{0x00, 0x01}));
    EXPECT_EQ(p11->C_GetAttributeValue(session, priv, nullptr, 1), CKR_ARGUMENTS_BAD);
    CK_MECHANISM other_mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE a = 0, b = 0;
    // The mechanism is refused although both templates are empty, so the answer does not depend on
    // their contents.
    EXPECT_EQ(p11->C_GenerateKeyPair(session, &other_mechanism, nullptr, 0, nullptr, 0, &a, &b), CKR_MECHANISM_INVALID);
}

// GOST R 34.11-2012 (256 bits) of the standard's first example message, in the byte order OpenSSL writes.
TEST_F(StandInTest, StreebogKnownAnswerWithoutLogin)
{
    // 63 bytes, one short of the hash's 64-byte block.
    const std::string message = "012345678901234567890123456789012345678901234567890123456789012";
    const Bytes expected{0x9d, 0x15, 0x1e, 0xef, 0xd8, 0x59, 0x0b, 0x89, 0xda, 0xa6, 0xba, 0x6c, 0xb7, 0x4a, 0xf9, 0x27,
                         0x5d, 0xd0, 0x51, 0x02, 0x6b, 0xb1, 0x49, 0xa4, 0x52, 0xfd, 0x84, 0xe5, 0xe5, 0x7b, 0x55, 0x00};
    // A read-only session without login is enough, as hashing needs neither the PIN nor a write to
    // the card.
    const CK_SESSION_HANDLE session = open(slotOf(GOST2_READER), false);
    CK_MECHANISM streebog{0xD4321012, nullptr, 0};
    ASSERT_EQ(p11->C_DigestInit(session, &streebog), CKR_OK);
    // Fed in two parts of 10 and 53 bytes; the result must not depend on where the message is
    // split.
    ASSERT_EQ(p11->C_DigestUpdate(session, reinterpret_cast<CK_BYTE*>(const_cast<char*>(message.data())), 10), CKR_OK);
    ASSERT_EQ(p11->C_DigestUpdate(session, reinterpret_cast<CK_BYTE*>(const_cast<char*>(message.data())) + 10,
                                  message.size() - 10),
              CKR_OK);
    Bytes digest(32);
    // Too small on purpose: the call reports 32 and keeps the operation open, so the next call can
    // fetch the digest with the corrected length.
    CK_ULONG length = 16;
    EXPECT_EQ(p11->C_DigestFinal(session, digest.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);
    ASSERT_EQ(p11->C_DigestFinal(session, digest.data(), &length), CKR_OK);
    EXPECT_EQ(digest, expected);
    // Fetching the digest ended the operation, so there is nothing left to finish.
    EXPECT_EQ(p11->C_DigestFinal(session, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(p11->C_DigestInit(session, &sha), CKR_MECHANISM_INVALID);
    EXPECT_EQ(p11->C_DigestInit(session, nullptr), CKR_ARGUMENTS_BAD);
}

// A card that stops answering held the module call, and the process that made it, for good: past the
// time limit the call answers CKR_DEVICE_ERROR, and until the card answers again every call that needs
// it answers so at once instead of leaving one more call waiting.
TEST_F(StandInTest, ACardThatStopsAnsweringIsGivenUpWithADeviceError)
{
    ::setenv("JACARTA_STANDIN_CARD_TIME_LIMIT_MS", "300", 1);
    const CK_SESSION_HANDLE session = open(slotOf(GOST2_READER));
    // Set after the session is open, so that it strikes during the login, when the matching
    // command is sent.
    pcsc_fake::fault_on_command({0x80, 0x10, 0x20, 0x00}, pcsc_fake::silent_fault());
    // Run in another thread so the test can stop waiting. The local variable hides the fixture's
    // login method, hence this->login here and below.
    auto login = std::async(std::launch::async, [&] { return this->login(session, PIN); });
    if (login.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Pulling the card lets the stuck exchange end. Without that, the destructor of the
        // std::async future would wait for the thread and the test would hang instead of failing.
        pcsc_fake::remove_card(GOST2_READER);
        FAIL() << "the login still waits for the card after 20 s";
    }
    EXPECT_EQ(login.get(), CKR_DEVICE_ERROR);
    EXPECT_EQ(this->login(session, PIN), CKR_DEVICE_ERROR);
    // Still one after two logins: the second was answered without sending the card another command
    // that would hang.
    EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);
    // the other reader's card goes on working
    const CK_SESSION_HANDLE other = open(slotOf(APPLET_READER));
    EXPECT_EQ(this->login(other, PIN), CKR_OK);
    // The call left behind ends with the card and drops its connection, which keeps the simulated card
    // alive: that must happen before the test ends.
    pcsc_fake::remove_card(GOST2_READER);
    // Waits up to 400 times 50 ms, 20 seconds, for the abandoned call to close its handles, and
    // stops as soon as none is open.
    for (int i = 0; i < 400 && pcsc_fake::open_handles() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pcsc_fake::open_handles(), 0);
    ::unsetenv("JACARTA_STANDIN_CARD_TIME_LIMIT_MS");
}

} // namespace
