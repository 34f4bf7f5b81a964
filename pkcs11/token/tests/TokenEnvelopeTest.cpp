// CMS enveloped data on a PKCS#11 token over the scripted module, with a stand-in for the token
// family's key transport and content cipher: which keys are used, what each RecipientInfo and the
// EnvelopedData carry, which results are worked on, and what is refused before the token is touched.
#include "pkcs11/token/tests/TestToken.h"

#include "base/text/Hex.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pki/asn1/Der.h"
#include "pki/testing/OpenSsl.h"
#include "pki/x509/X509.h"
#include "testing/p11script/script_handle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace
{

using Attributes = std::vector<std::pair<CK_ATTRIBUTE_TYPE, ByteVector>>;

// Differs from the zero IV that encrypt is handed, so a test can tell that the value written back
// is the one that ends up in the envelope.
const ByteVector DRAWN_IV{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

// Applying the same key twice restores the data, so this serves for both directions. A shorter key
// repeats: with an 8-byte key, byte 8 is combined with key byte 0 again. The key must not be
// empty, because its size is the divisor.
ByteVector xorWith(const ByteVector& data, const ByteVector& key)
{
    ByteVector out = data;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] ^= key[i % key.size()];
    return out;
}

// The family's part, reduced to what the common steps rely on: a fresh content key per
// createSessionKey, a UKM of its own per recipient, an IV that the "module" writes over the one given.
class CipherToken : public token_test::TestToken
{
  public:
    using TestToken::TestToken;

    CK_OBJECT_HANDLE createSessionKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info, const ByteVector& peer,
                                      const AlgorithmId&, bool encrypting) override
    {
        agreements.push_back({privateKey, peer});
        // Handles count up with the keys held, 0x7000 first and 0x7001 next. Nothing may be erased
        // from the map, or a handle could be given out twice.
        const CK_OBJECT_HANDLE handle = 0x7000 + keys.size();
        if (encrypting) {
            // The fill byte depends on the number of keys, so each content key made for encryption
            // differs from the one before.
            keys[handle] = ByteVector(32, static_cast<std::uint8_t>(0x40 + keys.size()));
            wrapFor(info, keys[handle]);
        } else {
            // Undoes wrapFor: the UKM from the message turns the encrypted key back into the
            // content key.
            keys[handle] = xorWith(info.encryptedKey, info.ukm);
        }
        return handle;
    }
    ByteVector encrypt(CK_OBJECT_HANDLE key, const ByteVector& data, ByteVector& iv, const AlgorithmId&) override
    {
        // The caller has to pass eight zero bytes; the IV is then replaced through the reference,
        // and the caller must store that new value in the message.
        EXPECT_EQ(iv, ByteVector(8, 0));
        iv = DRAWN_IV;
        return xorWith(data, keys.at(key));
    }
    ByteVector decrypt(CK_OBJECT_HANDLE key, const ByteVector& data, ByteVector& iv, const AlgorithmId&) override
    {
        // The IV has to be the one carried by the message, not a fresh or zero one.
        EXPECT_EQ(iv, DRAWN_IV);
        return xorWith(data, keys.at(key));
    }
    // Tests clear wraps to play a token family that cannot wrap an existing content key.
    bool canWrapContentKey() const override { return wraps; }
    void wrapContentKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info, const ByteVector& peer, const AlgorithmId&,
                        CK_OBJECT_HANDLE contentKey) override
    {
        // Makes no new key: the content key that createSessionKey put in the map is wrapped once
        // more for a further recipient. An unknown handle makes at() throw.
        agreements.push_back({privateKey, peer});
        wrapFor(info, keys.at(contentKey));
    }

    bool wraps = true;
    // One entry per key agreement, in call order: the private key handle used and the peer's
    // public key.
    std::vector<std::pair<CK_OBJECT_HANDLE, ByteVector>> agreements;
    std::map<CK_OBJECT_HANDLE, ByteVector> keys;

  private:
    void wrapFor(EncryptionInfo& info, const ByteVector& key)
    {
        // The counter is raised before use, so the first UKM is eight bytes of 0x91 and the next
        // eight of 0x92. A content key of 0x40 bytes wrapped with the first becomes 32 bytes of
        // 0xD1.
        info.ukm = ByteVector(8, static_cast<std::uint8_t>(0x90 + ++ukms));
        info.encryptedKey = xorWith(key, info.ukm);
        info.macKey = {0xAA, 0xBB, 0xCC, 0xDD};
    }
    int ukms = 0;
};

