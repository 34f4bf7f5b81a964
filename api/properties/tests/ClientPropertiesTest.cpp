#include "api/properties/ClientProperties.h"
#include "api/properties/PropertyCache.h"
#include "api/properties/PropertyQuota.h"
#include "api/security/Security.h"
#include "api/testing/ApiTestSupport.h"
#include "base/errors/CommandErrors.h"
#include "base/fs/FileIOError.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/system/Random.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{

using apitest::asTestUser;

std::string propertyPath()
{
    return apitest::home() + "/.orvexsigner";
}

class ClientPropertiesTest : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

TEST_F(ClientPropertiesTest, KeysAreScopedToLowerCasedTrimmedRootAndHost)
{
    asTestUser([] {
        const ClientProperties scoped(propertyPath(), true, "  /Bank/Root ", " HTTPS://IB.Bank.Example\t");
        EXPECT_EQ(scoped.prepareKey("path"), "path@/bank/root@https://ib.bank.example");
        const ClientProperties plain(propertyPath(), true, "", "");
        EXPECT_EQ(plain.prepareKey("Key"), "Key");
        const ClientProperties hostOnly(propertyPath(), true, "", "h.example");
        EXPECT_EQ(hostOnly.prepareKey("k"), "k@h.example");

        scoped.set("path", "a=b=c");
        plain.set("Key", "v");
        EXPECT_EQ(scoped.get("path"), "a=b=c"); // the first "=" separates key and value
        EXPECT_EQ(plain.get("Key"), "v");
        EXPECT_THROW(plain.get("path"), ClientPropertyNotSet);
        EXPECT_EQ(client_prop::read(propertyPath(), true).size(), 2u);
    });
}

TEST_F(ClientPropertiesTest, MissingKeyIsCode502)
{
    asTestUser([] {
        try {
            ClientProperties(propertyPath(), true, "", "").get("absent");
            ADD_FAILURE() << "no error";
        } catch (const ClientPropertyNotSet& error) {
            EXPECT_EQ(error.code(), 502);
        }
    });
}

TEST_F(ClientPropertiesTest, FallbackFindsRelatedHostsOfTheSameSchemeOnly)
{
    asTestUser([] {
        const ClientProperties writer(propertyPath(), true, "", "");
        struct Case {
            const char* host;
            const char* storedHost;
            bool found;
        };
        const Case cases[] = {
            {"https://ib.bank.example", "host", true},                          // the word "host"
            {"https://ib.bank.example", "https://www.bank.example", true},      // sibling under bank.example
            {"https://ib.bank.example", "https://bank.example", true},          // one level up
            {"https://ib.bank.example", "https://x.ib.bank.example", true},     // one level down
            {"https://ib.bank.example", "https://ib.other.example", false},     // unrelated
            {"https://ib.bank.example", "http://www.bank.example", false},      // another scheme
            {"https://ib.bank.example", "http://ib.bank.example", false},
            {"https://ib.bank.example", "bank.example", false},                 // no scheme at all
            {"https://bank.example", "https://evil.example", false},            // a tail of one label
            {"https://bank.example", "https://example", false},
            {"https://bank.example", "https://x.example", false},
            {"https://localhost", "https://x.localhost", false},
            {"https://ib.bank.example:8443", "https://www.bank.example:8443", true},
            {"https://ib.bank.example:8443", "https://www.bank.example", false}, // another port
            {"https://10.0.0.1", "https://11.0.0.1", false},                    // addresses have no owners
            {"https://[::1]:8443", "https://[::2]:8443", false},
        };
        for (const Case& c : cases) {
            writer.write({{std::string("k@root@") + c.storedHost, "v"}});
            const ClientProperties reader(propertyPath(), true, "root", c.host);
            if (c.found)
                EXPECT_EQ(reader.get("k"), "v") << c.host << " " << c.storedHost;
            else
                EXPECT_THROW(reader.get("k"), ClientPropertyNotSet) << c.host << " " << c.storedHost;
            // The root must match.
            EXPECT_THROW(ClientProperties(propertyPath(), true, "other", c.host).get("k"), ClientPropertyNotSet);
        }
    });
}

