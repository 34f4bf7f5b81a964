#include "base/fs/Files.h"
#include "base/fs/FileIOError.h"
#include "base/fs/tests/TestSupport.h"
#include "base/l10n/BaseTexts.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using testsupport::Bytes;
using testsupport::TempFolder;

namespace
{

class FilesTest : public ::testing::Test
{
  protected:
    void SetUp() override { qs::localization().setLanguage(Language::EN); }
    void TearDown() override { qs::localization().setLanguage(Language::RU); }

    mode_t modeOf(const std::string& path)
    {
        struct stat status {
        };
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return status.st_mode & 07777;
    }

    TempFolder folder;
};

template <typename Error> Error caught(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    throw std::runtime_error("the expected exception was not thrown");
}

} // namespace

TEST_F(FilesTest, ReadFileChecksTheSizeLimits)
{
    const auto empty = folder / "empty";
    const auto ten = folder / "ten";
    testsupport::writeText(empty, "");
    testsupport::writeText(ten, "0123456789");

    auto tooSmall = caught<filesys::FileIOError>([&] { filesys::readFile(empty, 1, 0); });
    EXPECT_STREQ(tooSmall.what(), ("Size of file \"" + empty + "\" is less than allowed").c_str());
    auto tooLarge = caught<filesys::FileIOError>([&] { filesys::readFile(ten, 0, 9); });
    EXPECT_STREQ(tooLarge.what(), ("Size of file \"" + ten + "\" is larger than allowed").c_str());
    EXPECT_EQ(tooLarge.file(), ten);

    EXPECT_EQ(filesys::readFile(ten, 10, 10), testsupport::toBytes("0123456789"));
    EXPECT_EQ(filesys::readFile(ten, 0, 0).size(), 10u);
    EXPECT_TRUE(filesys::readFile(empty, 0, 0).empty());
}

TEST_F(FilesTest, MissingFileNamesThePathInTheCurrentLanguage)
{
    const auto missing = folder / "нет-файла";
    auto english = caught<filesys::ReadFileError>([&] { filesys::readFile(missing, 0, 0); });
    EXPECT_EQ(english.file(), missing);
    EXPECT_STREQ(english.what(),
                 ("Error reading file \"" + encoding::utf8_to_cp1251(missing) + "\"").c_str());

    // The Russian text and the path in it are both Windows-1251: the whole message is.
    qs::localization().setLanguage(Language::RU);
    auto russian = caught<filesys::ReadFileError>([&] { filesys::readFile(missing, 0, 0); });
    const auto expected = encoding::utf8_to_cp1251("Ошибка чтения файла \"" + missing + "\"");
    EXPECT_EQ(std::string(russian.what()), expected);
    EXPECT_EQ(russian.file(), missing);
}

TEST_F(FilesTest, ShortReadIsAnErrorNotZeroBytes)
{
    // sysfs files measure one page but deliver only their few bytes of text.
    const std::string shrinking = "/sys/kernel/uevent_seqnum";
    ASSERT_TRUE(std::filesystem::exists(shrinking)) << "sysfs is needed for this fixture";
    EXPECT_THROW(filesys::readFile(shrinking, 0, 0), filesys::ReadFileError);
    // A folder opens as a stream but cannot be read.
    EXPECT_THROW(filesys::readFile(folder.path(), 0, 0), filesys::ReadFileError);
}

TEST_F(FilesTest, FailedWriteOrCloseIsReported)
{
    // Writes to /dev/full fail with "no space", which a buffered stream reports at its close.
    auto full = caught<filesys::WriteFileError>([&] { filesys::writeFile("/dev/full", Bytes(10, 'x')); });
    EXPECT_EQ(full.file(), "/dev/full");
    EXPECT_STREQ(full.what(), "Error writing file \"/dev/full\"");
    EXPECT_THROW(filesys::writeFile(folder / "no/such/folder", "text"), filesys::WriteFileError);
    EXPECT_THROW(filesys::writeFileAtomically(folder / "no/such/folder", "text"), filesys::WriteFileError);
}

TEST_F(FilesTest, WriteInPlaceKeepsLinkAndMode)
{
    const auto target = folder / "target";
    const auto link = folder / "link";
    testsupport::writeText(target, "old contents");
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, link);

    filesys::writeFile(link, std::string_view("new"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testsupport::readBytes(target), testsupport::toBytes("new"));
    EXPECT_EQ(modeOf(target), 0640u);

    filesys::writeFile(folder.path(), "named", std::string_view("joined"));
    EXPECT_EQ(testsupport::readBytes(folder / "named"), testsupport::toBytes("joined"));
    filesys::writeFile(target);
    EXPECT_TRUE(testsupport::readBytes(target).empty());
}

