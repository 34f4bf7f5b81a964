// CMS enveloped data between three simulated ZE_ZIZ O Dadozu tokens with the own module's key
// transport and content cipher: token A encrypts for keys on tokens B and C, an OpenSSL-held XchA key
// and an RSA certificate; B and C each open every message, and openssl reads what was made.
#include "pkcs11/token/tests/TokenFixture.h"

#include "base/text/Hex.h"
#include "pki/x509/X509.h"

#include <algorithm>

namespace
{

using token_test::Family;
using token_test::wide;

const AlgorithmId& SIGN_256 = GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN;
const AlgorithmId& SIGN_512 = GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN;
const char* const READER_B = "Sim Reader 01";
const char* const READER_C = "Sim Reader 02";

class ZuvoviEnvelope : public token_test::TokenFixture
{
  protected:
    void SetUp() override
    {
        TokenFixture::SetUp();
        makeCa();
    }
    void TearDown() override
    {
        others.clear();
        for (const char* reader : {READER_B, READER_C})
            pcsc_fake::remove_card(reader);
        TokenFixture::TearDown();
    }

    // A further token in its own reader, with a serial of its own and the PIN cached.
    std::shared_ptr<Pkcs11Token> insertToken(const char* reader, char mark)
    {
        pcsc_fake::add_reader(reader);
        std::shared_ptr<cardsim::VuderCard> other(
            cardsim::VuderCard::personalised(didavo_sim::referenceOf(didavo_sim::USER_PIN),
                                             didavo_sim::referenceOf(didavo_sim::SO_PIN))
                .release());
        other->serial = card->serial;
        other->serial.back() = static_cast<std::uint8_t>(mark);
        pcsc_fake::insert_card(reader, other);
        cards.push_back(other);
        auto store = makeToken(reader);
        store->setCachedPin(wide(didavo_sim::USER_PIN));
        others.push_back(store);
        return store;
    }

    // A key on the store with the test CA's certificate for it kept beside it on the token.
    ByteVector keyWithCertificate(Pkcs11Token& store, const std::string& alias, const AlgorithmId& algorithm,
                                  const std::string& paramSet, int serial)
    {
        store.createNewKey(alias, 0, algorithm, paramSet, "zuvovi", L"pw");
        const auto key = store.findKeyByAlias(alias, true);
        SubjectDN subject;
        subject.commonName = "Holder " + alias;
        Extensions extensions;
        openssl_cli::writeFile(path("req.der"),
                               store.createPkcs10(*key, subject, extensions, true, key->digestAlgorithm()));
        openssl("x509 -engine gost -req -inform DER -in " + path("req.der") + " -CA " + path("ca.pem") + " -CAkey " +
                path("ca.key") + " -set_serial " + std::to_string(serial) + " -days 2 -outform DER -out " +
                path("cert.der"));
        const ByteVector certificate = openssl_cli::readFile(path("cert.der"));
        store.importUserCertificate(*key, certificate);
        return certificate;
    }

    // An OpenSSL key of this algorithm with the test CA's certificate (DER), in name.key / name.pem.
    ByteVector opensslRecipient(const std::string& name, const std::string& algorithm, int serial)
    {
        openssl("genpkey -engine gost -algorithm " + algorithm + " -out " + path(name + ".key"));
        openssl("req -engine gost -new -key " + path(name + ".key") + " -subj '/CN=" + name + "' -out " +
                path(name + ".csr"));
        openssl("x509 -engine gost -req -in " + path(name + ".csr") + " -CA " + path("ca.pem") + " -CAkey " +
                path("ca.key") + " -set_serial " + std::to_string(serial) + " -days 2 -out " + path(name + ".pem"));
        openssl("x509 -in " + path(name + ".pem") + " -outform DER -out " + path(name + ".der"));
        return openssl_cli::readFile(path(name + ".der"));
    }