TEST_F(ClientPropertiesTest, ChosenPathsServeTheirOwnSiteOnly)
{
    asTestUser([] {
        const std::string granted = "https://ib.bank.example";
        const ClientProperties owner(propertyPath(), true, "", granted);
        owner.set("folder", "/home/u/exchange");
        owner.set("folder" + std::string(isFileFlag), "false");
        owner.set("theme", "dark");
        // Sites the fallback would take as related, the word "host" among them: no chosen path, no flag.
        for (const char* other : {"https://www.bank.example", "https://bank.example", "https://x.ib.bank.example"}) {
            const ClientProperties sibling(propertyPath(), true, "", other);
            EXPECT_THROW(sibling.get("folder"), ClientPropertyNotSet) << other;
            EXPECT_THROW(sibling.get("folder" + std::string(isFileFlag)), ClientPropertyNotSet) << other;
            EXPECT_EQ(sibling.get("theme"), "dark") << other;
        }
        const ClientProperties writer(propertyPath(), true, "", "");
        auto entries = client_prop::read(propertyPath(), true);
        entries["doc@host"] = "/home/u/doc.dat";
        entries["doc_is_file@host"] = "true";
        writer.write(entries);
        EXPECT_THROW(owner.get("doc"), ClientPropertyNotSet);
        // The site's own values, exactly.
        EXPECT_EQ(owner.get("folder"), "/home/u/exchange");
        EXPECT_EQ(owner.getOwn("folder"), "/home/u/exchange");
        EXPECT_THROW(ClientProperties(propertyPath(), true, "", "https://www.bank.example").getOwn("theme"),
                     ClientPropertyNotSet);
    });
}

TEST_F(ClientPropertiesTest, FileIsEncipheredPrivateAndSorted)
{
    asTestUser([] {
        const ClientProperties store(propertyPath(), true, "", "");
        store.set("zeta", "last");
        store.set("alpha", "first");
        const auto bytes = testsupport::readBytes(propertyPath());
        const std::string plain = "alpha=first\nzeta=last\n";
        EXPECT_EQ(bytes.size(), plain.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("first"), std::string::npos);
        struct stat info {};
        ASSERT_EQ(::stat(propertyPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        const ClientProperties clearText(apitest::home() + "/plain.props", false, "", "");
        clearText.set("zeta", "last");
        clearText.set("alpha", "first");
        const auto text = testsupport::readBytes(apitest::home() + "/plain.props");
        EXPECT_EQ(std::string(text.begin(), text.end()), plain);
        ::unlink((apitest::home() + "/plain.props").c_str());
        ::unlink((apitest::home() + "/plain.props.lock").c_str());
    });
}

TEST_F(ClientPropertiesTest, ClearLeavesAnEmptyFile)
{
    asTestUser([] {
        const ClientProperties store(propertyPath(), true, "", "");
        store.set("a", "1");
        store.clear();
        EXPECT_THROW(store.get("a"), ClientPropertyNotSet);
        EXPECT_TRUE(testsupport::readBytes(propertyPath()).empty());
        EXPECT_THROW(ClientProperties("/nonexistent/dir/file", false, "", "").clear(), filesys::WriteFileError);
    });
}

TEST_F(ClientPropertiesTest, WriteFailureIsCode501)
{
    asTestUser([] {
        try {
            ClientProperties("/nonexistent/dir/file", false, "", "").set("a", "1");
            ADD_FAILURE() << "no error";
        } catch (const BasicException& error) {
            EXPECT_EQ(error.code(), 501);
        }
    });
}

// On a full disk the stored properties are still read, and a write says that the disk is full (with the
// write error's code); a write that fails for another reason keeps its own text.
TEST(ClientPropertiesOnAFullDisk, ReadsWorkAndWritesSayTheDiskIsFull)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    const testsupport::TempFolder mountPoint;
    const std::string diskFull = orvex_signer::localization().message("QS-008013");
    const auto onTheSmallDisk = [&] {
        const ClientProperties store(mountPoint / ".orvexsigner", false, "", "");
        store.set("a", "1");
        EXPECT_TRUE(testsupport::fillFileSystem(mountPoint.path(), 0));
        try {
            store.set("b", std::string(8192, 'x'));
            ADD_FAILURE() << "a write on the full disk succeeded";
        } catch (const BasicException& error) {
            EXPECT_EQ(error.code(), 501);
            EXPECT_EQ(error.what(), diskFull);
        }
        EXPECT_EQ(ClientProperties(mountPoint / ".orvexsigner", false, "", "").get("a"), "1");
        EXPECT_EQ(client_prop::read(mountPoint / ".orvexsigner", false).size(), 1u);
        return true;
    };
    EXPECT_EQ(testsupport::inSmallFileSystem(mountPoint.path(), 256, onTheSmallDisk), 0);
    try {
        ClientProperties("/nonexistent/dir/file", false, "", "").set("a", "1");
        ADD_FAILURE() << "no error";
    } catch (const BasicException& error) {
        EXPECT_NE(error.what(), diskFull);
    }
}

TEST_F(ClientPropertiesTest, TransferCopiesOnceAndNeverOverwrites)
{
    asTestUser([] {
        const std::string older = apitest::home() + "/.pElmo3";
        ClientProperties(older, true, "", "").write({{"kept", "old"}, {"new", "fromOld"}});
        const ClientProperties store(propertyPath(), true, "", "");
        store.set("kept", "mine");
        store.transfer(older, true);
        EXPECT_EQ(store.get("kept"), "mine");
        EXPECT_EQ(store.get("new"), "fromOld");
        EXPECT_EQ(store.get("transfer" + older), "true");

        ClientProperties(older, true, "", "").write({{"later", "x"}});
        store.transfer(older, true);
        EXPECT_THROW(store.get("later"), ClientPropertyNotSet);
    });
}

// Two processes setting different keys at the same time lose none of them.
TEST_F(ClientPropertiesTest, ConcurrentWritersInTwoProcessesLoseNothing)
{
    asTestUser([] {
        constexpr int PER_PROCESS = 60;
        const auto writeKeys = [](const char* prefix) {
            const ClientProperties store(propertyPath(), true, "", "");
            for (int i = 0; i < PER_PROCESS; ++i)
                store.set(prefix + std::to_string(i), "value" + std::to_string(i));
        };
        const pid_t child = ::fork();
        if (child == 0) {
            writeKeys("child");
            ::_exit(0);
        }
        writeKeys("parent");
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const auto entries = client_prop::read(propertyPath(), true);
        EXPECT_EQ(entries.size(), 2u * PER_PROCESS);
        for (int i = 0; i < PER_PROCESS; ++i) {
            EXPECT_EQ(entries.count("child" + std::to_string(i)), 1u) << i;
            EXPECT_EQ(entries.count("parent" + std::to_string(i)), 1u) << i;
        }
    });
}

TEST_F(ClientPropertiesTest, UnreadableFilesReadAsEmpty)
{
    asTestUser([] {
        // A file enciphered under other keys deciphers to no text: it counts as empty, and a transfer
        // from it copies nothing.
        const std::string foreign = apitest::home() + "/.pElmo3";
        testsupport::Bytes noise;
        for (int i = 0; i < 4096; ++i)
            noise.push_back(static_cast<std::uint8_t>((i * 7919 + 13) ^ (i >> 3)));
        testsupport::writeBytes(foreign, noise);
        EXPECT_TRUE(client_prop::read(foreign, true).empty());
        const ClientProperties store(propertyPath(), true, "", "");
        store.transfer(foreign, true);
        EXPECT_TRUE(client_prop::read(propertyPath(), true).empty()); // nothing to copy, nothing written

        EXPECT_TRUE(client_prop::read(apitest::home() + "/none", true).empty());
        EXPECT_TRUE(client_prop::read(apitest::home(), false).empty()); // a folder
    });
}

} // namespace

