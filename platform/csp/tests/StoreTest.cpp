// The "MY" and "ROOT" stores at the CryptoAPI.

#include "platform/csp/core/StoreFiles.h"
#include "platform/csp/tests/OpenSslTool.h"

#include <openssl/x509.h>

using namespace csptest;

namespace
{

// The system store provider is identified by a constant in place of a provider name string, hence
// the cast; its W form takes the store name as wide characters.
HCERTSTORE openStore(const wchar_t* name)
{
    return CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                         CERT_SYSTEM_STORE_CURRENT_USER, name);
}

Bytes makeCertificate(const std::string& name, const std::string& keyOptions)
{
    EXPECT_EQ(openssl("req -x509 -new " + keyOptions + " -nodes -keyout " + name + ".key -subj /CN=" + name +
                      " -days 1 -outform DER -out " + name + ".cer")
                  .status,
              0);
    return testsupport::readBytes(work(name + ".cer"));
}

// The subject public key's algorithm and bits, as a caller describes a key it looks for.
struct PublicKeyDescription {
    std::string oid;
    Bytes bits;
    // Holds pointers into oid and bits above, so the object must not be copied or moved while info
    // is in use, and neither member may be resized without setting the pointers again.
    CERT_PUBLIC_KEY_INFO info{};
};

// Fills the caller's object instead of returning one, which keeps info's pointers valid and allows
// the ASSERT macros, which need a void function.
void describe(const Bytes& certificate, PublicKeyDescription& description)
{
    // d2i_X509 advances the pointer it is given, so it gets a separate cursor.
    const unsigned char* cursor = certificate.data();
    X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size()));
    ASSERT_NE(parsed, nullptr);
    ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* bits = nullptr;
    int length = 0;
    // The algorithm and bits returned here still belong to the parsed certificate; both are copied
    // before X509_free.
    ASSERT_EQ(X509_PUBKEY_get0_param(&algorithm, &bits, &length, nullptr, X509_get_X509_PUBKEY(parsed)), 1);
    char oid[80];
    // The final 1 asks for the dotted number rather than a name, which is the form pszObjId takes.
    OBJ_obj2txt(oid, sizeof oid, algorithm, 1);
    description.oid = oid;
    description.bits.assign(bits, bits + length);
    X509_free(parsed);
    description.info.Algorithm.pszObjId = description.oid.data();
    description.info.PublicKey.cbData = static_cast<DWORD>(description.bits.size());
    description.info.PublicKey.pbData = description.bits.data();
}

} // namespace

TEST(CspStores, AddFindAndLinkCertificates)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        writeOpensslConfig();
        const Bytes rsa = makeCertificate("rsa", "-newkey rsa:2048");
        const Bytes other = makeCertificate("other", "-newkey rsa:2048");

        HCERTSTORE root = openStore(L"ROOT");
        ASSERT_NE(root, nullptr);
        PCCERT_CONTEXT stored = nullptr;
        ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, rsa.data(), static_cast<DWORD>(rsa.size()),
                                                     CERT_STORE_ADD_NEW, &stored));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->hCertStore, root);
        EXPECT_TRUE(CertFreeCertificateContext(stored));
        EXPECT_FALSE(CertFreeCertificateContext(stored)) << "a freed context is not taken back";
        // The same certificate again: CERT_STORE_ADD_NEW refuses a duplicate, while
        // CERT_STORE_ADD_USE_EXISTING succeeds without a second entry.
        EXPECT_FALSE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, rsa.data(),
                                                      static_cast<DWORD>(rsa.size()), CERT_STORE_ADD_NEW, nullptr));
        EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
        EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, rsa.data(), static_cast<DWORD>(rsa.size()),
                                                     CERT_STORE_ADD_USE_EXISTING, nullptr));
        ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, other.data(),
                                                     static_cast<DWORD>(other.size()), CERT_STORE_ADD_NEW, nullptr));
        // Four add calls leave two entries: the refused one and the one that used the existing
        // entry add nothing.
        EXPECT_EQ(csp::loadStore("ROOT").size(), 2u);

        // Finding the existing certificate and finding by public key, as the binding looks them up.
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, other.data(), static_cast<DWORD>(other.size()));
        PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(Bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), other);
        CertFreeCertificateContext(found);
        CertFreeCertificateContext(wanted);

        PublicKeyDescription description;
        describe(rsa, description);
        found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_PUBLIC_KEY, &description.info, nullptr);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(Bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), rsa);

        // A property set on a store's context is kept by the store.
        std::vector<wchar_t> container{L'k', L'e', L'y', L's', 0};
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = container.data();
        info.dwProvType = PROV_GOST_2012_256;
        info.dwKeySpec = AT_SIGNATURE;
        EXPECT_TRUE(CertSetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        CertFreeCertificateContext(found);
        // The store is loaded again while root is still open, so the property must have been saved
        // by the call that set it, not by CertCloseStore. Entry 0 is rsa, added first, and entry 1
        // is other, which must stay without key information.
        const std::vector<csp::StoredCertificate> entries = csp::loadStore("ROOT");
        ASSERT_TRUE(entries[0].keyProvInfo.has_value());
        EXPECT_EQ(entries[0].keyProvInfo->containerName, u"keys");
        EXPECT_EQ(entries[0].keyProvInfo->keySpec, static_cast<DWORD>(AT_SIGNATURE));
        EXPECT_FALSE(entries[1].keyProvInfo.has_value());

        // Flips one bit inside the RSA modulus. info points at this same buffer, so the next
        // search uses the changed key without another call to describe, and its length stays
        // right.
        description.bits[20] ^= 1;
        EXPECT_EQ(CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_PUBLIC_KEY, &description.info, nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
        EXPECT_TRUE(CertCloseStore(root, 0));

        HCERTSTORE my = openStore(L"my");
        ASSERT_NE(my, nullptr) << "store names are not case-sensitive";
        // Nothing was added to MY, so finding nothing here also shows that the certificates in
        // ROOT do not appear in it.
        EXPECT_EQ(CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr), nullptr);
        CertCloseStore(my, 0);
    });
}
