// Changes to one container from two processes: the admin tool beside an open context, two creators of
// one name, two generators of one container's key.

#include "base/fs/tests/StraceProbe.h"
#include "platform/csp/tests/OpenSslTool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

using namespace csptest;

namespace
{

int admin(const std::string& input, const std::string& args)
{
    return testsupport::run("printf '" + input + "' | " ORVEX_CSP_ADMIN " " + args + " >/dev/null 2>&1").status;
}

// A container "user" with an imported key and a certificate for it (user.cer), password "first".
void importUserKey()
{
    writeOpensslConfig();
    ASSERT_EQ(openssl("genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out user.pem").status, 0);
    ASSERT_EQ(
        openssl("req -x509 -new -key user.pem -subj /CN=user -days 1 -md_gost12_256 -outform DER -out user.cer").status,
        0);
    ASSERT_EQ(admin("first\\n", "import user " + work("user.pem")), 0);
}

std::size_t containerFiles()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cspFolder() + "/keys"))
        count += entry.path().extension() == ".key" ? 1 : 0;
    return count;
}

// Runs body in count child processes that start together once all are ready; their exit statuses.
std::vector<int> together(int count, const std::function<int(int)>& body)
{
    int start[2];
    int ready[2];
    if (::pipe(start) != 0 || ::pipe(ready) != 0)
        return {};
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(start[1]);
            ::close(ready[0]);
            const int prepared = body(-1 - i); // a negative index: prepare only
            char go = 0;
            if (::write(ready[1], &go, 1) != 1 || prepared != 0)
                ::_exit(100);
            // the parent closes its end to start everyone at once
            while (::read(start[0], &go, 1) > 0) {
            }
            ::_exit(body(i));
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(ready[1]);
    char note = 0;
    for (int i = 0; i < count; ++i)
        if (::read(ready[0], &note, 1) != 1)
            break;
    ::close(start[1]);
    ::close(ready[0]);
    std::vector<int> statuses;
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 200);
    }
    return statuses;
}

constexpr int SUCCEEDED = 0;
constexpr int EXISTED = 1;

int outcome(bool succeeded, DWORD error)
{
    if (succeeded)
        return SUCCEEDED;
    return error == NTE_EXISTS ? EXISTED : 2;
}

Bytes exchangePublicKey(HCRYPTPROV provider)
{
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(provider, AT_KEYEXCHANGE, &key))
        return {};
    DWORD length = 0;
    Bytes blob;
    if (CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &length)) {
        blob.resize(length);
        if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &length))
            blob.clear();
    }
    CryptDestroyKey(key);
    return blob;
}

} // namespace

// A password changed by the admin tool while a context holds the container stays changed when the
// context attaches a certificate; the context asks for the new password too.
TEST(CspContainerChanges, CertificateAttachedAfterAPasswordChangeKeepsTheNewPassword)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        importUserKey();
        Context attaching("user", PROV_GOST_2012_256, 0);
        Context signing("user", PROV_GOST_2012_256, 0);
        ASSERT_NE(attaching.handle, 0u);
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptGetUserKey(attaching.handle, AT_KEYEXCHANGE, &key));

        ASSERT_EQ(admin("first\\nsecond\\n", "passwd user"), 0);

        const Bytes certificate = testsupport::readBytes(work("user.cer"));
        EXPECT_TRUE(CryptSetKeyParam(key, KP_CERTIFICATE, certificate.data(), 0)) << std::hex << GetLastError();
        CryptDestroyKey(key);
        EXPECT_EQ(signWith("user", CALG_GR3411_2012_256, "first"), SCARD_W_WRONG_CHV);
        EXPECT_EQ(signWith("user", CALG_GR3411_2012_256, "second"), 0u);
        EXPECT_EQ(admin("second\\nthird\\n", "passwd user"), 0) << "the file opens with the new password";

        // A context opened before the change unlocks with the password of the file as it is now.
        ASSERT_TRUE(setPassword(signing.handle, "first"));
        const HCRYPTHASH hash = hashOf(signing.handle, CALG_GR3411_2012_256, testsupport::toBytes("data"));
        DWORD error = 0;
        EXPECT_TRUE(sign(hash, AT_KEYEXCHANGE, &error).empty());
        EXPECT_EQ(error, SCARD_W_WRONG_CHV);
        ASSERT_TRUE(setPassword(signing.handle, "third"));
        EXPECT_FALSE(sign(hash, AT_KEYEXCHANGE).empty());
        CryptDestroyHash(hash);

        Context reading("user", PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
        EXPECT_EQ(attachedCertificate(reading.handle), certificate);
    });
}