// A key or value that holds the file's delimiters would end its line early and let the rest become
// an entry of its own: refused on every writer path, and skipped when such a line is read.
TEST_F(ClientPropertiesTest, DelimitersInKeysAndValuesAreRefused)
{
    asTestUser([] {
        const ClientProperties plain(propertyPath(), false, "", "");
        plain.set("kept", "1");
        const std::string hostileKeys[] = {"~\nqs_commands",         "a=b", "cr\r",
                                           std::string("nul\0x", 5), "\n",  "="};
        for (const auto& key : hostileKeys) {
            EXPECT_THROW(plain.set(key, "v"), InvalidParam) << key;
            EXPECT_THROW(plain.write({{"kept", "1"}, {key, "v"}}), InvalidParam) << key;
        }
        const std::string hostileValues[] = {"x\nqs_port_autoselect=false", std::string("a\0b", 3)};
        for (const auto& value : hostileValues)
            EXPECT_THROW(plain.set("k", value), InvalidParam);
        // a page's host is part of the stored key
        EXPECT_THROW(ClientProperties(propertyPath(), false, "", "https://x\ny").set("k", "v"), InvalidParam);
        EXPECT_EQ(client_prop::read(propertyPath(), false),
                  (std::map<std::string, std::string>{{"kept", "1"}}));

        // a file written by something else: lines whose key could not have been stored are skipped
        testsupport::writeText(propertyPath(), "a=1\nb\r=2\nno separator\nc=3=4\n");
        EXPECT_EQ(client_prop::read(propertyPath(), false),
                  (std::map<std::string, std::string>{{"a", "1"}, {"c", "3=4"}}));
    });
}

// Every access used to read and decipher the whole shared file; now an unchanged file is not read
// again, while any change (another process's, rewritten in place with the same size within the same
// clock tick included) is seen at the next access.
TEST_F(ClientPropertiesTest, AnUnchangedFileIsNotReadAgainAndEveryChangeIsSeen)
{
    asTestUser([] {
        const ClientProperties store(propertyPath(), false, "", "");
        store.set("a", "1");
        const auto loads = client_prop::fileLoads();
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(store.get("a"), "1");
        EXPECT_EQ(client_prop::fileLoads(), loads);

        for (const char* value : {"2", "3", "4"}) {
            testsupport::writeText(propertyPath(), std::string("a=") + value + "\n"); // in place, same size
            EXPECT_EQ(store.get("a"), value);
        }
        const pid_t other = ::fork();
        if (other == 0) {
            ClientProperties(propertyPath(), false, "", "").set("a", "5");
            ::_exit(0);
        }
        int status = -1;
        ::waitpid(other, &status, 0);
        EXPECT_EQ(store.get("a"), "5");
    });
}