// Gives each test a scripted module with one slot, a token bound to it by the shared "SER1", and a
// scratch directory for the files exchanged with the openssl command. The tests add keys and
// certificates to the slot as script objects.
class TokenEnvelope : public ::testing::Test
{
  protected:
    TokenEnvelope() : script(P11SCRIPT_PATH)
    {
        slot = script.addSlot("SER1");
        token = std::make_shared<CipherToken>("", P11SCRIPT_PATH);
        token->setId("SER1");
        token->setCachedPin(L"1234");
        // The process id keeps test processes that run at the same time out of each other's files.
        scratch = std::filesystem::temp_directory_path() / ("orvex-p11envelope-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
    }
    ~TokenEnvelope() override { std::filesystem::remove_all(scratch); }

    std::string path(const std::string& name) const { return (scratch / name).string(); }

    // A self-signed certificate of a new openssl key (DER).
    ByteVector certificate(const std::string& commonName, const std::string& algorithm, const std::string& options,
                           int serial)
    {
        // File names come from the serial, so certificates made within one test need different
        // serials or they overwrite each other's files.
        const std::string name = "recipient" + std::to_string(serial);
        // Both commands name the gost engine, for RSA keys as well, so openssl must have it
        // available.
        EXPECT_EQ(openssl_cli::run("openssl genpkey -engine gost -algorithm " + algorithm + " " + options + " -out " +
                                   path(name + ".key"))
                      .status,
                  0);
        EXPECT_EQ(openssl_cli::run("openssl req -engine gost -x509 -new -key " + path(name + ".key") + " -subj '/CN=" +
                                   commonName + "' -set_serial " + std::to_string(serial) +
                                   " -days 2 -outform DER -out " + path(name + ".der"))
                      .status,
                  0);
        return openssl_cli::readFile(path(name + ".der"));
    }

    void addObject(const Attributes& attributes)
    {
        // The list holds pointers into the caller's vectors rather than copies, so attributes has
        // to stay alive until script.addObject returns. The const_cast is there because
        // CK_ATTRIBUTE takes a non-const pointer.
        std::vector<CK_ATTRIBUTE> list;
        for (const auto& [type, value] : attributes)
            list.push_back({type, const_cast<std::uint8_t*>(value.data()), value.size()});
        script.addObject(slot, list);
    }
    // A key pair on the token, derivable, of a parameter set; its public key value as given.
    void addPair(const ByteVector& id, const std::string& paramSet, const ByteVector& publicValue)
    {
        // The two halves are tied together by the same CKA_ID. Only the public object has a
        // CKA_VALUE; the private one carries the parameter set and the derive flag.
        addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
                   {CKA_PRIVATE, pkcs11::TRUE_VALUE},
                   {CKA_ID, id},
                   {CKA_CLASS, pkcs11::PRIVATE_KEY_VALUE},
                   {CKA_DERIVE, pkcs11::TRUE_VALUE},
                   {CKA_GOSTR3410_PARAMS, der::encode(ObjectIdentifier(paramSet))}});
        addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
                   {CKA_ID, id},
                   {CKA_CLASS, pkcs11::PUBLIC_KEY_VALUE},
                   {CKA_VALUE, publicValue}});
    }
    // The recipient's own key and certificate on this token, as a recipient token holds them.
    void holdRecipient(const ByteVector& id, const ByteVector& der)
    {
        const X509 x509(der);
        addPair(id, x509.gost3410ParamsOid(), x509.publicKey(ENDIAN_0).gostKey());
        // The attribute value is the CK_ULONG as it lies in memory, so its size and byte order
        // follow the platform.
        CK_ULONG category = 1;
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&category);
        addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
                   {CKA_CLASS, pkcs11::CERTIFICATE_VALUE},
                   {CKA_CERTIFICATE_CATEGORY, ByteVector(raw, raw + sizeof category)},
                   {CKA_ID, id},
                   {CKA_VALUE, der}});
    }

    // Declared before token, so it is destroyed after the fixture's reference to the token has
    // gone.
    ScriptHandle script;
    CK_SLOT_ID slot = 0;
    std::shared_ptr<CipherToken> token;
    std::filesystem::path scratch;
};

const AlgorithmId& CIPHER = GOST_28147;

