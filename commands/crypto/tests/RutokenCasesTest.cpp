// Key creation and raw RSA signing through the commands on a Rutoken ECP 2.0 behind the Rutoken library
// stand-in: a 2012-512 key asked for on a "RUTOKEN_ECP_2" chip, and RSA signatures that openssl accepts.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "pkcs11/rutoken/tests/RutokenFixture.h"

#include "base/text/Hex.h"
#include "pki/algorithms/AlgorithmId.h"
#include "provider/facade/CryptoProviderRU.h"

namespace
{

using nlohmann::json;
using rutoken_test::READER;

class RutokenCases : public rutoken_test::RutokenFixture
{
  protected:
    void SetUp() override
    {
        // The base fixture is set up before the token goes in, and the token goes in before the
        // stores are listed and one is selected. The provider itself is older than all of this, as
        // it is created with the fixture object.
        RutokenFixture::SetUp();
        insert(READER, rutoken_test::ecp2Options());
        provider->keyStoreList(0);
        provider->selectKeyStore(0, "0169552957", false);
    }

    // A command of a legacy-mode session: keys get the fixed password, no dialog opens.
    CaseAnswer runLegacy(std::uint32_t id, const json& params)
    {
        // Built on the first call and shared by later ones. The two flags after it are bank mode,
        // off, and legacy mode, on.
        static const ClientProperties properties("/nonexistent/orvex-test-properties", false, "bank.example", "");
        CryptoProviderCommand command(json_api::CommandId(id), params, provider, properties, false, true);
        command.execute();
        return {command.result(), command.error().code(), command.error().what(), command.error().data()};
    }

    std::shared_ptr<CryptoProviderRU> provider = std::make_shared<CryptoProviderRU>();
};

TEST_F(RutokenCases, KeyCreationOnTheSecondGenerationChipSignsWithGost2012)
{
    EXPECT_EQ(provider->getKeyStoreInfo().chipType, "RUTOKEN_ECP_2-401");
    struct Row {
        json params;
        const AlgorithmId& expected;
    };
    // The system id is accepted both as a number and as text. The second row names an older
    // 256-bit parameter set, yet the key must still sign with the 2012 algorithm.
    const Row rows[] = {
        {{{"systemId", 1}, {"keyAlias", "long"}, {"oid", "1.2.643.7.1.2.1.2.1"}},
         GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
        {{{"systemId", "2"}, {"keyAlias", "short"}, {"oid", "1.2.643.2.2.35.1"}},
         GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params.dump());
        const CaseAnswer answer = runLegacy(130, row.params);
        ASSERT_EQ(answer.code, 0) << answer.message;
        // Read without selecting anything first: the creation command itself leaves the new key as
        // the current one.
        const KeyInfo key = provider->getKeyInfo();
        EXPECT_EQ(key.keyAlias, row.params["keyAlias"]);
        EXPECT_EQ(key.signAlgorithmOid, row.expected.oid().toString());
        EXPECT_EQ(key.oid, row.params["oid"]);
        // An empty text, array or object dumps to two characters, so a longer dump means the
        // answer has content.
        EXPECT_EQ(answer.result.dump().size() > 2, true);
    }
    // The keys are on the token, under the fixed password of legacy mode.
    provider->clearCache();
    // With the cache cleared, the key has to be found again by its alias.
    provider->setKey("long");
    provider->setKeyPassword(L"480259");
    // A 512-bit GOST public key is two coordinates of 64 bytes each, 128 in all.
    EXPECT_EQ(provider->getPublicKey(false).gostKey().size(), 128u);
}

TEST_F(RutokenCases, RawRsaSignaturesPassOpenssl)
{
    // The public key is taken out of the request, so openssl checks the signatures against a key
    // it read by itself.
    openssl_cli::writeFile(path("req.der"), rutoken_test::rsaKeyRequest(*provider, "RSA signer"));
    openssl("req -inform DER -in " + path("req.der") + " -pubkey -noout -out " + path("pub.pem"));

    // The same data is kept as bytes for openssl and as hex for the command: 200 times 0x61
    // becomes 400 digits, and 'b' is "62". Change both forms together.
    const ByteVector first(200, 0x61);
    const ByteVector second{'b'};
    std::string firstHex;
    for (std::size_t i = 0; i < first.size(); ++i)
        firstHex += "61";
    // Digests pair with items by position: the first identifier is SHA-256, the second SHA-512, in
    // the same order as the names given to openssl below.
    const CaseAnswer signed_ = runCase(139,
                                       {{"groupDataForSign", json::array({firstHex, "62"})},
                                        {"rsaHashAlgorithms", json::array({"2.16.840.1.101.3.4.2.1",
                                                                           "2.16.840.1.101.3.4.2.3"})}},
                                       provider);
    ASSERT_EQ(signed_.code, 0) << signed_.message;
    ASSERT_EQ(signed_.result.size(), 2u);
    const char* digests[] = {"sha256", "sha512"};
    const ByteVector data[] = {first, second};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(digests[i]);
        openssl_cli::writeFile(path("data"), data[i]);
        openssl_cli::writeFile(path("sig"), conv::hex_to_bytes(signed_.result[i].get<std::string>()));
        // The data file holds the plain bytes, because openssl computes the digest itself before
        // verifying.
        openssl(std::string("dgst -") + digests[i] + " -verify " + path("pub.pem") + " -signature " + path("sig") +
                " " + path("data"));
    }
}

} // namespace
