/*
 * Runs NginxConf against real files: a test writes a configuration into a temporary folder,
 * constructs NginxConf on its path, applies a level index and compares both the returned code and
 * the bytes left on disk. Indexes 0, 1 and 2 select error, info and debug. Two parameterised
 * suites cover which texts are rewritten and which are refused; the single tests cover file mode,
 * waiting for a missing file, a read-only folder and nginx's own verdict. The chosen level is
 * static, so the test that sets it ends by setting it to 0.
 */
#include "panel/src/NginxConf.h"
#include "base/fs/tests/TestSupport.h"
#include "vaviravozor/front/ServerConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using testsupport::TempFolder;

// Takes the raw bytes as they are, so a comparison also notices carriage returns and a missing
// final newline.
std::string readText(const std::string& path)
{
    const auto bytes = testsupport::readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// One row of the suite. Rows that expect UNCHANGED or FAILED repeat the content as the expected
// text, since the file must stay as it was.
struct ApplyCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // characters gtest accepts there.
    const char* name;
    std::string content;
    std::uint8_t level;
    std::uint8_t result;
    std::string expected; // the file afterwards
};

class NginxConfApply : public ::testing::TestWithParam<ApplyCase>
{
};

// Comparing the whole file, not just the level word, shows that the text before and after it
// survives.
TEST_P(NginxConfApply, WritesOnlyTheLevelWord)
{
    const ApplyCase& c = GetParam();
    const TempFolder folder;
    const std::string path = folder / "nginx.conf";
    testsupport::writeText(path, c.content);
    NginxConf conf(path);
    EXPECT_EQ(conf.applyLoglevelChanges(c.level), c.result);
    EXPECT_EQ(readText(path), c.expected);
}

// HEAD ends with a line end and TAIL begins with one, so a directive placed between them gets its
// own line. HEAD + TAIL alone gives a file without any error_log.
const std::string HEAD = "load_module modules/m.so;\nworker_processes 2;\n";
const std::string TAIL = "\nevents {\n    worker_connections 512;\n}\n";