// Encrypts two items for recipients B and C with an RSA certificate between them, compares the
// envelopes with what CipherToken handed out, lets openssl read one, and finally decrypts as C.
TEST_F(TokenEnvelope, EveryRecipientCarriesTheKeyThatEncryptedTheContent)
{
    const ByteVector senderKey(64, 0x5E);
    addPair({0x01, 0x01}, crypto_pro_param::A, senderKey);
    const ByteVector b = certificate("Recipient B", "gost2012_256", "-pkeyopt paramset:XA", 0x0B);
    const ByteVector rsa = certificate("RSA Recipient", "RSA", "-pkeyopt rsa_keygen_bits:1024", 0x0E);
    const ByteVector c = certificate("Recipient C", "gost2012_256", "-pkeyopt paramset:A", 0x0C);
    const std::vector<ByteVector> items{ByteVector(100, 0x31), ByteVector(7, 0x32)};

    // The RSA certificate is passed over without an error, which is why each message below has two
    // recipients and not three.
    const auto messages = token->cmsEncrypt({b, rsa, c}, items, CIPHER);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(script.callsOf("C_GenerateKeyPair").empty()); // the derivable set-A key serves XchA and A
    std::vector<ByteVector> ukms;
    // Message m belongs to content key 0x7000 + m: createSessionKey makes one key per message, and
    // the second recipient gets the same key through wrapContentKey.
    for (std::size_t m = 0; m < messages.size(); ++m) {
        const Pkcs7Enveloped envelope(messages[m]);
        EXPECT_EQ(envelope.ukm(), DRAWN_IV);
        EXPECT_EQ(envelope.algorithmParamsOid(), ObjectIdentifier("1.2.643.2.2.31.1"));
        const auto recipients = envelope.recipientInfos();
        ASSERT_EQ(recipients.size(), 2u);
        const X509 expected[] = {X509(b), X509(c)};
        for (std::size_t r = 0; r < 2; ++r) {
            const RecipientInfo& recipient = recipients[r];
            EXPECT_EQ(recipient.serial(), expected[r].serial());
            EXPECT_EQ(recipient.issuer(), expected[r].issuer());
            EXPECT_EQ(recipient.encryptionInfo().encryptedKey.size(), 32u);
            EXPECT_EQ(recipient.encryptionInfo().macKey.size(), 4u);
            EXPECT_EQ(recipient.encryptionInfo().encryptionParamSet, ObjectIdentifier("1.2.643.7.1.2.5.1.1"));
            EXPECT_EQ(recipient.encryptionInfo().ukm.size(), 8u);
            // Both recipients see the same sender key, but the parameter set beside it is the
            // recipient's own: B was made with XA and C with A.
            EXPECT_EQ(recipient.keyInfo().key.gostKey(), senderKey);
            EXPECT_EQ(recipient.keyInfo().paramSet, expected[r].gost3410ParamsOid());
            ukms.push_back(recipient.encryptionInfo().ukm);
            // Both recipients unwrap one and the same content key.
            EXPECT_EQ(xorWith(recipient.encryptionInfo().encryptedKey, recipient.encryptionInfo().ukm),
                      token->keys.at(0x7000 + m));
        }
    }
    // Sorting brings equal values together, which std::unique needs to find them. Two messages
    // with two recipients give four UKMs, and all must differ.
    std::sort(ukms.begin(), ukms.end());
    EXPECT_EQ(std::unique(ukms.begin(), ukms.end()), ukms.end());
    // The key agreements used the recipients' keys in certificate order.
    ASSERT_EQ(token->agreements.size(), 4u);
    EXPECT_EQ(token->agreements[0].second, X509(b).publicKey(ENDIAN_0).gostKey());
    EXPECT_EQ(token->agreements[1].second, X509(c).publicKey(ENDIAN_0).gostKey());

    // openssl reads each recipient's issuer, serial and UKM.
    openssl_cli::writeFile(path("env.der"), messages[0]);
    const auto printed = openssl_cli::run("openssl cms -cmsout -print -inform DER -in " + path("env.der"));
    ASSERT_EQ(printed.status, 0);
    EXPECT_NE(printed.output.find("CN=Recipient B"), std::string::npos);
    EXPECT_NE(printed.output.find("CN=Recipient C"), std::string::npos);
    // openssl prints these serials in decimal: 0x0B is 11 and 0x0C is 12.
    EXPECT_NE(printed.output.find("serialNumber: 11"), std::string::npos);
    EXPECT_NE(printed.output.find("serialNumber: 12"), std::string::npos);
    // The key transport is printed as bytes: each UKM closes its recipient's encrypted key.
    const auto parsed = openssl_cli::run("openssl asn1parse -inform DER -in " + path("env.der"));
    ASSERT_EQ(parsed.status, 0);
    // 04 is the DER tag of an OCTET STRING and 08 its length, so a UKM of 0x91 bytes is searched
    // for as 0408 followed by 91 eight times.
    for (const RecipientInfo& recipient : Pkcs7Enveloped(messages[0]).recipientInfos())
        EXPECT_NE(parsed.output.find("0408" + conv::bytes_to_hex(recipient.encryptionInfo().ukm)), std::string::npos);

    // A token holding C's key opens message 0; a result filled before stays as it was.
    holdRecipient({0x02, 0x02}, c);
    // Both messages are addressed to C, so the second could be opened too; its result keeps "kept"
    // only because an entry that is not empty is skipped.
    std::vector<ByteVector> results{{}, {'k', 'e', 'p', 't'}};
    token->cmsDecrypt(results, messages);
    EXPECT_EQ(results[0], items[0]);
    EXPECT_EQ(results[1], (ByteVector{'k', 'e', 'p', 't'}));
}

