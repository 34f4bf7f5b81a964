// The Rutoken library stand-in as an outside caller meets it through the standard functions: slots for
// Rutoken cards only, PIN handling on the card, objects kept by the card and hidden without the PIN,
// the extension's size check, and refusals of bad key-agreement and wrapping input.
#include "testing/cardsim/rutoken_ecp_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <p11-kit/pkcs11.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;
using GetTokenInfoExtended = CK_RV (*)(CK_SLOT_ID, unsigned char*);

// The whole fixture uses this one name: it adds the reader, inserts and pulls the card, and is
// compared with the slot description. A reader added under another spelling would leave the card
// with nowhere to go.
const char* const READER = "Aktiv Rutoken ECP 00 00";

// Priorities up to 100 are reserved, so 101 runs ahead of this program's ordinary static
// constructors. "used" keeps the function although nothing calls it.
__attribute__((constructor(101), used)) void makeTestPcscStateFirst()
{
    pcsc_fake::reset();
}

// Attribute templates store addresses, not values, and take non-const pointers. These two are
// therefore writable and live as long as the program, so a template may outlast the function that
// built it.
CK_BBOOL yes = CK_TRUE;
CK_BBOOL no = CK_FALSE;

class StandIn : public ::testing::Test
{
  protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, with the fields set so
    // far.
    void SetUp() override
    {
        pcsc_fake::reset();
        // The reader without a card is added first, so a slot named merely after the first reader
        // would fail the name test.
        pcsc_fake::add_reader("Other Reader 00");
        pcsc_fake::add_reader(READER);
        cardsim::RutokenEcpCard::Options options;
        options.family_2_0 = true;
        // The last four bytes are what tests look for: as the text "0A1B2C3D" in the token
        // information and as raw bytes in the extended one.
        options.serial = {0, 0, 0, 2, 0x0A, 0x1B, 0x2C, 0x3D};
        card = std::make_shared<cardsim::RutokenEcpCard>(options);
        // The fixture keeps its own share of the card, so a test can read or change the card's
        // state directly, beneath the library.
        pcsc_fake::insert_card(READER, card, SCARD_PROTOCOL_T1);
        // RTLD_LOCAL keeps the library's C_ functions out of the global scope, so they are reached
        // through dlsym and the function list. The handle is not closed, so the library stays
        // loaded from test to test and C_Finalize is what separates them.
        library = ::dlopen(RUTOKEN_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
        ASSERT_NE(getList, nullptr);
        ASSERT_EQ(getList(&f), CKR_OK);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 1;
        // A null list asks for the number alone. The check for exactly 1 must come before the
        // second call, which uses the single field slot as an array of count entries.
        ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    }
    void TearDown() override
    {
        // f is still null when SetUp failed before the function list was fetched. The library is
        // finalized while the card is still in its reader, and the card is pulled afterwards.
        if (f != nullptr)
            f->C_Finalize(nullptr);
        pcsc_fake::remove_card(READER);
        card.reset();
    }

    // Passes the length explicitly, with no terminator counted, so an empty string arrives as a
    // non-null pointer with length 0. The result is returned unchecked because tests expect
    // refusals too.
    CK_RV login(const std::string& pin)
    {
        return f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                          pin.size());
    }