// What an origin may store: values and keys within their limits, all of it within its quota (global
// keys it wrote counted as its own), and never growing the shared file beyond its ceiling. A write
// that shrinks what is already over a limit passes.
template <typename Write> bool refused(const Write& write)
{
    try {
        write();
    } catch (const BasicException& error) {
        return error.code() == 501;
    }
    return false;
}

// The entries after a page of the writer's origin stored the key (BasicException 501 when refused).
client_prop::Entries stored(const client_prop::Entries& entries, const std::string& key, const std::string& text,
                            const std::string& writer)
{
    client_prop::Entries after = entries;
    after[key] = text;
    client_prop::recordOwner(after, writer, key);
    client_prop::checkPageWrite(entries, after, writer, key);
    return after;
}

TEST(PropertyQuota, LimitsOfOneOrigin)
{
    using client_prop::Entries;
    const std::string origin = "https://bank.example";
    const std::string value(1000, 'v');

    Entries file{{"ORVEX_SIGNER_ID", "00"}};
    EXPECT_TRUE(refused([&] { stored(file, "k", std::string(client_prop::MAX_VALUE_SIZE + 1, 'v'), origin); }));
    EXPECT_TRUE(refused([&] { stored(file, std::string(client_prop::MAX_KEY_SIZE + 1, 'k'), "v", origin); }));
    EXPECT_FALSE(refused([&] { stored(file, "k", std::string(client_prop::MAX_VALUE_SIZE, 'v'), origin); }));

    // scoped keys name their origin; global ones are charged through the owners' list
    int i = 0;
    while (!refused([&] { file = stored(file, "g" + std::to_string(i), value, origin); }))
        file = stored(file, "s" + std::to_string(i++) + "@/ib@" + origin, value, origin);
    EXPECT_GT(i, 10);
    EXPECT_LE(client_prop::usage(file, origin), client_prop::SITE_QUOTA);
    EXPECT_GT(client_prop::usage(file, origin), client_prop::SITE_QUOTA - 3 * value.size());
    EXPECT_LE(client_prop::textSize(file), client_prop::SITE_QUOTA + 100);
    // shrinking passes; another origin has a quota of its own; the system's own entries count for no one
    EXPECT_FALSE(refused([&] { stored(file, "g0", "", origin); }));
    EXPECT_FALSE(refused([&] { stored(file, "x@https://other.example", value, "https://other.example"); }));
    EXPECT_EQ(client_prop::usage(file, "https://other.example"), 0u);
    EXPECT_EQ(client_prop::usage(file, "https://bank.example.evil"), 0u);
    // a global key another origin writes is charged to that origin from then on
    const Entries taken = stored(file, "g0", "x", "https://other.example");
    EXPECT_LT(client_prop::usage(taken, origin), client_prop::usage(file, origin));

    // many origins together stop at the shared ceiling
    Entries shared;
    bool full = false;
    for (int o = 0; o < 200 && !full; ++o)
        for (int k = 0; k < 4 && !full; ++k) {
            const std::string writer = "https://o" + std::to_string(o) + ".example";
            const std::string key = "k" + std::to_string(k) + "@" + writer;
            full = refused([&] { shared = stored(shared, key, std::string(15000, 'v'), writer); });
        }
    EXPECT_TRUE(full);
    EXPECT_LE(client_prop::textSize(shared), client_prop::MAX_SHARED_SIZE);
    EXPECT_GT(client_prop::textSize(shared), client_prop::MAX_SHARED_SIZE - 16000);
}

// One page framing subdomain after subdomain (s1..s72.evil.example stored 64 KiB each and filled the
// file for every site): all the origins of one registrable domain share one quota, by the public suffix
// list's own data: a name under a multi-label suffix is one site with its subdomains, names under a
// hosting provider's suffix are sites of their own.
TEST(PropertyQuota, TheOriginsOfOneSiteShareOneQuota)
{
    using client_prop::Entries;
    const std::string value(15000, 'v');
    Entries file;
    int refusedWrites = 0;
    for (int i = 1; i <= 72; ++i) {
        const std::string origin = "https://s" + std::to_string(i) + ".evil.example";
        // scoped keys and global ones alike
        if (refused([&] { file = stored(file, "k@/r@" + origin, value, origin); }))
            ++refusedWrites;
        if (refused([&] { file = stored(file, "g" + std::to_string(i), value, origin); }))
            ++refusedWrites;
    }
    EXPECT_GE(refusedWrites, 130);
    EXPECT_LE(client_prop::textSize(file), client_prop::SITE_QUOTA);
    EXPECT_LE(client_prop::usage(file, "https://evil.example"), client_prop::SITE_QUOTA);
    EXPECT_EQ(client_prop::usage(file, "https://evil.example"), client_prop::usage(file, "http://s99.evil.example:81"));
    EXPECT_FALSE(refused([&] { file = stored(file, "k@/ib@https://ib.bank.example", value, "https://ib.bank.example"); }));

    struct Pair {
        const char* first;
        const char* second;
        bool oneSite;
    };
    const Pair pairs[] = {
        {"https://example.co.uk", "https://a.example.co.uk", true},
        {"https://x.y.example.co.uk", "http://example.co.uk:8443", true},
        {"https://example.co.uk", "https://other.co.uk", false},
        {"https://a.github.io", "https://b.github.io", false},
        {"https://a.github.io", "https://x.a.github.io", true},
        {"https://bank.example.", "https://ib.bank.example", true},
        {"https://127.0.0.1:1111", "https://10.0.0.1:1111", false},
        {"https://[::1]:1111", "https://[::2]:1111", false},
        {"https://bank.example", "https://bank.example.evil", false},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(std::string(pair.first) + " " + pair.second);
        Entries one = stored({}, std::string("k@/r@") + pair.first, value, pair.first);
        one = stored(one, "global", value, pair.first);
        const std::size_t own = client_prop::usage(one, pair.first);
        EXPECT_GT(own, 2 * value.size());
        EXPECT_EQ(client_prop::usage(one, pair.second), pair.oneSite ? own : 0u);
    }
}

