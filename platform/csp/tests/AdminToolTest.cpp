// orvex-csp-admin's commands, seen through the CryptoAPI.

#include "platform/csp/core/StoreFiles.h"
#include "base/fs/tests/StraceProbe.h"
#include "platform/csp/tests/OpenSslTool.h"

#include <algorithm>

using namespace csptest;

namespace
{

// The input goes through the shell's printf within single quotes, so the two characters \n in it
// become line ends and each line answers one password question. A pipeline's status is that of its
// last command, here the admin tool.
int admin(const std::string& input, const std::string& args)
{
    return testsupport::run("printf '" + input + "' | " ORVEX_CSP_ADMIN " " + args + " 2>&1").status;
}

// CRYPT_FQCN makes the names come with their reader, as \\.\HDIMAGE\made, and their order is that
// of the enumeration.
std::vector<std::string> listing()
{
    Context context(nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
    DWORD end = 0;
    std::vector<std::string> names;
    for (const Bytes& item : enumerate(context.handle, PP_ENUMCONTAINERS, CRYPT_FQCN, CRYPT_NEXT, &end))
        names.emplace_back(text(item));
    return names;
}

} // namespace

// Takes one container through creation, password change and deletion, and a second through import
// and certificate installation. The steps build on each other, so their order matters.
TEST(CspAdminTool, CommandsRoundTrip)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        writeOpensslConfig();
        ASSERT_EQ(admin("first\\n", "create made --type 81"), 0);
        EXPECT_EQ(listing(), (std::vector<std::string>{"\\\\.\\HDIMAGE\\made"}));
        EXPECT_EQ(signWith("made", CALG_GR3411_2012_512, "first"), 0u);
        // The first line is the current password and the second the new one. A refused change must
        // leave the password alone, which the next call proves by giving first again.
        EXPECT_EQ(admin("wrong\\nsecond\\n", "passwd made"), 1);
        ASSERT_EQ(admin("first\\nsecond\\n", "passwd made"), 0);
        EXPECT_EQ(signWith("made", CALG_GR3411_2012_512, "first"), SCARD_W_WRONG_CHV);
        EXPECT_EQ(signWith("made", CALG_GR3411_2012_512, "second"), 0u);

        ASSERT_EQ(openssl("genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out user.pem").status, 0);
        ASSERT_EQ(openssl("req -x509 -new -key user.pem -subj /CN=user -days 1 -md_gost12_256 -outform DER -out user.cer")
                      .status,
                  0);
        ASSERT_EQ(admin("pw\\n", "import \\\\\\\\.\\\\HDIMAGE\\\\user " + work("user.pem")), 0);
        EXPECT_EQ(admin("pw\\n", "import user " + work("user.pem")), 1) << "the name is taken";
        ASSERT_EQ(admin("", "install-cert user " + work("user.cer")), 0);
        EXPECT_EQ(listing(), (std::vector<std::string>{"\\\\.\\HDIMAGE\\made", "\\\\.\\HDIMAGE\\user"}));

        const Bytes certificate = testsupport::readBytes(work("user.cer"));
        Context context("user", PROV_GOST_2012_256, 0);
        const std::string unique = provText(context.handle, PP_UNIQUE_CONTAINER);
        EXPECT_EQ(attachedCertificate(context.handle), certificate);

        const wchar_t my[] = L"MY";
        HCERTSTORE store = CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W),
                                         X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, my);
        ASSERT_NE(store, nullptr);
        PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(Bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), certificate);
        // found goes in as the previous context, which also releases it. Null with
        // CRYPT_E_NOT_FOUND then shows that the store holds one certificate and no more.
        EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, found), nullptr);
        EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
        CertCloseStore(store, 0);

        // Reading the file directly shows the key information, for which CryptoApi.h has a setter
        // but no getter.
        const std::vector<csp::StoredCertificate> entries = csp::loadStore("MY");
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_TRUE(entries[0].keyProvInfo.has_value());
        EXPECT_EQ(entries[0].keyProvInfo->containerName, std::u16string(unique.begin(), unique.end()));
        EXPECT_EQ(entries[0].keyProvInfo->provType, static_cast<DWORD>(PROV_GOST_2012_256));
        EXPECT_EQ(entries[0].keyProvInfo->keySpec, static_cast<DWORD>(AT_KEYEXCHANGE));

        ASSERT_EQ(admin("", "delete made"), 0);
        EXPECT_EQ(listing(), (std::vector<std::string>{"\\\\.\\HDIMAGE\\user"}));
        EXPECT_EQ(admin("", "delete made"), 1);
    });
}

// A creation killed at any step that touches the CSP folder (each open, write, flush, close, rename and
// removal there, as a power cut would stop it, each written file being flushed before it is renamed)
// leaves either no container, whose name can then be created, or a whole one that its password opens.
TEST(CspAdminTool, ACreationKilledAtAnyStepLeavesNoContainerOrAWholeOne)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        const std::string calls = "openat,write,fsync,fdatasync,close,rename,renameat,renameat2,unlink,unlinkat,mkdir";
        const std::string create = "printf 'first\\n' | strace -qq ";
        const std::string trace = work("trace");
        // the first container makes the keys folder; the steps are counted for a creation beside another
        ASSERT_EQ(admin("other\\n", "create other"), 0);
        // strace -y prints the path behind each descriptor, so that write, fsync and close, which
        // take no path, can be matched with the CSP folder too.
        ASSERT_EQ(testsupport::run(create + "-y -o '" + trace + "' -e trace=" + calls + " " ORVEX_CSP_ADMIN
                                            " create made >/dev/null 2>&1")
                      .status,
                  0);
        // Deleting restores the state before the traced run, so a killed run makes the same calls
        // in the same order and the numbers fit.
        ASSERT_EQ(admin("", "delete made"), 0);
        const auto points = testsupport::numberedCallsNaming(trace, cspFolder());
        // An empty trace would otherwise let the loop pass without testing anything.
        ASSERT_GE(points.size(), 4u);
        int whole = 0;
        int none = 0;
        for (const auto& [name, number] : points) {
            // Only the call named by this point is traced, and strace sends SIGKILL at its
            // occurrence number: openat with 7 stops the tool at its seventh openat. The status is
            // then 128 + 9 = 137.
            const auto killed = testsupport::run("(" + create + "-e trace=" + name + " -e inject=" + name +
                                                 ":signal=KILL:when=" + std::to_string(number) + " " ORVEX_CSP_ADMIN
                                                 " create made >/dev/null 2>&1) 2>/dev/null; echo \"status=$?\"");
            EXPECT_NE(killed.output.find("status=137"), std::string::npos) << name << " " << number;
            const auto names = listing();
            // Both branches end with a container named made, so the deletion after them works and
            // the next point starts afresh.
            if (std::find(names.begin(), names.end(), "\\\\.\\HDIMAGE\\made") != names.end()) {
                ++whole;
                EXPECT_EQ(admin("first\\nsecond\\n", "passwd made"), 0) << "killed at " << name << " " << number;
            } else {
                ++none;
                EXPECT_EQ(admin("first\\n", "create made"), 0) << "killed at " << name << " " << number;
            }
            EXPECT_EQ(admin("", "delete made"), 0) << name << " " << number;
        }
        // Kills must fall on both sides of the step that makes the container appear, or one of the
        // two outcomes went untested.
        EXPECT_GT(whole, 0);
        EXPECT_GT(none, 0);
        EXPECT_EQ(listing(), (std::vector<std::string>{"\\\\.\\HDIMAGE\\other"}));
    });
}