// The replacements cover a longer word (info to debug, 4 to 5 letters), a shorter one (error to
// info) and one of equal length, so text after the level has to move correctly both ways. With
// three levels, 3 is the first index out of range and 255 the largest a uint8_t holds.
INSTANTIATE_TEST_SUITE_P(
    Levels, NginxConfApply,
    ::testing::Values(ApplyCase{"SameLevelIsNotWritten", HEAD + "error_log logs/error.log info;" + TAIL, 1,
                                NginxConf::UNCHANGED, HEAD + "error_log logs/error.log info;" + TAIL},
                      ApplyCase{"DebugReplacesInfo", HEAD + "error_log logs/error.log info;" + TAIL, 2,
                                NginxConf::WRITTEN, HEAD + "error_log logs/error.log debug;" + TAIL},
                      ApplyCase{"ErrorReplacesDebug", "error_log logs/error.log debug;", 0,
                                NginxConf::WRITTEN, "error_log logs/error.log error;"},
                      ApplyCase{"AnyLowerCaseWordIsALevel", "error_log logs/error.log warn;\n", 1,
                                NginxConf::WRITTEN, "error_log logs/error.log info;\n"},
                      ApplyCase{"CarriageReturnsAreKept",
                                "pid nginx.pid;\r\nerror_log logs/error.log info;\r\nevents {}\r\n", 0,
                                NginxConf::WRITTEN,
                                "pid nginx.pid;\r\nerror_log logs/error.log error;\r\nevents {}\r\n"},
                      ApplyCase{"IndentedDirective", "main {\n\t  error_log /var/log/x.log error;\n}\n", 2,
                                NginxConf::WRITTEN, "main {\n\t  error_log /var/log/x.log debug;\n}\n"},
                      ApplyCase{"OnlyTheFirstDirectiveChanges",
                                "error_log logs/error.log error;\nhttp { error_log logs/http.log error; }\n",
                                1, NginxConf::WRITTEN,
                                "error_log logs/error.log info;\nhttp { error_log logs/http.log error; }\n"},
                      ApplyCase{"IndexThreeFails", "error_log logs/error.log info;", 3, NginxConf::FAILED,
                                "error_log logs/error.log info;"},
                      ApplyCase{"IndexMaxFails", "error_log logs/error.log info;", 255, NginxConf::FAILED,
                                "error_log logs/error.log info;"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files whose first "error_log" is not "error_log NAME LEVEL;" on one line: no level, no write.
class NginxConfMalformed : public ::testing::TestWithParam<std::pair<const char*, std::string>>
{
};

// Valid indexes are used throughout, so a refusal can only come from the text of the file.
TEST_P(NginxConfMalformed, HasNoLevelAndIsNeverWritten)
{
    const std::string& content = GetParam().second;
    const TempFolder folder;
    const std::string path = folder / "nginx.conf";
    testsupport::writeText(path, content);
    NginxConf conf(path);
    EXPECT_EQ(conf.logLevel(), "");
    for (std::uint8_t level = 0; level < 3; ++level) {
        EXPECT_EQ(conf.applyLoglevelChanges(level), NginxConf::FAILED) << int(level);
        EXPECT_FALSE(conf.changeLoglevel(level)) << int(level);
    }
    EXPECT_EQ(readText(path), content);
    // A count of one means nginx.conf is alone in the folder, with no temporary file left beside
    // it. The empty braces build the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// The accepted form is narrower than nginx's own grammar, which allows tabs and several blanks
// between words. In CommentedDirectiveFirst and PartOfAnotherWord the second line is well formed,
// yet the result is still no level: the search stops at the first occurrence of the word, and what
// stands before it counts too.
INSTANTIATE_TEST_SUITE_P(
    Files, NginxConfMalformed,
    ::testing::Values(std::make_pair("Empty", std::string()), std::make_pair("NoErrorLog", HEAD + TAIL),
                      std::make_pair("NoLevel", "error_log logs/error.log;\n"),
                      std::make_pair("Tabs", "error_log\tlogs/error.log\tinfo;\n"),
                      std::make_pair("TabBeforeLevel", "error_log logs/error.log\tinfo;\n"),
                      std::make_pair("TwoBlanks", "error_log  logs/error.log info;\n"),
                      std::make_pair("LevelAcrossLineEnd", "error_log logs/error.log in\nfo;\n"),
                      std::make_pair("LevelOnNextLine", "error_log logs/error.log\ninfo;\n"),
                      std::make_pair("NameOnNextLine", "error_log\nlogs/error.log info;\n"),
                      std::make_pair("CommentedDirectiveFirst",
                                     "# error_log logs/error.log info;\nerror_log logs/error.log error;\n"),
                      std::make_pair("PartOfAnotherWord",
                                     "my_error_log logs/error.log info;\nerror_log logs/error.log error;\n"),
                      std::make_pair("UpperCaseLevel", "error_log logs/error.log INFO;\n"),
                      std::make_pair("NoSemicolon", "error_log logs/error.log info\n"),
                      std::make_pair("CutShort", "error_log logs/error.log info"),
                      std::make_pair("WordOnly", "error_log")),
    [](const auto& info) { return std::string(info.param.first); });

TEST(NginxConf, ChosenLevelIsApplied)
{
    const TempFolder folder;
    const std::string path = folder / "nginx.conf";
    testsupport::writeText(path, "error_log logs/error.log error;\n");
    // Static, so the choice is made before any object exists and is picked up by
    // applyChooseLogLevel below.
    NginxConf::setChooseLogLevel(2);
    NginxConf conf(path);
    EXPECT_EQ(conf.applyChooseLogLevel(), NginxConf::WRITTEN);
    EXPECT_EQ(conf.logLevel(), "debug");
    // The first call turned error into debug, so the same index 2 now finds its own word and
    // nothing is written.
    EXPECT_EQ(conf.applyChooseLogLevel(), NginxConf::UNCHANGED);
    EXPECT_EQ(readText(path), "error_log logs/error.log debug;\n");
    // The choice outlives this test. The checks above are EXPECT, which do not return on failure,
    // so this line is still reached.
    NginxConf::setChooseLogLevel(0);
}

TEST(NginxConf, WriteKeepsTheFileMode)
{
    const TempFolder folder;
    const std::string path = folder / "nginx.conf";
    testsupport::writeText(path, "error_log logs/error.log error;\n");
    // Differs from 0644, which a new file gets under the common umask 022, and from mkstemp's
    // 0600, so a replacement that lost the old mode would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    NginxConf conf(path);
    ASSERT_EQ(conf.applyLoglevelChanges(1), NginxConf::WRITTEN);
    struct stat status {
    };
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions along with setuid, setgid and
    // sticky.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(NginxConf, MissingFileIsAwaitedAndNotCreated)
{
    const TempFolder folder;
    const std::string path = folder / "nginx.conf";
    const auto start = std::chrono::steady_clock::now();
    NginxConf conf(path);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Four reads have three pauses between them: 3 * 500 ms = 1500 ms, all spent in the
    // constructor. Only a lower bound is checked, as a busy machine may take longer.
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_EQ(conf.logLevel(), "");
    for (std::uint8_t level = 0; level < 3; ++level)
        EXPECT_EQ(conf.applyLoglevelChanges(level), NginxConf::FAILED);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Run only under strace by the test below: reads the file named by the environment.
TEST(NginxConfProbe, DISABLED_ReadFileOfEnvironment)
{
    // Constructing the object is enough to cause the reads. The DISABLED_ prefix keeps this out of
    // ordinary runs, and the variable must be set before it is started.
    NginxConf conf(std::getenv("NGINX_CONF_PROBE"));
}

// Four reads of a missing file, 500 ms apart, counted by strace.
TEST(NginxConf, MissingFileIsReadFourTimesHalfASecondApart)
{
    const TempFolder folder;
    const std::string path = folder / "nginx.conf";
    const std::string trace = folder / "trace";
    // The pid is filled in here because /proc/self would name the process that opens it, not this
    // test binary. With -f each trace line starts with a pid, and -ttt adds the time in seconds
    // with a fraction.
    const auto traced = testsupport::run(
        "NGINX_CONF_PROBE='" + path + "' strace -f -qq -ttt -e trace=openat,open -o '" + trace + "' /proc/" +
        std::to_string(::getpid()) +
        "/exe --gtest_also_run_disabled_tests --gtest_filter=NginxConfProbe.* >/dev/null 2>&1");
    // strace passes on the exit status of the program it ran, so 0 also means that the probe
    // itself passed.
    ASSERT_EQ(traced.status, 0);
    std::ifstream lines(trace);
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        // Skips the opens of libraries and other files; strace prints a path in double quotes, so
        // the quotes make the match exact.
        if (line.find("\"" + path + "\"") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string pid;
        double time = 0;
        fields >> pid >> time;
        times.push_back(time);
    }
    ASSERT_EQ(times.size(), 4u);
    // Starts at 1 because each time is compared with the one before: four reads give three gaps.
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 0.5) << i;
    EXPECT_FALSE(std::filesystem::exists(path));
}

// As the unprivileged test user (root writes anywhere): a folder that takes no new file leaves the
// old configuration whole and the apply fails.
TEST(NginxConf, UnwritableFolderKeepsTheOldFile)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    // The body reports through its bool result, and status 0 stands for true.
    const int status = testsupport::runAsTestUser([] {
        std::string pattern = "/tmp/orvex-nginxconf-XXXXXX";
        // mkdtemp replaces the X characters in place, so from here on pattern holds the real
        // folder name.
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        const std::string path = pattern + "/nginx.conf";
        const std::string content = "error_log logs/error.log info;\r\n";
        testsupport::writeText(path, content);
        // Constructed while the folder is still writable. Mode 0500 then allows opening the file
        // but not creating or renaming entries.
        NginxConf conf(path);
        ::chmod(pattern.c_str(), 0500);
        const std::uint8_t result = conf.applyLoglevelChanges(2);
        ::chmod(pattern.c_str(), 0700);
        const bool kept = readText(path) == content;
        const bool alone = std::distance(std::filesystem::directory_iterator(pattern), {}) == 1;
        // Needs the mode 0700 set back above, since deleting entries takes write permission on the
        // folder. The two results are computed first because the files are gone afterwards.
        std::filesystem::remove_all(pattern);
        return result == NginxConf::FAILED && kept && alone;
    });
    EXPECT_EQ(status, 0);
}

// The shipped configuration with each level: nginx accepts it and the front's check still passes.
TEST(NginxConf, ShippedConfigurationStaysValid)
{
    const TempFolder prefix;
    for (const char* folder : {"conf", "logs", "temp", "modules"})
        std::filesystem::create_directories(prefix / folder);
    for (const char* library : {"ngx_http_orvex_module.so", "libORVEXFront.so"})
        std::filesystem::copy_file(std::string(SERVER_DIR) + "/" + library,
                                   prefix / ("modules/" + std::string(library)));
    std::filesystem::copy_file(SHIPPED_CONF, prefix / "conf/nginx.conf");
    // nginx -t loads the certificate and key a configuration names, so a self-signed pair is made
    // for the run. -nodes leaves the key without a passphrase, so nothing prompts.
    ASSERT_EQ(testsupport::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
                               "-subj /CN=localhost -keyout '" +
                               (prefix / "conf/server.key") + "' -out '" + (prefix / "conf/server.crt") +
                               "' 2>/dev/null")
                  .status,
              0);
    const std::string path = prefix / "conf/nginx.conf";
    const std::string shipped = readText(path);
    // The order matters: each index differs from the level before it, so each round must write.
    // Ending with 0 brings back error, which lets the last check compare with the shipped text
    // byte for byte.
    for (const std::uint8_t level : {1, 2, 0}) {
        NginxConf conf(path);
        EXPECT_EQ(conf.applyLoglevelChanges(level), NginxConf::WRITTEN) << int(level);
        const std::string text = readText(path);
        EXPECT_NE(
            text.find(std::string("error_log logs/error.log ") + NginxConf::LOG_LEVELS_VALUES[level] + ";"),
            std::string::npos);
        EXPECT_EQ(server_config::checkConfig(path), nullptr) << int(level);
        // -t only tests the configuration and starts no server; standard error is merged in so
        // that a failure prints nginx's message.
        const auto test = testsupport::run("nginx -t -q -p '" + prefix.path() +
                                           "/' -c conf/nginx.conf -e logs/error.log 2>&1");
        EXPECT_EQ(test.status, 0) << test.output;
    }
    EXPECT_EQ(readText(path), shipped);
}

} // namespace