std::size_t leftoverContainerFiles()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cspFolder() + "/keys"))
        count += entry.path().filename().string().find(".key.tmp-") != std::string::npos ? 1 : 0;
    return count;
}

// A password change killed before its rename (SIGKILL on entry to the flush of the new container file,
// as strace delivers it) leaves the old password in force and a temporary file holding the key sealed
// under the new one; the next write of the container removes it.
TEST(CspContainerChanges, TheNextWriteRemovesWhatAKilledPasswordChangeLeft)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        importUserKey();
        EXPECT_NE(testsupport::run("printf 'first\\nsecond\\n' | strace -f -qq -o /dev/null -e inject=fsync:signal=KILL:when=1 " ORVEX_CSP_ADMIN
                                   " passwd user >/dev/null 2>&1")
                      .status,
                  0);
        EXPECT_EQ(leftoverContainerFiles(), 1u);
        EXPECT_EQ(admin("first\\nthird\\n", "passwd user"), 0) << "the old password still opens";
        EXPECT_EQ(leftoverContainerFiles(), 0u);
        EXPECT_EQ(signWith("user", CALG_GR3411_2012_256, "third"), 0u);
    });
}

// The key folder, made with the first container, is flushed in its parent: the container files flushed
// into it must not vanish with it at a power cut.
TEST(CspContainerChanges, TheKeyFolderIsFlushedInItsParentWhenMade)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        writeOpensslConfig();
        ASSERT_EQ(openssl("genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out user.pem").status, 0);
        const std::string trace = work("trace");
        ASSERT_EQ(testsupport::run("printf 'first\\n' | strace -f -qq -y -o '" + trace +
                                   "' -e trace=mkdir,mkdirat,fsync " ORVEX_CSP_ADMIN " import user " + work("user.pem") +
                                   " >/dev/null 2>&1")
                      .status,
                  0);
        EXPECT_TRUE(testsupport::folderFlushedAfter(trace, "mkdir", cspFolder() + "/keys", cspFolder()));
    });
}

// A container deleted while a context holds it is not written again, and its key no longer signs
// through a context that had not unlocked it yet.
TEST(CspContainerChanges, DeletedContainerStaysDeleted)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        importUserKey();
        Context attaching("user", PROV_GOST_2012_256, 0);
        Context signing("user", PROV_GOST_2012_256, 0);
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptGetUserKey(attaching.handle, AT_KEYEXCHANGE, &key));

        ASSERT_EQ(admin("", "delete user"), 0);

        const Bytes certificate = testsupport::readBytes(work("user.cer"));
        EXPECT_FALSE(CryptSetKeyParam(key, KP_CERTIFICATE, certificate.data(), 0));
        EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
        CryptDestroyKey(key);
        EXPECT_EQ(containerFiles(), 0u);
        EXPECT_EQ(signWith("user", CALG_GR3411_2012_256, "first"), NTE_BAD_KEYSET);

        ASSERT_TRUE(setPassword(signing.handle, "first"));
        const HCRYPTHASH hash = hashOf(signing.handle, CALG_GR3411_2012_256, testsupport::toBytes("data"));
        DWORD error = 0;
        EXPECT_TRUE(sign(hash, AT_KEYEXCHANGE, &error).empty());
        EXPECT_EQ(error, NTE_BAD_KEYSET);
        CryptDestroyHash(hash);

        // A new container of the same name is another container: the old context does not write it.
        ASSERT_EQ(admin("other\\n", "import user " + work("user.pem")), 0);
        HCRYPTKEY again = 0;
        ASSERT_TRUE(CryptGetUserKey(attaching.handle, AT_KEYEXCHANGE, &again));
        EXPECT_FALSE(CryptSetKeyParam(again, KP_CERTIFICATE, certificate.data(), 0));
        EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
        CryptDestroyKey(again);
        EXPECT_EQ(containerFiles(), 1u);
        EXPECT_EQ(signWith("user", CALG_GR3411_2012_256, "other"), 0u);
    });
}