    // Runs one whole search and returns the handles the session may see; an empty template matches
    // every visible object. C_FindObjectsFinal must end the search or the next Init would be
    // refused as already active. At most 64 handles are fetched, so larger counts can't be told
    // apart.
    std::vector<CK_OBJECT_HANDLE> find(std::vector<CK_ATTRIBUTE> search)
    {
        EXPECT_EQ(f->C_FindObjectsInit(session, search.data(), search.size()), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(64);
        CK_ULONG count = 0;
        EXPECT_EQ(f->C_FindObjects(session, found.data(), found.size(), &count), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        found.resize(count);
        return found;
    }

    // CKA_TOKEN is true, so the object goes to the card and outlives the session. The label's
    // length is 4, without the terminator. The code is returned because one test expects the
    // creation to be refused.
    CK_RV createData(bool isPrivate, CK_OBJECT_HANDLE* object)
    {
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        char label[] = "note";
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                     {CKA_TOKEN, &yes, 1},
                                     {CKA_PRIVATE, isPrivate ? &yes : &no, 1},
                                     {CKA_LABEL, label, 4}};
        return f->C_CreateObject(session, attributes, 4, object);
    }

    // An empty value leaves CKA_VALUE out of the template altogether instead of sending a zero
    // length. Failure is reported with EXPECT, since ASSERT can't be used in a function that
    // returns a value; the handle then stays 0.
    CK_OBJECT_HANDLE secretKey(const Bytes& value)
    {
        CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
        CK_KEY_TYPE type = 0x32;
        std::vector<CK_ATTRIBUTE> attributes{{CKA_CLASS, &secretClass, sizeof secretClass},
                                             {CKA_KEY_TYPE, &type, sizeof type},
                                             {CKA_EXTRACTABLE, &yes, 1}};
        if (!value.empty())
            attributes.push_back({CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()});
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(f->C_CreateObject(session, attributes.data(), attributes.size(), &key), CKR_OK);
        return key;
    }

    std::shared_ptr<cardsim::RutokenEcpCard> card;
    void* library = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SLOT_ID slot = 0;
    // Tests that close the session reopen it into this same field, so login, find and the create
    // helpers go on working.
    CK_SESSION_HANDLE session = 0;
};

TEST_F(StandIn, OneSlotNamedForTheReaderWithTheSerial)
{
    CK_SLOT_INFO slotInfo{};
    ASSERT_EQ(f->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
    // The description is a fixed, blank-padded field without a terminator, so exactly the name's
    // length is compared. The serial number below is likewise 16 characters: eight hex digits and
    // eight blanks.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slotInfo.slotDescription), std::strlen(READER)), READER);
    CK_TOKEN_INFO tokenInfo{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &tokenInfo), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tokenInfo.serialNumber), 16), "0A1B2C3D        ");
}

TEST_F(StandIn, ExtendedInformationChecksItsSizeWord)
{
    // The extension has no place in the standard function list, so it is looked up by name.
    auto extension = reinterpret_cast<GetTokenInfoExtended>(::dlsym(library, "C_EX_GetTokenInfoExtended"));
    ASSERT_NE(extension, nullptr);
    unsigned char info[240];
    // The filler makes untouched bytes visible: the last byte, 239, must turn from 0xEE to 0,
    // which shows that the call fills the buffer to its end.
    std::memset(info, 0xEE, sizeof info);
    CK_ULONG size = 240;
    std::memcpy(info, &size, sizeof size);
    ASSERT_EQ(extension(slot, info), CKR_OK);
    // Both start with values other than the expected ones, so a match has to come from the buffer.
    CK_ULONG flags = 1;
    CK_ULONG tokenClass = 0;
    std::memcpy(&flags, info + 40, sizeof flags);
    std::memcpy(&tokenClass, info + 208, sizeof tokenClass);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(tokenClass, 1u);
    EXPECT_EQ(Bytes(info + 116, info + 120), (Bytes{0x0A, 0x1B, 0x2C, 0x3D}));
    EXPECT_EQ(info[239], 0);
    card->pin_changed = true;
    // The size word isn't written again, so this call succeeds only if the first one left 240 in
    // it. The changed PIN turns the flags from 0 to 8.
    ASSERT_EQ(extension(slot, info), CKR_OK);
    std::memcpy(&flags, info + 40, sizeof flags);
    EXPECT_EQ(flags, 8u);
    // 239 and 241 show that the size must match exactly, not merely be large enough.
    for (const CK_ULONG wrong : {0ul, 239ul, 241ul, 4096ul}) {
        std::memcpy(info, &wrong, sizeof wrong);
        EXPECT_EQ(extension(slot, info), CKR_ARGUMENTS_BAD) << wrong;
    }
    EXPECT_EQ(extension(slot, nullptr), CKR_ARGUMENTS_BAD);
    // The right size is restored so that the next refusal can only be about the slot.
    std::memcpy(info, &size, sizeof size);
    EXPECT_EQ(extension(slot + 5, info), CKR_SLOT_ID_INVALID);
}