// A file left over the ceiling by an earlier version (one origin's huge values, or a flood of small
// entries of one origin) is repaired when it is first read: what no page may store any more goes,
// everything else stays, and the whole old file is kept beside it.
TEST_F(ClientPropertiesTest, OversizedFileFromAnEarlierVersionIsRepairedOnFirstRead)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> flood;
    };
    std::map<std::string, std::string> hugeValues, manyEntries, hugeRoot;
    for (int i = 0; i < 3; ++i)
        hugeValues["big" + std::to_string(i)] = std::string(2 << 20, 'x');
    for (int i = 0; i < 6000; ++i)
        manyEntries["k" + std::to_string(i) + "@/r@https://flood.example"] = std::string(900, 'y');
    hugeRoot["transfer/home/u/.pElmo3@" + std::string(5 << 20, 'r') + "@https://flood.example"] = "true";
    const Case cases[] = {{"huge values", hugeValues}, {"many entries of one origin", manyEntries}, {"a huge root", hugeRoot}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asTestUser([&] {
            std::map<std::string, std::string> kept{{"ORVEX_SIGNER_ID", "ABCD"},
                                                    {"qs_language", "{\\\"qs_language\\\":\\\"en\\\"}"},
                                                    {"path@/ib@https://ib.bank.example", "/home/u/docs"},
                                                    {"path_is_file@/ib@https://ib.bank.example", "false"},
                                                    {"small@/r@https://flood.example", "1"}};
            if (std::string(c.what) == "many entries of one origin")
                kept.erase("small@/r@https://flood.example"); // that origin is over its quota: all of it goes
            auto old = kept;
            old.insert(c.flood.begin(), c.flood.end());
            // written as earlier versions did: no limit short of 100 MiB
            ClientProperties(propertyPath(), true, "", "").write(old);
            const auto oldSize = std::filesystem::file_size(propertyPath());
            ASSERT_GT(oldSize, client_prop::MAX_SHARED_SIZE);

            const ClientProperties bank(propertyPath(), true, "/ib", "https://ib.bank.example", "https://ib.bank.example");
            // a page's session without origin or root stores unscoped keys, but never the owners' list
            EXPECT_THROW(ClientProperties(propertyPath(), true, "", "", "").set(client_prop::OWNERS_KEY, "{}"),
                         InvalidParam);
            EXPECT_EQ(bank.get("path"), "/home/u/docs");
            EXPECT_LE(std::filesystem::file_size(propertyPath()), 4096u);
            EXPECT_EQ(client_prop::read(propertyPath(), true), kept);
            const auto aside = apitest::homeFilesStartingWith(".orvexsigner.oversized-");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(std::filesystem::file_size(apitest::home() + "/" + aside[0]), oldSize);
            bank.set("more", "1"); // the bank stores again
            EXPECT_EQ(bank.get("more"), "1");
        });
    }
}

