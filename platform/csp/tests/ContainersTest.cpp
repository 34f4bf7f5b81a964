// Containers at the CryptoAPI: names, enumeration, parameters, passwords, files and their modes.

#include "platform/csp/tests/CspTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <regex>

using namespace csptest;

namespace
{

// Drives key containers through CryptoAPI calls made as the test user, and compares returned
// texts, error codes, file modes and the number of password program runs with what is expected. A
// test first writes a configuration, then makes containers, then opens or signs with them.
// Configuration, password answer and key folder stay in place between the steps of a test, so a
// later configure or setAnswer decides what the next signature meets. The two helpers turn
// parameter bytes and the key folder into lists of strings for comparison.
std::vector<std::string> texts(const std::vector<Bytes>& items)
{
    std::vector<std::string> result;
    // Building the string from a C pointer stops at the first NUL, so a terminator among the
    // parameter's bytes does not reach the comparison with the literals.
    for (const Bytes& item : items)
        result.emplace_back(text(item));
    return result;
}

// Returns bare file names, without the folder and in no particular order. The iterator throws when
// the folder does not exist, so call this after a container has been made.
std::vector<std::string> keyFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cspFolder() + "/keys"))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST(CspContainers, ProviderParameters)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        {
            Context context(nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT);
            ASSERT_NE(context.handle, 0u);
            // rfind with position 0 can match at the start only, so this checks the prefix and
            // leaves the rest of the name open.
            EXPECT_EQ(provText(context.handle, PP_NAME).rfind("Crypto-Pro ", 0), 0u);
            // The four bytes are a little-endian DWORD, 0x0500: major version 5 in the high byte,
            // minor version 0 in the low one.
            EXPECT_EQ(provParam(context.handle, PP_VERSION, 0), (Bytes{0x00, 0x05, 0x00, 0x00}));
        }
        // The block above has closed the first context, so the one below is opened with this
        // configuration already in place. After C++ unescaping the select line reads
        // \\.\HDIMAGE\chosen.
        configure("name Crypto-Pro2 elsewhere\nselect \\\\.\\HDIMAGE\\chosen\nreader READER_1\n");
        Context context(nullptr, PROV_GOST_2012_512, CRYPT_VERIFYCONTEXT);
        EXPECT_EQ(provText(context.handle, PP_NAME), "Crypto-Pro2 elsewhere");
        EXPECT_EQ(provText(context.handle, PP_SELECT_CONTAINER), "\\\\.\\HDIMAGE\\chosen");

        // Reader records: two texts each, the second the reader's name; flags 1 first, then 0.
        DWORD length = 0;
        // A call without a buffer yields the size used for the records below. The loop passes
        // CRYPT_FIRST again so that reading starts at the first reader.
        ASSERT_TRUE(CryptGetProvParam(context.handle, PP_ENUMREADERS, nullptr, &length, CRYPT_FIRST));
        std::vector<std::string> readers;
        for (DWORD flags = CRYPT_FIRST;; flags = 0) {
            Bytes record(length);
            // The call overwrites its size argument, so each round starts from a fresh copy of
            // length.
            DWORD size = length;
            if (!CryptGetProvParam(context.handle, PP_ENUMREADERS, record.data(), &size, flags)) {
                EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
                break;
            }
            const std::string first(text(record));
            // Steps over the first text and its NUL: after a first text of 7 characters the second
            // begins at offset 8.
            readers.emplace_back(text(record) + first.size() + 1);
        }
        EXPECT_EQ(readers, (std::vector<std::string>{"HDIMAGE", "READER_1"}));
    });
}

// Mode 0620 adds write permission for the group alone, and that is enough for the name in the file
// to have no effect.
TEST(CspContainers, ConfigurationOthersMayWriteIsIgnored)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("name Crypto-Pro changed\n");
        ::chmod((cspFolder() + "/csp.conf").c_str(), 0620);
        Context context(nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT);
        EXPECT_NE(provText(context.handle, PP_NAME), "Crypto-Pro changed");
    });
}