TEST_F(StandIn, PinIsTheCardsAndCountsDown)
{
    EXPECT_EQ(login("00000000"), CKR_PIN_INCORRECT);
    EXPECT_EQ(card->pin().tries, 9);
    // An empty PIN is refused without costing a try: the counter goes 10, 9 after the wrong PIN,
    // still 9 here, and back to 10 after the right one.
    EXPECT_EQ(login(""), CKR_PIN_INCORRECT);
    EXPECT_EQ(card->pin().tries, 9);
    EXPECT_EQ(login("12345678"), CKR_OK);
    EXPECT_EQ(card->pin().tries, 10);
    EXPECT_EQ(f->C_Logout(session), CKR_OK);
    EXPECT_FALSE(card->pin().verified);
    // With no tries left even the right PIN is refused, and the token flags must report the lock.
    card->pin().tries = 0;
    EXPECT_EQ(login("12345678"), CKR_PIN_LOCKED);
    CK_TOKEN_INFO tokenInfo{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &tokenInfo), CKR_OK);
    EXPECT_NE(tokenInfo.flags & CKF_USER_PIN_LOCKED, 0u);
}

TEST_F(StandIn, PrivateObjectsNeedThePinAndLiveOnTheCard)
{
    CK_OBJECT_HANDLE object = 0;
    // Even a public object can't be created before login.
    EXPECT_EQ(createData(false, &object), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login("12345678"), CKR_OK);
    ASSERT_EQ(createData(true, &object), CKR_OK);
    ASSERT_EQ(createData(false, &object), CKR_OK);
    EXPECT_EQ(card->store().object_count(), 2u);
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    EXPECT_EQ(find({{CKA_CLASS, &dataClass, sizeof dataClass}}).size(), 2u);
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    // Logging out hides the private object, so 2 becomes 1, while the card still holds both.
    EXPECT_EQ(find({{CKA_CLASS, &dataClass, sizeof dataClass}}).size(), 1u);
    // A new session of another program sees what the card keeps, the private object only after the PIN.
    ASSERT_EQ(f->C_CloseSession(session), CKR_OK);
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    EXPECT_EQ(find({{CKA_CLASS, &dataClass, sizeof dataClass}}).size(), 1u);
    ASSERT_EQ(login("12345678"), CKR_OK);
    const auto both = find({{CKA_CLASS, &dataClass, sizeof dataClass}});
    ASSERT_EQ(both.size(), 2u);
    // The APDU driver resets the card's rights between calls: the PIN is presented again.
    card->pin().verified = false;
    // Success here means the library presented the PIN again by itself, as the test doesn't log in
    // a second time.
    EXPECT_EQ(f->C_DestroyObject(session, both[0]), CKR_OK);
    EXPECT_EQ(card->store().object_count(), 1u);
}