namespace
{

// Run only under strace by the tests below: sets one key of the property file in a new process and
// writes the outcome ("done", or the error's code) to the file named by the environment.
TEST(PropertyWriteProbe, DISABLED_SetOneKey)
{
    std::string outcome = "done";
    try {
        ClientProperties(propertyPath(), true, "", "").set("one", "new");
    } catch (const BasicException& error) {
        outcome = std::to_string(error.code());
    } catch (const std::exception& error) {
        outcome = error.what();
    }
    testsupport::writeText(std::getenv("ORVEX_PROBE_RESULT"), outcome);
}

// Sets one key in a new process run under strace with the options; its outcome ("" when it wrote none,
// as when it was killed).
std::string setOneKeyUnderStrace(const std::string& straceOptions)
{
    return apitest::probeOutcome("PropertyWriteProbe.*", "-o /dev/null " + straceOptions);
}

std::map<std::string, std::string> twentyProperties()
{
    std::map<std::string, std::string> entries;
    for (int i = 0; i < 20; ++i)
        entries["key" + std::to_string(i) + "@/ib@https://ib.bank.example"] = "value " + std::to_string(i);
    return entries;
}

// A write never replaces a file it could not read: one fault in the writing process's open or read of
// the file (injected by strace into its real calls) fails the write with 501 and leaves the file byte
// for byte as it was, with no temporary file beside it; the next write without a fault keeps every entry.
TEST_F(ClientPropertiesTest, AFileThatCouldNotBeReadIsNeverWrittenOver)
{
    struct Case {
        const char* what;
        const char* injection;
    };
    const Case cases[] = {
        {"EIO on the read", "read:error=EIO:when=1"},
        {"a read that ends early", "read:retval=0:when=1"},
        {"EMFILE on the open", "openat:error=EMFILE:when=1"},
        {"EACCES on the open", "openat:error=EACCES:when=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asTestUser([&] {
            const ClientProperties store(propertyPath(), true, "", "");
            store.write(twentyProperties());
            const testsupport::Bytes before = testsupport::readBytes(propertyPath());

            EXPECT_EQ(setOneKeyUnderStrace("-P '" + propertyPath() + "' -e inject=" + c.injection), "501");
            EXPECT_EQ(testsupport::readBytes(propertyPath()), before);
            EXPECT_TRUE(apitest::homeFilesStartingWith(".orvexsigner.tmp-").empty());

            EXPECT_EQ(setOneKeyUnderStrace(""), "done");
            auto expected = twentyProperties();
            expected["one"] = "new";
            EXPECT_EQ(client_prop::read(propertyPath(), true), expected);
        });
    }
}

// The core library's log as it stands.
std::string coreLog()
{
    const std::string path = orvex_signer::installPath() + "/logs/core.log";
    if (!std::filesystem::exists(path))
        return {};
    const auto bytes = testsupport::readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A file read whole that no key of this installation deciphers (a lost sector in its middle, another
// installation's file, noise) can never be read again: it reads as empty, the first write keeps it aside
// byte for byte and says so in the core library's log, and the store starts over with that write's
// entry. Later writes keep nothing more aside.
TEST_F(ClientPropertiesTest, AFileThatDoesNotDecipherIsKeptAsideAndTheStoreStartsEmpty)
{
    struct Case {
        const char* what;
        std::function<testsupport::Bytes(testsupport::Bytes)> damage;
    };
    const Case cases[] = {
        {"512 bytes zeroed in the middle",
         [](testsupport::Bytes bytes) {
             std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 - 256),
                       bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 + 256), 0);
             return bytes;
         }},
        {"another installation's file",
         [](const testsupport::Bytes&) {
             std::string text;
             for (const auto& [key, value] : twentyProperties())
                 text += key + "=" + value + "\n";
             security::InstallationKeys other{};
             const auto random = qs::getRandomBytes(sizeof other);
             std::memcpy(&other, random.data(), sizeof other);
             return security::encryptByUser(testsupport::Bytes(text.begin(), text.end()), other);
         }},
        {"noise",
         [](const testsupport::Bytes&) {
             testsupport::Bytes noise;
             for (int i = 0; i < 824; ++i)
                 noise.push_back(static_cast<std::uint8_t>((i * 7919 + 13) ^ (i >> 3)));
             return noise;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asTestUser([&] {
            std::filesystem::create_directories(orvex_signer::installPath() + "/logs");
            const ClientProperties store(propertyPath(), true, "", "");
            store.write(twentyProperties());
            const testsupport::Bytes damaged = c.damage(testsupport::readBytes(propertyPath()));
            testsupport::writeBytes(propertyPath(), damaged);
            ::chmod(propertyPath().c_str(), 0600);

            EXPECT_THROW(store.get("key1@/ib@https://ib.bank.example"), ClientPropertyNotSet);
            store.set("one", "new");
            EXPECT_EQ(client_prop::read(propertyPath(), true), (std::map<std::string, std::string>{{"one", "new"}}));
            const auto kept = apitest::homeFilesStartingWith(".orvexsigner.undecipherable-");
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(testsupport::readBytes(apitest::home() + "/" + kept[0]), damaged);
            EXPECT_NE(coreLog().find("[error] client_prop: the property file \"" + propertyPath() + "\" (" +
                                     std::to_string(damaged.size()) + " bytes) could not be deciphered"),
                      std::string::npos)
                << coreLog();

            store.update("two", [](const auto&) { return std::string("2"); });
            ClientProperties(apitest::home() + "/.pElmo3", true, "", "").write({{"a", "b"}});
            store.transfer(apitest::home() + "/.pElmo3", true);
            EXPECT_EQ(client_prop::read(propertyPath(), true).size(), 4u);
            EXPECT_EQ(apitest::homeFilesStartingWith(".orvexsigner.undecipherable-").size(), 1u);
        });
    }
}

// With its keys file gone (moved away or deleted), the property file can be read by no key: the next
// process to need the keys moves it aside whole before it makes new ones, and putting the old keys back
// makes the kept file readable again. A process that read the old keys takes up the new ones, even when
// the new key file got the old one's inode number.
TEST_F(ClientPropertiesTest, AFileWhoseKeysAreMissingIsMovedAsideNotOverwritten)
{
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "keys deleted" : "keys moved away");
        asTestUser([&] {
            ClientProperties(propertyPath(), true, "", "").write(twentyProperties());
            const testsupport::Bytes before = testsupport::readBytes(propertyPath());
            const std::string keysPath = propertyPath() + ".keys";
            const std::string away = apitest::home() + "/keys-away";
            const testsupport::Bytes oldKeys = testsupport::readBytes(keysPath);
            ASSERT_EQ(deleted ? ::unlink(keysPath.c_str()) : ::rename(keysPath.c_str(), away.c_str()), 0);

            EXPECT_EQ(setOneKeyUnderStrace(""), "done");
            const auto kept = apitest::homeFilesStartingWith(".orvexsigner.keysmissing-");
            ASSERT_EQ(kept.size(), 1u);
            const std::string keptPath = apitest::home() + "/" + kept[0];
            EXPECT_EQ(testsupport::readBytes(keptPath), before);
            EXPECT_NE(testsupport::readBytes(keysPath), oldKeys);
            EXPECT_EQ(client_prop::read(propertyPath(), true), (std::map<std::string, std::string>{{"one", "new"}}));

            if (deleted) {
                testsupport::writeBytes(away, oldKeys);
                ::chmod(away.c_str(), 0600);
            }
            ASSERT_EQ(::rename(away.c_str(), keysPath.c_str()), 0);
            EXPECT_EQ(client_prop::read(keptPath, true), twentyProperties());
        });
    }
}