TEST(CspContainers, EnumerationWithAndWithoutFullyQualifiedNames)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("reader READER_1\n");
        // "beta" is made before "alpha", so the expected alphabetical lists cannot come from
        // creation order. The third name puts its container on READER_1, the reader that the
        // configuration adds.
        for (const char* name : {"beta", "alpha", "\\\\.\\READER_1\\gamma"}) {
            Context created(name, PROV_GOST_2001_DH, CRYPT_NEWKEYSET);
            ASSERT_NE(created.handle, 0u) << name << " " << std::hex << created.error;
        }
        Context context(nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT);
        DWORD end = 0;
        EXPECT_EQ(texts(enumerate(context.handle, PP_ENUMCONTAINERS, 0, CRYPT_NEXT, &end)),
                  (std::vector<std::string>{"alpha", "beta", "gamma"}));
        EXPECT_EQ(end, ERROR_NO_MORE_ITEMS);
        // With CRYPT_FQCN the same three containers come back with their reader in front; the two
        // made by plain name turn out to be on HDIMAGE.
        EXPECT_EQ(texts(enumerate(context.handle, PP_ENUMCONTAINERS, CRYPT_FQCN, CRYPT_NEXT, &end)),
                  (std::vector<std::string>{"\\\\.\\HDIMAGE\\alpha", "\\\\.\\HDIMAGE\\beta", "\\\\.\\READER_1\\gamma"}));
        EXPECT_EQ(end, ERROR_NO_MORE_ITEMS);

        // An RSA provider lists none of the three, and ends with the same error as a list that has
        // run out.
        Context rsa(nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
        EXPECT_TRUE(enumerate(rsa.handle, PP_ENUMCONTAINERS, 0, CRYPT_NEXT, &end).empty());
        EXPECT_EQ(end, ERROR_NO_MORE_ITEMS);
    });
}

TEST(CspContainers, ThreeNameFormsOpenTheSameContainer)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        std::string unique;
        std::string qualified;
        {
            // Made with one provider type and opened below with two others, so the test also shows
            // that the container is not tied to the type that created it.
            Context created("keys", PROV_GOST_2012_256, CRYPT_NEWKEYSET);
            unique = provText(created.handle, PP_UNIQUE_CONTAINER);
            qualified = provText(created.handle, PP_FQCN);
        }
        EXPECT_TRUE(std::regex_match(unique, std::regex("UNIQUE\\\\[0-9A-F]{32}"))) << unique;
        EXPECT_EQ(qualified, "\\\\.\\HDIMAGE\\keys");
        for (const std::string& name : {std::string("keys"), qualified, unique}) {
            Context opened(name.c_str(), PROV_GOST_2001_DH, 0);
            EXPECT_EQ(provText(opened.handle, PP_UNIQUE_CONTAINER), unique) << name;
            Context verifying(name.c_str(), PROV_GOST_2012_512, CRYPT_VERIFYCONTEXT);
            EXPECT_EQ(provText(verifying.handle, PP_UNIQUE_CONTAINER), unique) << name;
        }
        // Deleting by name removes the container and its file.
        HCRYPTPROV none = 1;
        // The handle starts at 1 so that the check for 0 proves the call wrote it: deleting
        // succeeds without giving a context to release.
        EXPECT_TRUE(CryptAcquireContextA(&none, "keys", nullptr, PROV_GOST_2012_256, CRYPT_DELETEKEYSET));
        EXPECT_EQ(none, 0u);
        EXPECT_TRUE(keyFiles().empty());
        // Deleted by its plain name, the container can no longer be reached by its unique name
        // either.
        Context gone(unique.c_str(), PROV_GOST_2012_256, 0);
        EXPECT_EQ(gone.error, NTE_BAD_KEYSET);
    });
}

TEST(CspContainers, FilesAreTheUsersOnly)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        ::chmod(cspFolder().c_str(), 0755);
        // The folder was just opened up to 0755, so finding 0700 afterwards shows that making a
        // container tightens a folder that already exists.
        ASSERT_TRUE(createKeyContainer("keys", PROV_GOST_2012_256, "secret"));
        EXPECT_EQ(modeOf(cspFolder()), 0700u);
        EXPECT_EQ(modeOf(cspFolder() + "/keys"), 0700u);
        // Stops the test before keyFiles()[0] could index an empty list.
        ASSERT_EQ(keyFiles().size(), 1u);
        EXPECT_EQ(modeOf(cspFolder() + "/keys/" + keyFiles()[0]), 0600u);
        const wchar_t my[] = L"MY";
        // Opening the store is enough to make the stores folder; no certificate is added here.
        HCERTSTORE store = CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), 0, 0,
                                         CERT_SYSTEM_STORE_CURRENT_USER, my);
        ASSERT_NE(store, nullptr);
        CertCloseStore(store, 0);
        EXPECT_EQ(modeOf(cspFolder() + "/stores"), 0700u);
    });
}