TEST_F(FilesTest, AtomicWriteReplacesWholeFileAndKeepsMode)
{
    const auto target = folder / "settings";
    testsupport::writeText(target, "a much longer old version of the file");
    ::chmod(target.c_str(), 0600);

    filesys::writeFileAtomically(target, std::string_view("short"));
    EXPECT_EQ(testsupport::readBytes(target), testsupport::toBytes("short"));
    EXPECT_EQ(modeOf(target), 0600u);

    filesys::writeFileAtomically(folder / "fresh", testsupport::toBytes("new file"));
    EXPECT_EQ(testsupport::readBytes(folder / "fresh"), testsupport::toBytes("new file"));
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

TEST_F(FilesTest, PrivateAtomicWriteAlwaysLeavesOwnerOnlyMode)
{
    // A file others could read before, and a new one made under a permissive umask.
    const auto shared = folder / "shared";
    testsupport::writeText(shared, "readable by all");
    ::chmod(shared.c_str(), 0644);
    const mode_t previousMask = ::umask(0);
    filesys::writePrivateFileAtomically(shared, testsupport::toBytes("secret"));
    filesys::writePrivateFileAtomically(folder / "fresh", testsupport::toBytes("new secret"));
    ::umask(previousMask);

    EXPECT_EQ(testsupport::readBytes(shared), testsupport::toBytes("secret"));
    EXPECT_EQ(modeOf(shared), 0600u);
    EXPECT_EQ(modeOf(folder / "fresh"), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
    EXPECT_THROW(filesys::writePrivateFileAtomically(folder / "no/such/folder", Bytes{1}),
                 filesys::WriteFileError);
}

TEST_F(FilesTest, CopyRenameRemove)
{
    const auto source = folder / "source";
    testsupport::writeBytes(source, Bytes{0, 1, 2, 0xFF});
    filesys::copyFile(source, folder / "copy");
    EXPECT_EQ(testsupport::readBytes(folder / "copy"), (Bytes{0, 1, 2, 0xFF}));

    filesys::renameFile(folder / "copy", folder / "renamed");
    EXPECT_TRUE(std::filesystem::exists(folder / "renamed"));
    auto error =
        caught<filesys::FileIOError>([&] { filesys::renameFile(folder / "copy", folder / "again"); });
    EXPECT_EQ(error.file(), folder / "copy");
    EXPECT_STREQ(error.what(), ("Error renaming file \"" + folder / "copy" + "\"").c_str());

    EXPECT_TRUE(filesys::removeFile(folder / "renamed"));
    EXPECT_TRUE(filesys::removeFile(folder / "renamed")); // already gone
    EXPECT_THROW(filesys::copyFile(folder / "renamed", folder / "x"), filesys::ReadFileError);
}

TEST_F(FilesTest, ReadFilesSkipsWhatItCannotRead)
{
    testsupport::writeText(folder / "small", "1");
    testsupport::writeText(folder / "fits", "12345");
    testsupport::writeText(folder / "large", "1234567890");
    std::filesystem::create_directory(folder / "sub");

    const auto files = filesys::readFiles(folder.path(), 2, 6);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at("fits"), testsupport::toBytes("12345"));
    EXPECT_TRUE(filesys::readFiles(folder / "missing", 0, 0).empty());
}

TEST_F(FilesTest, ChangeFileWithChmodRestoresTheMode)
{
    const auto installed = folder / "installed";
    testsupport::writeText(installed, "v1");
    ::chmod(installed.c_str(), 0555);

    mode_t modeDuringChange = 0;
    filesys::changeFileWithChmod(
        installed,
        [&] {
            modeDuringChange = modeOf(installed);
            const auto replacement = folder / "replacement";
            testsupport::writeText(replacement, "v2");
            filesys::renameFile(replacement, installed);
            return installed;
        },
        false);
    EXPECT_EQ(modeDuringChange, 0755u);
    EXPECT_EQ(modeOf(installed), 0555u);
    EXPECT_EQ(testsupport::readBytes(installed), testsupport::toBytes("v2"));

    bool ran = false;
    EXPECT_NO_THROW(filesys::changeFileWithChmod(
        folder / "missing",
        [&]() -> std::string {
            ran = true;
            throw std::runtime_error("ignored");
        },
        true));
    EXPECT_TRUE(ran);

    auto error = caught<filesys::FileIOError>([&] {
        filesys::changeFileWithChmod(
            folder / "missing", [] { return std::string(); }, false);
    });
    EXPECT_STREQ(error.what(), ("Error getting rights for file \"" + folder / "missing" + "\"").c_str());
}