// Processes that create one name at the same moment: one container, the others NTE_EXISTS.
TEST(CspContainerChanges, ConcurrentCreatorsMakeOneContainer)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        for (int round = 0; round < 12; ++round) {
            const std::string name = "race" + std::to_string(round);
            const std::vector<int> results = together(4, [&](int index) {
                if (index < 0)
                    return 0;
                HCRYPTPROV provider = 0;
                const bool made = CryptAcquireContextA(&provider, name.c_str(), nullptr, PROV_GOST_2012_256,
                                                       CRYPT_NEWKEYSET) != 0;
                return outcome(made, GetLastError());
            });
            EXPECT_EQ(std::multiset<int>(results.begin(), results.end()),
                      (std::multiset<int>{SUCCEEDED, EXISTED, EXISTED, EXISTED}))
                << name;
        }
        EXPECT_EQ(containerFiles(), 12u);
    });
}

// Contexts that generate the key of one empty container at the same moment: one key, the others
// NTE_EXISTS, and the container holds the key its one generator got.
TEST(CspContainerChanges, ConcurrentGeneratorsLeaveOneKey)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        for (int round = 0; round < 3; ++round) {
            const std::string name = "empty" + std::to_string(round);
            ASSERT_NE(Context(name.c_str(), PROV_GOST_2012_256, CRYPT_NEWKEYSET).handle, 0u);
            HCRYPTPROV provider = 0;
            const std::vector<int> results = together(3, [&](int index) {
                if (index < 0) {
                    if (!CryptAcquireContextA(&provider, name.c_str(), nullptr, PROV_GOST_2012_256, 0))
                        return 1;
                    return setPassword(provider, "secret") ? 0 : 1;
                }
                HCRYPTKEY key = 0;
                const bool made = CryptGenKey(provider, AT_KEYEXCHANGE, 0, &key) != 0;
                const int result = outcome(made, GetLastError());
                if (made)
                    testsupport::writeBytes(work("winner"), exchangePublicKey(provider));
                return result;
            });
            EXPECT_EQ(std::multiset<int>(results.begin(), results.end()),
                      (std::multiset<int>{SUCCEEDED, EXISTED, EXISTED}))
                << name;
            Context opened(name.c_str(), PROV_GOST_2012_256, 0);
            EXPECT_EQ(exchangePublicKey(opened.handle), testsupport::readBytes(work("winner"))) << name;
            EXPECT_EQ(signWith(name.c_str(), CALG_GR3411_2012_256, "secret"), 0u) << name;
        }
    });
}

// Two processes of the user that add 40 certificates each to one store at the same moment: every one
// of the 80 is kept, in "MY" and in "ROOT".
TEST(CspContainerChanges, ConcurrentStoreWritersLoseNoCertificate)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        constexpr int WRITERS = 2;
        constexpr int EACH = 40;
        ASSERT_EQ(testsupport::run("cd '" + workFolder() +
                                   "' && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out c.pem "
                                   "2>/dev/null && for i in $(seq 1 " +
                                   std::to_string(WRITERS * EACH) +
                                   "); do openssl req -x509 -new -key c.pem -subj /CN=c$i -set_serial $i -days 1 "
                                   "-outform DER -out c$i.cer 2>/dev/null || exit 1; done")
                      .status,
                  0);
        std::vector<Bytes> certificates;
        for (int i = 1; i <= WRITERS * EACH; ++i)
            certificates.push_back(testsupport::readBytes(work("c" + std::to_string(i) + ".cer")));
        for (const wchar_t* name : {L"MY", L"ROOT"}) {
            const auto open = [name] {
                return CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W),
                                     X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
            };
            const std::vector<int> results = together(WRITERS, [&](int index) {
                if (index < 0)
                    return 0;
                HCERTSTORE store = open();
                if (store == nullptr)
                    return 1;
                int failed = 0;
                for (int i = index * EACH; i < (index + 1) * EACH; ++i)
                    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                          certificates[i].data(),
                                                          static_cast<DWORD>(certificates[i].size()),
                                                          CERT_STORE_ADD_NEW, nullptr))
                        ++failed;
                CertCloseStore(store, 0);
                return failed == 0 ? 0 : 2;
            });
            EXPECT_EQ(results, std::vector<int>(WRITERS, 0));
            HCERTSTORE store = open();
            ASSERT_NE(store, nullptr);
            std::set<Bytes> stored;
            for (PCCERT_CONTEXT context = nullptr;
                 (context = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                       CERT_FIND_ANY, nullptr, context)) != nullptr;)
                stored.emplace(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
            CertCloseStore(store, 0);
            EXPECT_EQ(stored, std::set<Bytes>(certificates.begin(), certificates.end()));
        }
    });
}