TEST_F(StandIn, ObjectsTheCardKeepsInAnotherFormAreSkipped)
{
    // Written by another program: a length that runs past the end, and bytes too short for an attribute.
    card->pin().verified = true;
    // In both commands the fifth byte counts the data after it, 15 here and 5 in the next, so it
    // must change along with the data.
    const Bytes overlong{0x80, 0xF4, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    const Bytes shortOne{0x80, 0xF4, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x02};
    for (const Bytes& command : {overlong, shortOne}) {
        // Sent straight to the card, since the library's own calls would not write such objects.
        // The answer ends in two status bytes, the first being 0x90 on success.
        const Bytes answer = card->transmit(command);
        ASSERT_GE(answer.size(), 2u);
        EXPECT_EQ(answer[answer.size() - 2], 0x90);
    }
    card->pin().verified = false;
    ASSERT_EQ(f->C_CloseSession(session), CKR_OK);
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    EXPECT_TRUE(find({}).empty());
    ASSERT_EQ(login("12345678"), CKR_OK);
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(createData(false, &object), CKR_OK);
    // Exactly 1 after login: the new object is found and the two odd ones still don't appear, nor
    // do they stop the search.
    EXPECT_EQ(find({}).size(), 1u);
}

TEST_F(StandIn, KeyWrappingRefusesBadInput)
{
    ASSERT_EQ(login("12345678"), CKR_OK);
    const CK_OBJECT_HANDLE kek = secretKey(Bytes(32, 0x4B));
    const CK_OBJECT_HANDLE content = secretKey({});
    CK_BYTE ukm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CK_MECHANISM wrap{CKM_GOST28147_KEY_WRAP, ukm, sizeof ukm};
    CK_ULONG length = 0;
    // The first call asks for the length alone, the second fills a buffer of that size.
    ASSERT_EQ(f->C_WrapKey(session, &wrap, kek, content, nullptr, &length), CKR_OK);
    ASSERT_EQ(length, 36u);
    Bytes wrapped(length);
    ASSERT_EQ(f->C_WrapKey(session, &wrap, kek, content, wrapped.data(), &length), CKR_OK);

    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secretClass, sizeof secretClass}};
    CK_OBJECT_HANDLE unwrapped = 0;
    // The untouched value must unwrap first; each refusal below then comes from the one thing
    // changed.
    ASSERT_EQ(f->C_UnwrapKey(session, &wrap, kek, wrapped.data(), wrapped.size(), attributes, 1, &unwrapped), CKR_OK);
    Bytes changed = wrapped;
    // Flips one bit past the first 32 of the 36 bytes, so the tail has to be checked as well.
    changed[33] ^= 0x01;
    EXPECT_EQ(f->C_UnwrapKey(session, &wrap, kek, changed.data(), changed.size(), attributes, 1, &unwrapped),
              CKR_WRAPPED_KEY_INVALID);
    // Differs from ukm in the last byte alone, 9 for 8.
    CK_BYTE otherUkm[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    CK_MECHANISM otherWrap{CKM_GOST28147_KEY_WRAP, otherUkm, sizeof otherUkm};
    EXPECT_EQ(f->C_UnwrapKey(session, &otherWrap, kek, wrapped.data(), wrapped.size(), attributes, 1, &unwrapped),
              CKR_WRAPPED_KEY_INVALID);
    // One byte short gets the length error, distinct from the one for altered contents.
    EXPECT_EQ(f->C_UnwrapKey(session, &wrap, kek, wrapped.data(), 35, attributes, 1, &unwrapped),
              CKR_WRAPPED_KEY_LEN_RANGE);
}

TEST_F(StandIn, MalformedAgreementParametersAreRefused)
{
    ASSERT_EQ(login("12345678"), CKR_OK);
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secretClass, sizeof secretClass}};
    const CK_OBJECT_HANDLE base = secretKey(Bytes(32, 1));
    // Lays out kdf, n, the key bytes, m and the ukm bytes, each number as four bytes, lowest
    // first. The stated lengths n and m are separate from the real ones, so they can disagree.
    // params(9, 64, 64, 8, 8) gives 4 + 4 + 64 + 4 + 8 = 84 bytes.
    auto params = [](std::uint32_t kdf, std::uint32_t n, std::size_t keyBytes, std::uint32_t m, std::size_t ukmBytes) {
        Bytes out;
        for (const std::uint32_t word : {kdf, n}) {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<unsigned char>(word >> (8 * i)));
        }
        out.insert(out.end(), keyBytes, 0x22);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(m >> (8 * i)));
        out.insert(out.end(), ukmBytes, 0x33);
        return out;
    };
    // In turn: a key length so near 2^32 that adding the other 20 bytes in 32 bits gives 4; a huge
    // ukm length; a ukm one byte short; an empty key with consistent lengths; and five bytes, too
    // few for the first two words.
    const Bytes cases[] = {params(9, 0xFFFFFFF0u, 64, 8, 8), params(9, 64, 64, 0xFFFFFFFFu, 8),
                           params(9, 64, 64, 8, 7), params(9, 0, 0, 8, 8), Bytes(5, 0)};
    for (const Bytes& bad : cases) {
        CK_MECHANISM derive{0xD4321007, const_cast<unsigned char*>(bad.data()), bad.size()};
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(f->C_DeriveKey(session, &derive, base, attributes, 1, &key), CKR_MECHANISM_PARAM_INVALID);
    }
    // Well-formed, but the base key is no key pair of the card.
    const Bytes good = params(9, 64, 64, 8, 8);
    CK_MECHANISM derive{0xD4321007, const_cast<unsigned char*>(good.data()), good.size()};
    CK_OBJECT_HANDLE key = 0;
    // The malformed cases used this same base key and got the parameter error, so the parameters
    // are judged before the key.
    EXPECT_EQ(f->C_DeriveKey(session, &derive, base, attributes, 1, &key), CKR_KEY_HANDLE_INVALID);
}