TEST(CspContainers, HostileNamesStayInsideTheFolder)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        // 300 characters exceed the 255 bytes Linux file systems commonly allow for one file name,
        // so this container can exist only if its file is named otherwise.
        const std::string longName(300, 'n');
        const char withNul[] = "cut\0after";
        const std::vector<std::string> names{"../x", "/etc/x", "../../../../tmp/csp-escape", "NUL", longName};
        for (const std::string& name : names) {
            Context created(name.c_str(), PROV_GOST_2012_256, CRYPT_NEWKEYSET);
            EXPECT_NE(created.handle, 0u) << name << std::hex << " " << created.error;
        }
        Context cut(withNul, PROV_GOST_2012_256, CRYPT_NEWKEYSET);
        EXPECT_NE(cut.handle, 0u);

        const std::vector<std::string> files = keyFiles();
        // Five names in the list and "cut" make six files; two names sharing a file would lower
        // the count.
        EXPECT_EQ(files.size(), names.size() + 1);
        // A file name is 64 hexadecimal digits whatever the container is called, so no slash or
        // dot pair from a name gets into a path.
        for (const std::string& file : files)
            EXPECT_TRUE(std::regex_match(file, std::regex("[0-9A-F]{64}\\.key"))) << file;
        EXPECT_FALSE(std::filesystem::exists(home() + "/.orvex-csp/x"));
        EXPECT_FALSE(std::filesystem::exists("/tmp/csp-escape"));

        Context opened("cut", PROV_GOST_2012_256, 0);
        EXPECT_NE(opened.handle, 0u) << "a name ends at its first NUL";
        // An overlong name is refused with an error of its own, while the 300 characters above
        // were accepted.
        Context tooLong(std::string(1025, 'n').c_str(), PROV_GOST_2012_256, CRYPT_NEWKEYSET);
        EXPECT_EQ(tooLong.error, NTE_BAD_KEYSET_PARAM);
        DWORD end = 0;
        Context listing(nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
        EXPECT_EQ(enumerate(listing.handle, PP_ENUMCONTAINERS, 0, CRYPT_NEXT, &end).size(), names.size() + 1);
    });
}

TEST(CspContainers, PasswordsComeFromTheProgramOrByProgram)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        // The newline is not part of the password: the rows below answer without one and still
        // open the container.
        setAnswer("right password\n");
        ASSERT_TRUE(createKeyContainer("keys", PROV_GOST_2012_256));
        EXPECT_EQ(askpassRuns(), 1) << "a new container asks for its password";

        struct Case {
            const char* situation;
            const char* answer; // null: the program fails
            DWORD expected;
        };
        const Case cases[] = {
            {"the right password", "right password", 0},
            {"a wrong password", "wrong password", SCARD_W_WRONG_CHV},
            {"an empty answer", "", SCARD_W_WRONG_CHV},
            {"the user cancels", nullptr, SCARD_W_CANCELLED_BY_USER},
        };
        for (const Case& row : cases) {
            // A null answer and an empty one differ: null makes the program fail and counts as
            // cancelling, while "" is an answer and counts as a wrong password.
            if (row.answer != nullptr)
                setAnswer(row.answer);
            else
                clearAnswer();
            const int runsBefore = askpassRuns();
            EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256), row.expected) << row.situation;
            // One more run per row, also after the row that succeeded: the right password is not
            // kept for the next signature, and a wrong one does not prompt a second time.
            EXPECT_EQ(askpassRuns(), runsBefore + 1) << row.situation;
        }

        // A password set by program is used without asking; a wrong one is refused the same way.
        clearAnswer();
        // With the answer cleared, a prompt would end in cancellation and raise the count, so both
        // results below must come from the password passed in.
        const int runsBefore = askpassRuns();
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256, "right password"), 0u);
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256, "Right password"), SCARD_W_WRONG_CHV);
        EXPECT_EQ(askpassRuns(), runsBefore);

        // A new container with an empty password is not made.
        setAnswer("");
        // At creation an empty answer counts as cancelling, unlike at signing, where it is a wrong
        // password.
        EXPECT_FALSE(createKeyContainer("empty", PROV_GOST_2012_256));
        EXPECT_EQ(GetLastError(), SCARD_W_CANCELLED_BY_USER);
    });
}

