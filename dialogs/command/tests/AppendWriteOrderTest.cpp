// What adding to a file through the save panel leaves when the process is killed at any system call of the
// addition, on a disk with room and on a full one: the file's former content whole, with or without the
// whole addition, never part of it, its mode kept; a file that did not exist is missing or holds the whole
// addition, never empty.
#include "dialogs/command/tests/PageProbe.h"
#include "dialogs/command/tests/PageSession.h"

#include "base/fs/tests/StraceProbe.h"
#include "base/fs/tests/TestSupport.h"
#include "base/json/BinaryFormat.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

namespace s = toolkit::scripted;
namespace fs = std::filesystem;
using apitest::asTestUser;
using testsupport::modeOf;
using testsupport::readBytes;
using testsupport::readText;
using testsupport::writeText;

// every call that changes what is on disk, and the opens and closes around them
constexpr char TRACED[] = "openat,write,fsync,fdatasync,ftruncate,fchmod,fchown,close,rename,renameat,renameat2,unlink,unlinkat";

// Adds the bytes of ORVEX_APPEND_HEX to ORVEX_APPEND_PATH as a page does: the save panel in adding mode.
bool appendUnderStrace(const std::string& path, const std::string& record, const std::string& straceOptions)
{
    writeText(apitest::home() + "/append-hex", conv::binary_to_format(testsupport::toBytes(record), "hex"));
    return pageProbeKilled("AppendProbe.DISABLED_Append",
                           "ORVEX_APPEND_PATH='" + path + "' ORVEX_APPEND_HEX='" + apitest::home() + "/append-hex'",
                           straceOptions);
}

// One place to add to: a file in folder, existing with old content or not, the disk with room or full.
struct Place {
    std::string folder;
    std::string file;
    std::string old; // empty: the file does not exist
    bool fullDisk;

    // Back to the state before an addition: the old file (or none), no temporary file beside it, and on
    // a full disk, the filler as large as leaves 8 KiB.
    void reset() const
    {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(fs::path(file).filename().string() + ".tmp-"))
                fs::remove(entry.path());
        fs::remove(file);
        fs::remove(folder + "/filler");
        if (!old.empty()) {
            writeText(file, old);
            ::chmod(file.c_str(), 0640);
        }
        if (fullDisk)
            ASSERT_TRUE(testsupport::fillFileSystem(folder, 8192));
    }
};

// Kills the addition of record at each call that touches the place's folder, one run each, and checks
// what each kill left; then a whole run.
void killAtEveryStep(const Place& place, const std::string& record)
{
    // a first run does what only a first one does (the session's own files), so the steps are counted on
    // a second one, as every killed run after it runs
    place.reset();
    appendUnderStrace(place.file, record, "");
    place.reset();
    const std::string trace = apitest::home() + "/append-trace";
    appendUnderStrace(place.file, record, "-y -o '" + trace + "' -e trace=" + TRACED);
    const auto points = testsupport::numberedCallsNaming(trace, place.folder + "/");
    ASSERT_GT(points.size(), 3u) << place.file;
    for (const auto& [name, number] : points) {
        place.reset();
        const bool killed = appendUnderStrace(
            place.file, record, "-e trace=" + name + " -e inject=" + name + ":signal=KILL:when=" + std::to_string(number));
        EXPECT_TRUE(killed) << name << " " << number;
        const std::string where = place.file + " killed at " + name + " " + std::to_string(number);
        if (place.old.empty()) {
            EXPECT_TRUE(!fs::exists(place.file) || readText(place.file) == record)
                << where << ": " << fs::file_size(place.file) << " bytes";
        } else {
            const std::string now = readText(place.file);
            EXPECT_TRUE(now == place.old || now == place.old + record) << where << ": " << now.size() << " bytes";
            EXPECT_EQ(modeOf(place.file), 0640u) << where;
        }
    }
    place.reset();
    appendUnderStrace(place.file, record, "");
    const std::string whole = place.fullDisk ? place.old : place.old + record;
    if (whole.empty())
        EXPECT_FALSE(fs::exists(place.file)) << place.file;
    else
        EXPECT_EQ(readText(place.file), whole) << place.file;
}

std::string oldContent()
{
    std::string old(30000, '\0');
    for (std::size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<char>('a' + i % 26);
    return old;
}

class AppendWriteOrder : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

} // namespace

TEST(AppendProbe, DISABLED_Append)
{
    const char* path = std::getenv("ORVEX_APPEND_PATH");
    const char* hex = std::getenv("ORVEX_APPEND_HEX");
    ASSERT_NE(path, nullptr);
    ASSERT_NE(hex, nullptr);
    PageSession page;
    // the question about adding to a file that exists is answered yes
    page.panels->addPanelAnswers({s::choose(path), s::yes()});
    page.run(203, {{"data", readText(hex)}, {"saveMode", 1}});
}

TEST_F(AppendWriteOrder, AnAdditionIsWholeOrAbsentAtEveryKillOnADiskWithRoom)
{
    asTestUser([] {
        const std::string folder = freshFolder("append-kill");
        const std::string record(40000, 'R');
        killAtEveryStep({folder, folder + "/ledger.txt", oldContent(), false}, record);
        killAtEveryStep({folder, folder + "/new-ledger.txt", "", false}, record);
    });
}

// On a full disk the addition fails part way: a kill at any step after that leaves the file as it was.
TEST_F(AppendWriteOrder, AnAdditionIsWholeOrAbsentAtEveryKillOnAFullDisk)
{
    testsupport::TempFolder place;
    ::chmod(place.path().c_str(), 0755);
    const std::string disk = place / "disk";
    fs::create_directory(disk);
    const int status = testsupport::inSmallFileSystem(disk, 512, [&] {
        asTestUser([&] {
            const std::string record(40000, 'R');
            killAtEveryStep({disk, disk + "/ledger.txt", oldContent(), true}, record);
            killAtEveryStep({disk, disk + "/new-ledger.txt", "", true}, record);
        });
        return true;
    });
    EXPECT_EQ(status, 0);
}