// A write killed before its rename (SIGKILL on entry to the flush of its temporary file, as strace
// delivers it) leaves the old file whole; the next write removes the temporary file it left.
TEST_F(ClientPropertiesTest, TheNextWriteRemovesTheTemporaryFileOfAKilledWrite)
{
    asTestUser([] {
        const ClientProperties store(propertyPath(), true, "", "");
        store.write(twentyProperties());
        const testsupport::Bytes before = testsupport::readBytes(propertyPath());
        EXPECT_EQ(setOneKeyUnderStrace("-e inject=fsync:signal=KILL:when=1"), "");
        EXPECT_EQ(testsupport::readBytes(propertyPath()), before);
        ASSERT_EQ(apitest::homeFilesStartingWith(".orvexsigner.tmp-").size(), 1u);

        store.set("after", "1");
        EXPECT_TRUE(apitest::homeFilesStartingWith(".orvexsigner.tmp-").empty());
        EXPECT_EQ(client_prop::read(propertyPath(), true).size(), 21u);
    });
}

// Run only as a new process by the tests below: the entries of the property file as a process started
// afterwards finds them ("<count> <value of one>"), written to the file named by the environment.
TEST(PropertyReadProbe, DISABLED_ReadAll)
{
    const auto entries = client_prop::read(propertyPath(), true);
    const auto one = entries.find("one");
    testsupport::writeText(std::getenv("ORVEX_PROBE_RESULT"),
                           std::to_string(entries.size()) + " " + (one == entries.end() ? "-" : one->second));
}

// Run only as a new process by the tests below: reads the keys, then loses its key file (deleted while
// it runs) and sets one key; the outcome as PropertyWriteProbe's.
TEST(KeysGoneWriteProbe, DISABLED_SetOneKey)
{
    std::string outcome = "done";
    try {
        (void)client_prop::read(propertyPath(), true);
        ::unlink((propertyPath() + ".keys").c_str());
        ClientProperties(propertyPath(), true, "", "").set("one", "new");
    } catch (const BasicException& error) {
        outcome = std::to_string(error.code());
    }
    testsupport::writeText(std::getenv("ORVEX_PROBE_RESULT"), outcome);
}

// What a process started now finds in the property file (see PropertyReadProbe).
std::string readInANewProcess()
{
    return apitest::probeOutcome("PropertyReadProbe.*", "-o /dev/null");
}