TEST(CspContainers, NoDisplayNoWayToAskSlowProgramCancels)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        // The password is given by program, so making the container needs no prompt and the run
        // count below starts from 0.
        ASSERT_TRUE(createKeyContainer("keys", PROV_GOST_2012_256, "secret"));
        setAnswer("secret");

        configure("askpass " + askpassProgram() + "\n", false);
        // NTE_SILENT_CONTEXT means nobody could be asked; SCARD_W_CANCELLED_BY_USER, further down,
        // means the program was started but gave no usable answer.
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256), NTE_SILENT_CONTEXT) << "no way to ask";
        EXPECT_EQ(askpassRuns(), 0) << "without a display the program is not run";

        ::setenv("DISPLAY", ":5", 1);
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256), 0u) << "the loading process's display serves";
        EXPECT_EQ(askpassRuns(), 1);

        // Without a program of the user's the CSP's own window asks; it cannot open a display that is
        // not there, and without any display it is not run.
        configure("", false);
        ::setenv("DISPLAY", ":59999", 1);
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256), NTE_SILENT_CONTEXT) << "the window without its display";
        ::unsetenv("DISPLAY");
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256), NTE_SILENT_CONTEXT) << "no display at all";

        writeFile(workFolder() + "/slow", "#!/bin/sh\nsleep 30\necho secret\n", 0700);
        // The limit is 1 second against a sleep of 30. The 10 second bound below leaves room for a
        // slow machine and still proves that the program was not waited for.
        configure("askpass " + workFolder() + "/slow\nenv DISPLAY=:1\naskpass-timeout 1\n", false);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256), SCARD_W_CANCELLED_BY_USER) << "too slow";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

        writeFile(workFolder() + "/flood", "#!/bin/sh\nhead -c 100000 /dev/zero | tr '\\\\0' a\n", 0700);
        configure("askpass " + workFolder() + "/flood\nenv DISPLAY=:1\n", false);
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256), SCARD_W_CANCELLED_BY_USER) << "too long an answer";
    });
}

TEST(CspContainers, TamperedContainerFileIsRefused)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        ASSERT_TRUE(createKeyContainer("keys", PROV_GOST_2012_256, "secret"));
        const std::string path = cspFolder() + "/keys/" + keyFiles()[0];
        // The MAC element fills the last 34 bytes (tag, length and 32 bytes of value), so index
        // size - 40 is the sixth byte before it.
        Bytes bytes = testsupport::readBytes(path);
        // The sealed key sits just before the MAC (a 32-byte OCTET STRING at the end here).
        bytes[bytes.size() - 40] ^= 0x01;
        testsupport::writeBytes(path, bytes);
        // The password is right, yet a damaged file gives the same error as a wrong password, so a
        // caller cannot tell the two apart.
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256, "secret"), SCARD_W_WRONG_CHV);
    });
}

TEST(CspContainers, SignsAReadyHashValue)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        ASSERT_TRUE(createKeyContainer("keys", PROV_GOST_2012_512, "secret"));
        // The container was made for 512-bit keys and is opened through the 256-bit provider type.
        // The signature below still has 128 bytes, two halves of 64, so the key decides the size.
        Context context("keys", PROV_GOST_2012_256, 0);
        ASSERT_TRUE(setPassword(context.handle, "secret"));
        const HCRYPTHASH hashed = hashOf(context.handle, CALG_GR3411_2012_512, testsupport::toBytes("text"));
        const Bytes value = hashValue(hashed);

        HCRYPTHASH ready = 0;
        ASSERT_TRUE(CryptCreateHash(context.handle, CALG_GR3411_2012_512, 0, 0, &ready));
        ASSERT_TRUE(CryptSetHashParam(ready, HP_OID, reinterpret_cast<const BYTE*>("1.2.643.7.1.1.2.3"), 0));
        // CryptSetHashParam takes no length, so the value must be as long as the algorithm's hash,
        // here 64 bytes.
        ASSERT_TRUE(CryptSetHashParam(ready, HP_HASHVAL, value.data(), 0));
        const Bytes signature = sign(ready, AT_KEYEXCHANGE);
        ASSERT_EQ(signature.size(), 128u);
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptGetUserKey(context.handle, AT_KEYEXCHANGE, &key));
        // Verified against the hash that was computed from the text, which shows that the value
        // set by hand was signed as if the text had been hashed.
        EXPECT_TRUE(CryptVerifySignatureA(hashed, signature.data(), 128, key, nullptr, 0));

        // A hash of the wrong size for the key is not signed.
        const HCRYPTHASH shortHash = hashOf(context.handle, CALG_GR3411_2012_256, testsupport::toBytes("text"));
        // A 32-byte hash meets a 512-bit key here: the signature comes back empty and the error
        // names the hash, not the password or the key.
        DWORD error = 0;
        EXPECT_TRUE(sign(shortHash, AT_KEYEXCHANGE, &error).empty());
        EXPECT_EQ(error, NTE_BAD_HASH);
        CryptDestroyHash(shortHash);
        CryptDestroyKey(key);
        CryptDestroyHash(ready);
        CryptDestroyHash(hashed);
    });
}

