#include "base/fs/Paths.h"
#include "base/fs/FileIOError.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(PathsTest, SplitsAndJoinsPathsAsTextOnly)
{
    EXPECT_EQ(filesys::makePath("a/", "b"), "a//b");
    EXPECT_EQ(filesys::makePath("", "b"), "/b");
    EXPECT_EQ(filesys::makePath("a", "b\0c"s), "a/b");

    struct Case {
        const char* path;
        unsigned deep;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"/a/b.txt", 2, "/a", "b.txt"},
        {"/x", 1, "", "x"},
        {"a/b/", 2, "a/b", ""},
        {"/a/b/", 2, "/a/b", ""},
        {"C:\\dir\\f", 1, "C:\\dir", "f"},
        {"plain", 1, "plain", "plain"},
        {"a/ /b", 2, "a/ ", "b"},
        {"", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(filesys::folderDeep(c.path), c.deep);
        EXPECT_EQ(filesys::getFolderPath(c.path), c.folder);
        EXPECT_EQ(filesys::getFileNameFromPath(c.path), c.name);
    }
}

TEST(PathsTest, TheContainingFolderIsOneASystemCallTakes)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b.txt", "/a"}, {"/x", "/"}, {"a/b", "a"}, {"plain", "."}, {"a/b/", "a/b"}, {"C:\\dir\\f", "."},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(filesys::containingFolder(path), folder) << path;
}

TEST(PathsTest, ReceivedRelativePathsMayNotLeaveTheirFolder)
{
    const std::pair<std::string, bool> cases[] = {
        {"a/b/c.txt", true}, {"c.txt", true},        {"", true},
        {"a/..b/c", true},   {"a/./b", true},        {"..", false},
        {"../x", false},     {"a/../../x", false},   {"a/..", false},
        {"a\\..\\x", false}, {"/etc/passwd", false}, {"\\server\\share", false},
        {"C:evil", false},   {"a\0/../x"s, false},
    };
    for (const auto& [path, safe] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(filesys::isSafeRelativePath(path), safe);
    }
    EXPECT_EQ(filesys::makeRelativePath("/base", "a/b"), "/base/a/b");
    try {
        filesys::makeRelativePath("/base", "../x");
        FAIL() << "an escaping path was joined";
    } catch (const filesys::WriteFileError& error) {
        EXPECT_EQ(error.file(), "../x");
    }
}
