#pragma once

// Rutoken cards in readers of the in-process test PC/SC library, with the Rutoken library stand-in
// built on that library as the system's Rutoken library.
#include "base/text/Encoding.h"
#include "pki/asn1/Der.h"
#include "pki/cms/Pkcs7.h"
#include "pki/pkcs10/Extensions.h"
#include "pki/pkcs10/SubjectDN.h"
#include "provider/facade/ICryptoProvider.h"
#include "provider/keystore/KeyStore.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pki/testing/OpenSsl.h"
#include "testing/cardsim/rutoken_ecp_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace rutoken_test
{

inline const char* const READER = "Aktiv Rutoken ECP 00 00";
inline const char* const SECOND_READER = "Aktiv Rutoken ECP 01 00";
inline const std::wstring PIN = L"12345678";

// The stand-in releases nothing at exit, but the module cache finalises it after main: the test PC/SC
// state must exist before that cache does.
__attribute__((constructor(101), used)) static void makeTestPcscStateFirst()
{
    pcsc_fake::reset();
}

// A 1024-bit RSA key made through the provider on its selected token, current with its password given,
// and the DER of a request for it under SHA-256.
inline ByteVector rsaKeyRequest(ICryptoProvider& provider, const std::string& commonName)
{
    KeyInfo key;
    key.keyAlias = "rsa";
    key.signAlgorithmOid = RSA_ENCRYPTION.oid().toString();
    key.size = 1024;
    key.cryptoType = "rutoken_2";
    provider.createNewKey(key, L"pw");
    provider.setKey("rsa");
    provider.setKeyPassword(L"pw");
    SubjectDN subject;
    subject.commonName = commonName;
    Extensions extensions;
    return provider.createPkcs10(subject, extensions, true, SHA256);
}

inline cardsim::RutokenEcpCard::Options ecp2Options(bool model2100 = false)
{
    cardsim::RutokenEcpCard::Options options;
    options.family_2_0 = true;
    options.model_2100 = model2100;
    options.serial = {0x00, 0x00, 0x00, 0x02, 0x0A, 0x1B, 0x2C, 0x3D};
    return options;
}

class RutokenFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        setRutokenPkcs11EcpPath(RUTOKEN_SIM_DIR);
        scratch = std::filesystem::temp_directory_path() / ("orvex-rutoken-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
    }
    void TearDown() override
    {
        // The cards' keys live in OpenSSL objects, which must go before OpenSSL's clean-up at exit.
        for (const auto& [reader, card] : cards)
            pcsc_fake::remove_card(reader);
        cards.clear();
        std::filesystem::remove_all(scratch);
    }

    std::shared_ptr<cardsim::RutokenEcpCard> insert(const std::string& reader,
                                                    const cardsim::RutokenEcpCard::Options& options)
    {
        auto card = std::make_shared<cardsim::RutokenEcpCard>(options);
        pcsc_fake::add_reader(reader);
        pcsc_fake::insert_card(reader, card, SCARD_PROTOCOL_T1);
        cards[reader] = card;
        return card;
    }

    std::string path(const std::string& name) const { return (scratch / name).string(); }

    void openssl(const std::string& command)
    {
        const auto result = openssl_cli::run("openssl " + command);
        ASSERT_EQ(result.status, 0) << command;
    }

    // A test CA (GOST R 34.10-2012-256) in the scratch folder.
    void makeCa()
    {
        openssl("genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out " + path("ca.key"));
        openssl("req -engine gost -x509 -new -key " + path("ca.key") + " -subj '/CN=Rutoken Test CA' -days 2 -out " +
                path("ca.pem"));
    }

    // The CA's certificate (DER) for a store's key, from the store's own request.
    ByteVector certify(KeyStore& store, const KeyRecord& key, const std::string& commonName, int serial)
    {
        SubjectDN subject;
        subject.commonName = commonName;
        Extensions extensions;
        openssl_cli::writeFile(path("req.der"), store.createPkcs10(key, subject, extensions, true, key.digestAlgorithm()));
        openssl("x509 -engine gost -req -inform DER -in " + path("req.der") + " -CA " + path("ca.pem") + " -CAkey " +
                path("ca.key") + " -set_serial " + std::to_string(serial) + " -days 2 -outform DER -out " +
                path("cert.der"));
        return openssl_cli::readFile(path("cert.der"));
    }

    // Signed attributes over the content "content<i>": content type and its message digest.
    pkcs9::Attributes attributesFor(int index, const std::string& digest)
    {
        const std::string name = "content" + std::to_string(index);
        const std::string text = "message number " + std::to_string(index);
        openssl_cli::writeFile(path(name), ByteVector(text.begin(), text.end()));
        openssl("dgst -engine gost -" + digest + " -binary -out " + path(name + ".hash") + " " + path(name));
        pkcs9::Attributes attributes;
        attributes.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
        attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(openssl_cli::readFile(path(name + ".hash"))));
        return attributes;
    }

    bool opensslVerifies(const Pkcs7& message, int index)
    {
        openssl_cli::writeFile(path("cms.der"), message.derEncoding(true));
        return openssl_cli::run("openssl cms -verify -engine gost -binary -inform DER -purpose any -out /dev/null -in " +
                                path("cms.der") + " -CAfile " + path("ca.pem") + " -content " +
                                path("content" + std::to_string(index)))
                   .status == 0;
    }

    std::map<std::string, std::shared_ptr<cardsim::RutokenEcpCard>> cards;
    std::filesystem::path scratch;
};

} // namespace rutoken_test