TEST(CspContainers, IncludedFileGivesTheProgramItsDisplay)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        ASSERT_TRUE(createKeyContainer("keys", PROV_GOST_2012_256, "secret"));
        const std::string program = workFolder() + "/display-askpass";
        // The program writes the display variables it was given to "seen" in its own folder, then
        // answers with the password.
        writeFile(program, "#!/bin/sh\necho \"$DISPLAY $XAUTHORITY\" > \"$(dirname \"$0\")/seen\"\necho secret\n", 0700);
        const std::string included = workFolder() + "/display.conf";
        writeFile(included, "env DISPLAY=:7\nenv XAUTHORITY=/x/auth\nenv LD_PRELOAD=/x/evil.so\n", 0600);
        configure("askpass " + program + "\ninclude " + included + "\n", false);
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256), 0u);
        std::ifstream seen(workFolder() + "/seen");
        std::string line;
        std::getline(seen, line);
        EXPECT_EQ(line, ":7 /x/auth");

        // An included file that others may write is not read: no display, no program.
        std::filesystem::remove(workFolder() + "/seen");
        ::chmod(included.c_str(), 0622);
        // The askpass line is in the main file and still holds. What is lost with the included
        // file is DISPLAY, so signing ends as it does without any display. "seen" was removed
        // beforehand, so its absence shows that the program did not start.
        EXPECT_EQ(signWith("keys", CALG_GR3411_2012_256), NTE_SILENT_CONTEXT);
        EXPECT_FALSE(std::filesystem::exists(workFolder() + "/seen"));
    });
}

// The prompt is in the language of the user's locale and names the container in UTF-8, also one whose
// name was made in Windows-1251.
TEST(CspContainers, PromptSpeaksTheLocaleAndNamesTheContainerInUtf8)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        // One byte per letter here, two in the UTF-8 form: 0xCA is U+041A, which becomes D0 9A.
        const std::string cp1251Name = "\xCA\xE0\xF1\xF1\xE0"; // Касса
        const std::string utf8Name = "\xD0\x9A\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0";
        ASSERT_TRUE(createKeyContainer(cp1251Name.c_str(), PROV_GOST_2012_256, "secret"));
        setAnswer("secret");
        const struct {
            const char* variable;
            const char* locale;
            std::string prompt;
        } cases[] = {
            {"LANG", "ru_RU.UTF-8", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB5"
                                    "\xD0\xB2\xD0\xBE\xD0\xB3\xD0\xBE \xD0\xBA\xD0\xBE\xD0\xBD\xD1\x82\xD0\xB5\xD0\xB9\xD0\xBD"
                                    "\xD0\xB5\xD1\x80\xD0\xB0 "},
            {"LANG", "en_GB.UTF-8", "Password for key container "},
            {"LC_MESSAGES", "ru_RU.UTF-8", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C "},
            {"LANG", "", "Password for key container "},
        };
        // LC_ALL outranks LC_MESSAGES, which outranks LANG, so all three are cleared first; a
        // value left from the previous row could otherwise hide the one under test.
        for (const auto& row : cases) {
            ::unsetenv("LANG");
            ::unsetenv("LC_MESSAGES");
            ::unsetenv("LC_ALL");
            ::setenv(row.variable, row.locale, 1);
            EXPECT_EQ(signWith(cp1251Name.c_str(), CALG_GR3411_2012_256), 0u) << row.locale;
            std::ifstream runs(workFolder() + "/runs");
            std::string line, last;
            // The newest run is the last line of the file, so earlier prompts are read past.
            while (std::getline(runs, line))
                last = line;
            EXPECT_EQ(last.rfind(row.prompt, 0), 0u) << row.variable << "=" << row.locale << ": " << last;
            const std::string named = "HDIMAGE\\" + utf8Name; // the program's echo may fold the leading "\\\\"
            // Compares the end of the line. The min keeps the start from wrapping below zero when
            // the line is shorter than the 18 bytes expected: a 5-byte line is compared whole and
            // fails with its text, where substr would otherwise throw.
            EXPECT_EQ(last.substr(last.size() - std::min(last.size(), named.size())), named) << last;
        }
    });
}