// A property written while the key file is missing (deleted while the process runs) is there after the
// next start: the writing process puts back the keys it enciphered with, and says so in the log.
TEST_F(ClientPropertiesTest, AWriteWhileTheKeyFileIsMissingSurvivesTheNextStart)
{
    asTestUser([] {
        std::filesystem::create_directories(orvex_signer::installPath() + "/logs");
        const ClientProperties store(propertyPath(), true, "", "");
        store.write(twentyProperties());
        const std::string keysPath = propertyPath() + ".keys";
        const testsupport::Bytes keys = testsupport::readBytes(keysPath);
        ASSERT_EQ(::unlink(keysPath.c_str()), 0);

        store.set("one", "new");
        EXPECT_EQ(testsupport::readBytes(keysPath), keys);
        struct stat info {};
        ASSERT_EQ(::stat(keysPath.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(readInANewProcess(), "21 new");
        EXPECT_TRUE(apitest::homeFilesStartingWith(".orvexsigner.keysmissing-").empty());
        EXPECT_NE(coreLog().find("was missing while a property was written; the keys in use were put back"),
                  std::string::npos)
            << coreLog();
    });
}

// A key file that other accounts may read (restored with a loose mode) is made private again and kept:
// a new process writes and reads every entry with the same keys.
TEST_F(ClientPropertiesTest, AKeyFileOthersMayReadIsMadePrivateNotFatal)
{
    for (const mode_t mode : {0640, 0604, 0660}) {
        SCOPED_TRACE(mode);
        asTestUser([&] {
            ClientProperties(propertyPath(), true, "", "").write(twentyProperties());
            const std::string keysPath = propertyPath() + ".keys";
            const testsupport::Bytes keys = testsupport::readBytes(keysPath);
            ASSERT_EQ(::chmod(keysPath.c_str(), mode), 0);

            EXPECT_EQ(setOneKeyUnderStrace(""), "done");
            struct stat info {};
            ASSERT_EQ(::stat(keysPath.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            EXPECT_EQ(testsupport::readBytes(keysPath), keys);
            EXPECT_EQ(readInANewProcess(), "21 new");
        });
    }
}

// Starts the probe of this binary as a new process with the environment; under strace with the options
// when they are given. Its process id (strace's when under strace).
pid_t startProbe(const std::string& probe, const std::string& resultPath, const std::vector<std::string>& strace)
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    std::vector<std::string> arguments = strace;
    arguments.insert(arguments.end(), {self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + probe});
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("ORVEX_PROBE_RESULT", resultPath.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

// Waits (at most a minute) until the predicate holds; false when it never did.
bool waitUntil(const std::function<bool()>& holds)
{
    for (int tick = 0; tick < 6000; ++tick) {
        if (holds())
            return true;
        ::usleep(10000);
    }
    return false;
}

// The request process, holding the keys of a key file that went missing, writes a property while
// another process (the panel at its start) finds the key file missing and renews it. The writer is
// stopped at its first flush; the renewing process runs as far as it can (to its end, or until it waits
// for a lock); then the writer goes on. Whatever the order, what the writer was told is stored is read
// by a process started afterwards, with every entry before it.
TEST_F(ClientPropertiesTest, AKeyRenewalNeverStrandsAWriteEncipheredWithTheOldKeys)
{
    asTestUser([] {
        ClientProperties(propertyPath(), true, "", "").write(twentyProperties());
        const std::string trace = apitest::home() + "/trace";
        const std::string writerResult = apitest::home() + "/probe-writer";
        const std::string renewerResult = apitest::home() + "/probe-renewer";
        const pid_t strace = startProbe("KeysGoneWriteProbe.*", writerResult,
                                        {"strace", "-f", "-qq", "-o", trace, "-e", "trace=fsync", "-e",
                                         "inject=fsync:signal=STOP:when=1"});
        ASSERT_GT(strace, 0);
        pid_t writer = -1;
        ASSERT_TRUE(waitUntil([&] {
            const std::string lines = testsupport::readText(trace);
            const auto stopped = lines.find(" --- stopped by SIGSTOP ---");
            if (stopped == std::string::npos)
                return false;
            writer = std::stoi(lines.substr(lines.rfind('\n', stopped) + 1));
            return true;
        })) << testsupport::readText(trace);

        const pid_t renewer = startProbe("PropertyReadProbe.*", renewerResult, {});
        ASSERT_GT(renewer, 0);
        int renewerStatus = -1;
        bool renewerEnded = false;
        ASSERT_TRUE(waitUntil([&] {
            if (::waitpid(renewer, &renewerStatus, WNOHANG) == renewer)
                return renewerEnded = true;
            return testsupport::readText("/proc/" + std::to_string(renewer) + "/syscall")
                .starts_with(std::to_string(SYS_flock) + " ");
        }));
        ASSERT_EQ(::kill(writer, SIGCONT), 0);
        int status = -1;
        ASSERT_EQ(::waitpid(strace, &status, 0), strace);
        if (!renewerEnded) {
            ASSERT_EQ(::waitpid(renewer, &renewerStatus, 0), renewer);
        }
        EXPECT_EQ(testsupport::readText(writerResult), "done");
        EXPECT_EQ(readInANewProcess(), "21 new");
        for (const std::string& path : {trace, writerResult, renewerResult})
            std::filesystem::remove(path);
    });
}

} // namespace
