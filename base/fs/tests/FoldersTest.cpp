#include "base/fs/Folders.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testsupport::TempFolder;
namespace fs = std::filesystem;

namespace
{

// "ёлка" written with a decomposed ё (е + combining diaeresis), and "café" with a decomposed é,
// which is not one of the composed letters.
const std::string DECOMPOSED_YO = "\xD0\xB5\xCC\x88\xD0\xBB\xD0\xBA\xD0\xB0";
const std::string COMPOSED_YO = "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0";
const std::string DECOMPOSED_E = "cafe\xCC\x81";

// A small tree: a file, a sub-folder with a file, a link to the file, a link to the sub-folder,
// and two names in decomposed form.
class FoldersTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root = folder / "tree";
        fs::create_directory(root);
        testsupport::writeText(root + "/a.txt", "alpha");
        fs::create_directory(root + "/sub");
        testsupport::writeText(root + "/sub/inner.txt", "inner");
        fs::create_symlink("a.txt", root + "/link");
        fs::create_symlink("sub", root + "/sublink");
        testsupport::writeText(root + "/" + DECOMPOSED_YO, "yo");
        testsupport::writeText(root + "/" + DECOMPOSED_E, "e");
    }

    TempFolder folder;
    std::string root;
};

} // namespace

TEST_F(FoldersTest, ListsFilesAndFoldersThroughLinksWithComposedNames)
{
    EXPECT_THAT(filesys::listFolderFiles(root, true, false, false),
                UnorderedElementsAre("a.txt", "link", COMPOSED_YO, DECOMPOSED_E));
    EXPECT_THAT(filesys::listFolderFiles(root, false, true, false), UnorderedElementsAre("sub", "sublink"));
    EXPECT_EQ(filesys::listFolderFiles(root, true, true, false).size(), 6u);

    EXPECT_THAT(filesys::listFolderFiles(folder / "missing", true, true, true), IsEmpty());
    try {
        filesys::listFolderFiles(folder / "missing", true, true, false);
        FAIL() << "a missing folder was listed";
    } catch (const filesys::ReadFolderError& error) {
        EXPECT_EQ(error.file(), folder / "missing");
    }
    EXPECT_THROW(filesys::listFolderFiles(root + "/a.txt", true, true, true), filesys::ReadFolderError);
}

TEST_F(FoldersTest, DanglingLinkIsNeitherFileNorFolder)
{
    fs::create_symlink("nowhere", root + "/dangling");
    const auto all = filesys::listFolderFiles(root, true, true, false);
    EXPECT_EQ(std::count(all.begin(), all.end(), "dangling"), 0);
}

TEST_F(FoldersTest, CopiesEveryFileIncludingDecomposedNames)
{
    const auto target = folder / "copy";
    fs::create_directory(target);
    filesys::copyFiles(root, target, 0, 0);
    // The decomposed name is read from disk as stored and written under its composed form.
    EXPECT_EQ(testsupport::readBytes(target + "/" + COMPOSED_YO), testsupport::toBytes("yo"));
    EXPECT_EQ(testsupport::readBytes(target + "/" + DECOMPOSED_E), testsupport::toBytes("e"));
    EXPECT_EQ(testsupport::readBytes(target + "/link"), testsupport::toBytes("alpha"));
    EXPECT_THAT(filesys::listFolderFiles(target, true, true, false),
                UnorderedElementsAre("a.txt", "link", COMPOSED_YO, DECOMPOSED_E));
}

TEST_F(FoldersTest, RenamesAndDeletesTheTree)
{
    filesys::renameFile(root, folder / "moved");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(filesys::deleteFolder(folder / "moved", false)); // not empty
    EXPECT_TRUE(filesys::deleteFolder(folder / "moved", true));
    EXPECT_FALSE(fs::exists(folder / "moved"));
    EXPECT_TRUE(filesys::deleteFolder(folder / "moved", true)); // already gone
    EXPECT_TRUE(filesys::deleteFolder(folder / "never", false));
}

TEST_F(FoldersTest, RecursiveDeleteDoesNotFollowLinksOutOfTheTree)
{
    const auto outside = folder / "outside";
    fs::create_directory(outside);
    testsupport::writeText(outside + "/keep.txt", "keep");
    fs::create_symlink(outside, root + "/sub/escape");

    EXPECT_TRUE(filesys::deleteFolder(root, true));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(testsupport::readBytes(outside + "/keep.txt"), testsupport::toBytes("keep"));

    // A link given as the folder itself is not descended into either.
    fs::create_symlink(outside, folder / "alias");
    EXPECT_FALSE(filesys::deleteFolder(folder / "alias", true));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
}

TEST_F(FoldersTest, CreatesFoldersForAReceivedFilePath)
{
    const auto base = folder / "base";
    EXPECT_TRUE(filesys::createFolder(base));
    EXPECT_FALSE(filesys::createFolder(base));
    EXPECT_TRUE(filesys::createFolder(base, "named"));

    filesys::createSubFolders("a/b/c.txt", base);
    EXPECT_TRUE(fs::is_directory(base + "/a/b"));
    EXPECT_FALSE(fs::exists(base + "/a/b/c.txt"));
    filesys::createSubFolders("a//d/ /e.txt", base);
    EXPECT_TRUE(fs::is_directory(base + "/a/d"));

    const auto before = std::distance(fs::recursive_directory_iterator(folder.path()), {});
    filesys::createSubFolders("c.txt", base);
    filesys::createSubFolders("", base);
    const std::string hostilePaths[] = {"../escape/x.txt", "/tmp/abs/x.txt", "a/../../up/x",
                                        std::string("a\0b/x", 5)};
    for (const auto& hostile : hostilePaths)
        EXPECT_THROW(filesys::createSubFolders(hostile, base), filesys::WriteFileError) << hostile;
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(folder.path()), {}), before);
}