// The token holds a sender pair but neither C's key nor C's certificate. Decryption must then
// return without throwing and leave the result empty.
TEST_F(TokenEnvelope, MessagesForNobodyHereStayEmpty)
{
    addPair({0x01, 0x01}, crypto_pro_param::A, ByteVector(64, 0x5E));
    const ByteVector c = certificate("Recipient C", "gost2012_256", "-pkeyopt paramset:A", 0x0C);
    const auto messages = token->cmsEncrypt({c}, {ByteVector(5, 1)}, CIPHER);
    std::vector<ByteVector> results(1);
    token->cmsDecrypt(results, messages);
    EXPECT_TRUE(results[0].empty());
}

// Each call here has to fail on its arguments or on the token's abilities alone. The check at the
// end covers both tokens, since they share the scripted module.
TEST_F(TokenEnvelope, RefusalsComeBeforeTheToken)
{
    const ByteVector rsa = certificate("RSA Recipient", "RSA", "-pkeyopt rsa_keygen_bits:1024", 0x0E);
    const ByteVector b = certificate("Recipient B", "gost2012_256", "-pkeyopt paramset:XA", 0x0B);
    const ByteVector c = certificate("Recipient C", "gost2012_256", "-pkeyopt paramset:A", 0x0C);
    try {
        token->cmsEncrypt({rsa, rsa}, {ByteVector(3, 1)}, CIPHER);
        // FAIL returns from the test instead of throwing, so the handler below cannot mistake it
        // for the expected error.
        FAIL() << "RSA recipients alone gave messages";
    } catch (const UnsupportedAlgorithm& error) {
        EXPECT_NE(std::string(error.what()).find("RSA"), std::string::npos) << error.what();
    }
    // An empty recipient list is a different error from a list in which no certificate can be
    // used.
    EXPECT_THROW(token->cmsEncrypt({}, {ByteVector(3, 1)}, CIPHER), std::invalid_argument);
    // Two recipients are passed because the second one needs the content key wrapped again.
    token->wraps = false;
    EXPECT_THROW(token->cmsEncrypt({b, c}, {ByteVector(3, 1)}, CIPHER), FunctionNotImplemented);
    // Here wraps keeps its default of true, so the refusal has to come from the crypto type. The
    // single recipient also rules out the case above.
    CipherToken other("", P11SCRIPT_PATH, "jacarta_2");
    other.setId("SER1");
    other.setCachedPin(L"1234");
    EXPECT_THROW(other.cmsEncrypt({c}, {ByteVector(3, 1)}, CIPHER), FunctionNotImplemented);
    std::vector<ByteVector> results(1);
    // These three bytes are no enveloped message, yet the expected error is
    // FunctionNotImplemented, so the refusal must come before they are parsed.
    EXPECT_THROW(other.cmsDecrypt(results, {ByteVector(3, 1)}), FunctionNotImplemented);
    EXPECT_TRUE(script.callsOf("C_OpenSession").empty());
}

} // namespace
