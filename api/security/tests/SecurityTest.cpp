#include "api/security/Hmac.h"
#include "api/security/InstallationKeys.h"
#include "api/security/PathToken.h"
#include "api/security/Security.h"
#include "api/testing/ApiTestSupport.h"
#include "base/errors/CommandErrors.h"
#include "base/text/Hex.h"
#include "crypto/gost/Gost28147CTR.h"
#include "crypto/gost/Gost3411.h"

#include "base/system/Installation.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <filesystem>

namespace
{

using apitest::asTestUser;
using Bytes = std::vector<std::uint8_t>;

Bytes ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// RFC 4231, test cases 1, 2, 4 and 6 (a key longer than the block).
TEST(Hmac, Rfc4231Vectors)
{
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    };
    const Case cases[] = {
        {Bytes(20, 0x0B), ascii("Hi There"), "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
        {ascii("Jefe"), ascii("what do ya want for nothing?"),
         "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
        {conv::hex_to_bytes("0102030405060708090A0B0C0D0E0F10111213141516171819"), Bytes(50, 0xCD),
         "82558A389A443C0EA4CC819899F2083A85F0FAA3E578F8077A2E3FF46729665B"},
        {Bytes(131, 0xAA), ascii("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conv::bytes_to_hex(security::hmacSha256(c.key, c.data)), c.mac);
}

class Security : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

TEST_F(Security, TokenLengthsAndPrefixes)
{
    asTestUser([] {
        struct Case {
            std::size_t pathBytes;
            std::size_t bodyDigits;
            const char* prefix;
        };
        for (const Case& c : {Case{1, 6, "0001"}, Case{6, 16, "0006"}, Case{4095, 8194, "0FFF"}}) {
            const std::string token = security::encryptPath(std::string(c.pathBytes, '/'));
            EXPECT_EQ(token.size(), c.bodyDigits + security::PATH_TOKEN_MAC_DIGITS) << c.pathBytes;
            EXPECT_EQ(token.substr(0, 4), c.prefix);
            EXPECT_TRUE(std::all_of(token.begin(), token.end(),
                                    [](char d) { return std::isdigit(d) || (d >= 'A' && d <= 'F'); }));
        }
        EXPECT_EQ(security::encryptPath(""), "");
        try {
            security::encryptPath(std::string(4096, 'a'));
            ADD_FAILURE() << "a path of 4096 bytes was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "path too big");
        }
    });
}

TEST_F(Security, TokensRoundTripAndAreDeterministic)
{
    asTestUser([] {
        const std::string path = "/Users/клиент/keys/store.key";
        const std::string token = security::encryptPath(path);
        EXPECT_EQ(security::decryptPath(token), path);
        std::string lower = token;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(security::decryptPath(lower), path);
        EXPECT_EQ(security::encryptPath(path), token);

        // Counter mode: a shared beginning gives a shared beginning of the cipher text.
        const std::string longer = security::encryptPath("/Users/shared/one");
        const std::string shorter = security::encryptPath("/Users/shared/two");
        const std::size_t shared = std::string("/Users/shared/").size();
        EXPECT_EQ(longer.substr(4, 2 * shared), shorter.substr(4, 2 * shared));
        EXPECT_NE(longer.substr(4 + 2 * shared, 6), shorter.substr(4 + 2 * shared, 6));
    });
}

TEST_F(Security, MalformedTokensAreRefused)
{
    asTestUser([] {
        const auto withMac = [](const std::string& bodyHex) {
            return bodyHex + security::pathTokenMac(conv::hex_to_bytes(bodyHex));
        };
        EXPECT_THROW(security::decryptPath(""), InvalidParam);
        EXPECT_THROW(security::decryptPath("00"), InvalidParam);
        EXPECT_THROW(security::decryptPath(withMac("0000")), InvalidParam);           // length 0
        EXPECT_THROW(security::decryptPath(withMac("0005AABB")), InvalidParam);       // length beyond the bytes
        EXPECT_THROW(security::decryptPath("000" + security::pathTokenMac({})), std::invalid_argument); // odd
        EXPECT_THROW(security::decryptPath("00G1AA" + std::string(16, '0')), std::invalid_argument);

        // Bytes after the n enciphered ones are ignored (they are covered by the authenticator).
        const std::string token = security::encryptPath("/tmp/a");
        const std::string body = token.substr(0, token.size() - security::PATH_TOKEN_MAC_DIGITS);
        EXPECT_EQ(security::decryptPath(withMac(body + "ABCD")), "/tmp/a");
    });
}

TEST_F(Security, ForgedOrAlteredTokensAreRefused)
{
    asTestUser([] {
        const std::string path = "/Users/client/allowed.txt";
        const std::string token = security::encryptPath(path);
        const std::string body = token.substr(0, token.size() - security::PATH_TOKEN_MAC_DIGITS);

        // Counter mode is malleable: XOR the known plain text into the cipher text to aim at another path.
        const std::string target = "/Users/client/secrets.txt";
        Bytes forged = conv::hex_to_bytes(body);
        for (std::size_t i = 0; i < path.size(); ++i)
            forged[2 + i] ^= static_cast<std::uint8_t>(path[i] ^ target[i]);
        const std::string forgedBody = conv::bytes_to_hex(forged);
        EXPECT_THROW(security::decryptPath(forgedBody + token.substr(body.size())), InvalidParam);

        std::string flipped = token;
        flipped[token.size() - 1] = flipped[token.size() - 1] == '0' ? '1' : '0';
        EXPECT_THROW(security::decryptPath(flipped), InvalidParam);
        EXPECT_THROW(security::decryptPath(body), InvalidParam); // no authenticator at all
    });
}

TEST_F(Security, KeysAreTheInstallationsOwnAndStayPrivate)
{
    asTestUser([] {
        const std::string token = security::encryptPath("/x/y");
        const std::string keysPath = security::installationKeysPath();
        struct stat info {};
        ASSERT_EQ(::stat(keysPath.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, static_cast<off_t>(sizeof(security::InstallationKeys)));

        // Another installation (another key file) neither reads nor accepts this one's token.
        const std::string otherPath = apitest::home() + "/other.keys";
        const security::InstallationKeys mine = security::loadInstallationKeys(keysPath);
        const security::InstallationKeys other = security::loadInstallationKeys(otherPath);
        EXPECT_NE(mine.pathKey, other.pathKey);
        EXPECT_NE(mine.tokenMacKey, other.tokenMacKey);
        EXPECT_EQ(security::loadInstallationKeys(otherPath).tokenMacKey, other.tokenMacKey); // kept, not replaced

        // one that others may read is made private again, its keys kept
        ::chmod(otherPath.c_str(), 0640);
        EXPECT_EQ(security::loadInstallationKeys(otherPath).tokenMacKey, other.tokenMacKey);
        ASSERT_EQ(::stat(otherPath.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ::unlink(otherPath.c_str());
        // made keys are made under their lock and that of the file they encipher
        ::unlink((otherPath + ".lock").c_str());
        ::unlink((apitest::home() + "/other.lock").c_str());
    });
}

TEST_F(Security, PropertyFileCipherIsBoundToTheUserName)
{
    asTestUser([] {
        const Bytes data = ascii("ORVEX_SIGNER_ID=00FF\nqs_language=x\n");
        const Bytes cipher = security::encryptByUser(data);
        EXPECT_EQ(cipher.size(), data.size());
        EXPECT_NE(cipher, data);
        EXPECT_EQ(security::encryptByUser(cipher), data);
        EXPECT_TRUE(security::encryptByUser({}).empty());

        // The key is the GOST R 34.11-94 digest of the installation's prefix and the login name.
        const security::InstallationKeys& keys = security::installationKeys();
        const auto keyFor = [&](const std::string& user) {
            Bytes material(keys.userKeyPrefix.begin(), keys.userKeyPrefix.end());
            material.insert(material.end(), user.begin(), user.end());
            return gost3411Digest(material);
        };
        const Bytes sync(keys.userSync.begin(), keys.userSync.end());
        EXPECT_EQ(encrypt(data, sync, keyFor(testsupport::TEST_USER)), cipher);
        EXPECT_NE(encrypt(data, sync, keyFor("someoneelse")), cipher);
    });
}

// A key file that is present but damaged (empty, cut, too long, zeros) cannot encipher anything: it is
// moved aside together with the property file it enciphers, nothing deleted, new keys are made, and
// the core library's log says so.
TEST_F(Security, DamagedKeyFileIsMovedAsideWithThePropertyFileAndRenewed)
{
    struct Case {
        const char* what;
        Bytes content;
    };
    const Case cases[] = {
        {"empty", {}},
        {"cut", Bytes(40, 0x5A)},
        {"one byte too long", Bytes(sizeof(security::InstallationKeys) + 1, 0x5A)},
        {"zeros", Bytes(sizeof(security::InstallationKeys), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asTestUser([&] {
            const std::string keysPath = security::installationKeysPath();
            const std::string propertyPath = apitest::home() + "/.orvexsigner";
            const std::string logs = orvex_signer::installPath() + "/logs";
            std::filesystem::create_directories(logs);
            testsupport::writeBytes(keysPath, c.content);
            ::chmod(keysPath.c_str(), 0600);
            testsupport::writeText(propertyPath, "enciphered with the lost keys");
            ::chmod(propertyPath.c_str(), 0600);

            const security::InstallationKeys fresh = security::loadInstallationKeys(keysPath);
            EXPECT_EQ(testsupport::readBytes(keysPath),
                      Bytes(reinterpret_cast<const std::uint8_t*>(&fresh),
                            reinterpret_cast<const std::uint8_t*>(&fresh) + sizeof fresh));
            EXPECT_FALSE(std::filesystem::exists(propertyPath));

            const auto keptKeys = apitest::homeFilesStartingWith(".orvexsigner.keys.damaged-");
            const auto keptProperties = apitest::homeFilesStartingWith(".orvexsigner.damaged-");
            ASSERT_EQ(keptKeys.size(), 1u);
            ASSERT_EQ(keptProperties.size(), 1u);
            EXPECT_TRUE(std::regex_match(keptKeys[0], std::regex(R"(\.orvexsigner\.keys\.damaged-\d{8}-\d{6})")));
            EXPECT_EQ(testsupport::readBytes(apitest::home() + "/" + keptKeys[0]), c.content);
            EXPECT_EQ(testsupport::readBytes(apitest::home() + "/" + keptProperties[0]),
                      ascii("enciphered with the lost keys"));
            for (const auto& kept : {keptKeys[0], keptProperties[0]}) {
                struct stat info {};
                ASSERT_EQ(::stat((apitest::home() + "/" + kept).c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0600u) << kept;
            }
            const auto log = testsupport::readBytes(logs + "/core.log");
            const std::string text(log.begin(), log.end());
            EXPECT_NE(text.find("[error] security::installationKeys: the installation key file"), std::string::npos)
                << text;
            EXPECT_NE(text.find(keptKeys[0]), std::string::npos) << text;

            // the new keys stay: loading again changes nothing
            EXPECT_EQ(security::loadInstallationKeys(keysPath).pathKey, fresh.pathKey);
            EXPECT_EQ(apitest::homeFilesStartingWith(".orvexsigner.keys.damaged-").size(), 1u);
        });
    }
}

// A key file that cannot be read now is no proof of damage: it is refused and left exactly as it is.
TEST_F(Security, KeyFileThatCannotBeReadIsLeftAlone)
{
    asTestUser([&] {
        const std::string keysPath = security::installationKeysPath();
        testsupport::writeText(keysPath, "cut");
        ::chmod(keysPath.c_str(), 0200);
        EXPECT_THROW(security::loadInstallationKeys(keysPath), std::runtime_error);
        ::chmod(keysPath.c_str(), 0600);
        EXPECT_EQ(testsupport::readBytes(keysPath), ascii("cut"));
        EXPECT_TRUE(apitest::homeFilesStartingWith(".orvexsigner.keys.damaged-").empty());
    });
}

// The panel and the request process both read the key file: when several processes find it damaged at
// once, one moves it aside and makes new keys, and every one of them ends with those same keys.
TEST_F(Security, ProcessesFindingTheKeyFileDamagedAtOnceRenewItOnce)
{
    asTestUser([] {
        const std::string keysPath = security::installationKeysPath();
        testsupport::writeText(keysPath, "");
        ::chmod(keysPath.c_str(), 0600);
        constexpr int PROCESSES = 8;
        int pipes[PROCESSES][2];
        pid_t children[PROCESSES];
        for (int i = 0; i < PROCESSES; ++i) {
            ASSERT_EQ(::pipe(pipes[i]), 0);
            children[i] = ::fork();
            if (children[i] == 0) {
                const security::InstallationKeys keys = security::loadInstallationKeys(keysPath);
                const bool written = ::write(pipes[i][1], &keys, sizeof keys) == static_cast<ssize_t>(sizeof keys);
                ::_exit(written ? 0 : 1);
            }
            ::close(pipes[i][1]);
        }
        std::vector<Bytes> seen;
        for (int i = 0; i < PROCESSES; ++i) {
            Bytes keys(sizeof(security::InstallationKeys));
            EXPECT_EQ(::read(pipes[i][0], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
            ::close(pipes[i][0]);
            int status = -1;
            ::waitpid(children[i], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            seen.push_back(keys);
        }
        for (const Bytes& keys : seen)
            EXPECT_EQ(keys, testsupport::readBytes(keysPath));
        EXPECT_EQ(apitest::homeFilesStartingWith(".orvexsigner.keys.damaged-").size(), 1u);
    });
}

// A process that read the keys before another process renewed them uses the new keys from then on, so
// that the property file it writes can be read by the others.
TEST_F(Security, ARunningProcessTakesUpKeysRenewedByAnother)
{
    asTestUser([] {
        const Bytes plain = ascii("ORVEX_SIGNER_ID=00\n");
        const Bytes before = security::encryptByUser(plain);
        const std::string keysPath = security::installationKeysPath();
        const pid_t other = ::fork();
        if (other == 0) {
            ::truncate(keysPath.c_str(), 10);
            security::loadInstallationKeys(keysPath);
            ::_exit(0);
        }
        int status = -1;
        ::waitpid(other, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const Bytes after = security::encryptByUser(plain);
        EXPECT_NE(after, before);
        const Bytes renewed = testsupport::readBytes(keysPath);
        security::InstallationKeys keys{};
        ASSERT_EQ(renewed.size(), sizeof keys);
        std::memcpy(&keys, renewed.data(), sizeof keys);
        EXPECT_EQ(security::installationKeys().userKeyPrefix, keys.userKeyPrefix);
    });
}

} // namespace

namespace
{

// Run only under strace by the test below: loads (and so makes) the key file named by the environment.
TEST(KeysProbe, DISABLED_LoadKeysOfEnvironment)
{
    (void)security::loadInstallationKeys(std::getenv("ORVEX_PROBE_PATH"));
}

// New keys survive a power cut once they are in use: the folder is flushed after the key file is linked
// under its name, as strace records it; the temporary file it was written as is gone.
TEST_F(Security, NewKeysAreFlushedWithTheirFolder)
{
    asTestUser([] {
        const std::string keysPath = apitest::home() + "/flushed.keys";
        const std::string trace = apitest::home() + "/trace";
        ASSERT_EQ(testsupport::runProbeUnderStrace("KeysProbe.*",
                                                   "-y -o '" + trace + "' -e trace=link,linkat,fsync",
                                                   "ORVEX_PROBE_PATH='" + keysPath + "'"),
                  0);
        EXPECT_TRUE(testsupport::folderFlushedAfter(trace, "link", keysPath, apitest::home()));
        EXPECT_EQ(std::filesystem::file_size(keysPath), sizeof(security::InstallationKeys));
        EXPECT_TRUE(apitest::homeFilesStartingWith("flushed.keys.tmp-").empty());
        std::filesystem::remove(keysPath);
        std::filesystem::remove(keysPath + ".lock");
        std::filesystem::remove(apitest::home() + "/flushed.lock");
        std::filesystem::remove(trace);
    });
}

// A renewal killed between the link of the new keys and the removal of the file they were written as
// leaves a copy of the keys beside them: the next load removes it.
TEST_F(Security, ACopyOfTheKeysThatAKilledRenewalLeftGoesAtTheNextLoad)
{
    asTestUser([] {
        const std::string keysPath = apitest::home() + "/killed.keys";
        for (const std::string& name : apitest::homeFilesStartingWith("killed.keys"))
            std::filesystem::remove(apitest::home() + "/" + name);
        EXPECT_NE(testsupport::runProbeUnderStrace("KeysProbe.*",
                                                   "-o /dev/null -e trace=unlink -e inject=unlink:signal=KILL:when=1",
                                                   "ORVEX_PROBE_PATH='" + keysPath + "'"),
                  0);
        ASSERT_EQ(std::filesystem::file_size(keysPath), sizeof(security::InstallationKeys));
        ASSERT_EQ(apitest::homeFilesStartingWith("killed.keys.tmp-").size(), 1u);
        (void)security::loadInstallationKeys(keysPath);
        EXPECT_TRUE(apitest::homeFilesStartingWith("killed.keys.tmp-").empty());
        std::filesystem::remove(keysPath);
        std::filesystem::remove(keysPath + ".lock");
    });
}

} // namespace