TEST_F(StandIn, AKeyOfTheCardIsNeverHandedOut)
{
    ASSERT_EQ(login("12345678"), CKR_OK);
    CK_MECHANISM generate{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    const Bytes params{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &no, 1},
                                     {CKA_GOSTR3410_PARAMS, const_cast<unsigned char*>(params.data()), params.size()}};
    // Extractable is requested on purpose: the refusals below must hold in spite of it.
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &no, 1}, {CKA_EXTRACTABLE, &yes, 1}};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    ASSERT_EQ(f->C_GenerateKeyPair(session, &generate, publicTemplate, 2, privateTemplate, 2, &publicKey, &privateKey),
              CKR_OK);
    // A null buffer asks for the length alone, and even that is refused.
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(session, privateKey, &value, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    const CK_OBJECT_HANDLE kek = secretKey(Bytes(32, 0x4B));
    CK_BYTE ukm[8] = {};
    CK_MECHANISM wrap{CKM_GOST28147_KEY_WRAP, ukm, sizeof ukm};
    CK_ULONG length = 0;
    // The refusal comes already at the length query, before a buffer is offered.
    EXPECT_EQ(f->C_WrapKey(session, &wrap, kek, privateKey, nullptr, &length), CKR_KEY_UNEXTRACTABLE);
    unsigned char number[2] = {0, 1};
    CK_ATTRIBUTE rebind{0x8D000001, number, 2};
    EXPECT_EQ(f->C_SetAttributeValue(session, publicKey, &rebind, 1), CKR_ATTRIBUTE_READ_ONLY);
}

TEST_F(StandIn, ACardThatStopsAnsweringIsGivenUpWithADeviceError)
{
    ::setenv("RUTOKEN_STANDIN_CARD_TIME_LIMIT_MS", "300", 1);
    pcsc_fake::fault_on_command({0x00, 0x20}, pcsc_fake::silent_fault());
    // Runs on another thread so that a login that never returns can't hang the test. The local
    // name hides the method, hence this->login.
    auto login = std::async(std::launch::async, [this] { return this->login("12345678"); });
    if (login.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The future from std::async waits for its thread when destroyed, so leaving with the card
        // still silent could block forever; pulling the card first lets the call end.
        pcsc_fake::remove_card(READER);
        FAIL() << "the login still waits for the card after 20 s";
    }
    EXPECT_EQ(login.get(), CKR_DEVICE_ERROR);

    // The slot stays; what needs the card answers the device error without asking it again, until the
    // card is pulled.
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    f->C_CloseSession(session);
    EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_DEVICE_ERROR);
    // Still 1, the login's own exchange: opening a session added no further silent one.
    EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);
    // The call left behind ends with the card and drops its connection, which keeps the simulated card
    // (and its OpenSSL keys) alive: that must happen before the test ends.
    pcsc_fake::remove_card(READER);
    // Polls for at most 400 times 50 ms, about 20 s, and stops as soon as no handle is open.
    for (int i = 0; i < 400 && pcsc_fake::open_handles() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pcsc_fake::open_handles(), 0);
}

} // namespace