    std::vector<std::shared_ptr<cardsim::VuderCard>> cards;
    std::vector<std::shared_ptr<Pkcs11Token>> others;
};

TEST_P(ZuvoviEnvelope, TokenAEncryptsForTokensBAndCThatEachOpenEveryMessage)
{
    const auto b = insertToken(READER_B, 'B');
    const auto c = insertToken(READER_C, 'C');
    const ByteVector certificateB = keyWithCertificate(*b, "b", SIGN_256, crypto_pro_param::A, 0x0B);
    const ByteVector certificateC = keyWithCertificate(*c, "c", SIGN_512, tc26_gost_3410::paramSetA_512, 0x0C);
    const ByteVector xchA = opensslRecipient("xcha", "gost2012_256 -pkeyopt paramset:XA", 0x0D);
    const ByteVector rsa = opensslRecipient("rsa", "RSA -pkeyopt rsa_keygen_bits:1024", 0x0E);
    // A's derivable set-A signing key serves the XchA recipient and B; none of C's set is there yet.
    token->createNewKey("a", 0, SIGN_256, crypto_pro_param::A, "zuvovi", L"pw");
    const std::vector<ByteVector> items{ByteVector(1000, 0x41), {'s', 'h', 'o', 'r', 't'}};

    for (const AlgorithmId& cipher : {GOST_R3412_2015_K, GOST_28147, GOST_R3412_2015_M}) {
        SCOPED_TRACE(cipher.name());
        const auto messages = token->cmsEncrypt({certificateB, rsa, certificateC, xchA}, items, cipher);
        ASSERT_EQ(messages.size(), 2u);
        std::vector<ByteVector> ivs;
        for (const ByteVector& message : messages) {
            const Pkcs7Enveloped envelope(message);
            EXPECT_EQ(envelope.algorithmId(), cipher);
            // The IV is the one the module drew, not the zero bytes handed to it.
            ASSERT_EQ(envelope.ukm().size(), 8u);
            EXPECT_NE(envelope.ukm(), ByteVector(8, 0));
            ivs.push_back(envelope.ukm());
            const auto recipients = envelope.recipientInfos();
            ASSERT_EQ(recipients.size(), 3u);
            std::vector<ByteVector> ukms;
            for (const RecipientInfo& recipient : recipients) {
                EXPECT_EQ(recipient.encryptionInfo().encryptedKey.size(), 32u);
                EXPECT_EQ(recipient.encryptionInfo().macKey.size(), 4u);
                ukms.push_back(recipient.encryptionInfo().ukm);
            }
            std::sort(ukms.begin(), ukms.end());
            EXPECT_EQ(std::unique(ukms.begin(), ukms.end()), ukms.end());
        }
        EXPECT_NE(ivs[0], ivs[1]);
        for (const auto& store : {b, c}) {
            std::vector<ByteVector> results(2);
            store->cmsDecrypt(results, messages);
            EXPECT_EQ(results, items) << store->id();
        }
    }
    // The XchA recipient reused A's set-A key; C's set got one pair, listed next by its hex id.
    token->updateKeysInfo();
    std::vector<std::string> aliases;
    for (const auto& [alias, key] : token->getKeys())
        aliases.push_back(alias);
    EXPECT_EQ(aliases, (std::vector<std::string>{"0102", "a"}));
}

TEST_P(ZuvoviEnvelope, OpensslReadsEachRecipientsIssuerSerialAndUkm)
{
    const auto b = insertToken(READER_B, 'B');
    const ByteVector certificateB = keyWithCertificate(*b, "b", SIGN_256, crypto_pro_param::A, 0x2B);
    const ByteVector xchA = opensslRecipient("xcha", "gost2012_256 -pkeyopt paramset:XA", 0x2D);
    const auto messages = token->cmsEncrypt({certificateB, xchA}, {ByteVector(300, 0x33)}, GOST_28147);
    openssl_cli::writeFile(path("env.der"), messages[0]);
    const auto printed = openssl_cli::run("openssl cms -cmsout -print -inform DER -in " + path("env.der"));
    ASSERT_EQ(printed.status, 0);
    EXPECT_NE(printed.output.find("CN=Token Test CA"), std::string::npos) << printed.output;
    EXPECT_NE(printed.output.find("serialNumber: 43"), std::string::npos) << printed.output;
    EXPECT_NE(printed.output.find("serialNumber: 45"), std::string::npos) << printed.output;
    // Each recipient's encrypted key is printed as its bytes, which carry the UKM.
    std::string dumped;
    for (const std::string& line : openssl_cli::lines(printed.output)) {
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        // At most 15 bytes a line, before the printable column.
        for (std::size_t i = dash + 3; i + 1 < line.size() && i < dash + 3 + 15 * 3; i += 3)
            if (std::isxdigit(static_cast<unsigned char>(line[i])) != 0)
                dumped += line.substr(i, 2);
    }
    std::transform(dumped.begin(), dumped.end(), dumped.begin(), ::toupper);
    for (const RecipientInfo& recipient : Pkcs7Enveloped(messages[0]).recipientInfos())
        EXPECT_NE(dumped.find("0408" + conv::bytes_to_hex(recipient.encryptionInfo().ukm)), std::string::npos)
            << conv::bytes_to_hex(recipient.encryptionInfo().ukm) << "\n" << printed.output;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Own, ZuvoviEnvelope, ::testing::Values(Family::Zuvovi), token_test::familyName);
