#include "base/archive/ZipArchive.h"
#include "base/archive/ZipLocalization.h"
#include "base/fs/FileIOError.h"
#include "base/fs/tests/TestSupport.h"
#include "base/l10n/BaseTexts.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::Bytes;
using testsupport::TempFolder;
namespace fs = std::filesystem;

// Written with the zip library itself (ZipFixtures.cpp), for names that our packer refuses to write.
Bytes rawArchive(const std::vector<std::pair<std::string, std::string>>& files);

namespace
{

ZipEntry file(const std::string& name, const std::string& contents)
{
    return ZipEntry{name, testsupport::toBytes(contents), false};
}

ZipEntry folder(const std::string& name)
{
    return ZipEntry{name, {}, true};
}

bool operator==(const ZipEntry& a, const ZipEntry& b)
{
    return a.name == b.name && a.data == b.data && a.isDirectory == b.isDirectory;
}

void putLittleEndian32(Bytes& image, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Rewrites the uncompressed size that every local and central header claims (APPNOTE 4.3.7, 4.3.12).
Bytes withDeclaredSize(Bytes image, std::uint32_t size)
{
    for (std::size_t at = 0; at + 30 <= image.size(); ++at) {
        if (image[at] != 'P' || image[at + 1] != 'K')
            continue;
        if (image[at + 2] == 3 && image[at + 3] == 4)
            putLittleEndian32(image, at + 22, size);
        else if (image[at + 2] == 1 && image[at + 3] == 2)
            putLittleEndian32(image, at + 24, size);
    }
    return image;
}

bool refused(const Bytes& image)
{
    try {
        ZipArchive archive(image);
    } catch (const ZipArchive::UnpackError&) {
        return true;
    }
    return false;
}

class ZipArchiveTest : public ::testing::Test
{
  protected:
    void TearDown() override { zip::localization().setLanguage(Language::RU); }
    TempFolder temp;
};

} // namespace

TEST_F(ZipArchiveTest, PacksAndUnpacksInMemory)
{
    ZipArchive archive;
    archive.add(folder("docs/"));
    archive.add(file("docs/readme.txt", std::string(50000, 'r')));
    archive.add(file("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.bin", std::string("\0\x01\xFF", 3)));
    archive.add(file("empty", ""));

    const ZipArchive unpacked(archive.pack());
    const auto entries = unpacked.entries();
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(entries[i] == archive.entries()[i]) << entries[i].name;
}

TEST_F(ZipArchiveTest, EmptyArchiveIsAValidImage)
{
    const Bytes image = ZipArchive().pack();
    EXPECT_TRUE(ZipArchive(image).entries().empty());
    testsupport::writeBytes(temp / "empty.zip", image);
    EXPECT_NE(testsupport::run("zipinfo '" + temp / "empty.zip" + "' 2>&1").output.find("Empty zipfile"),
              std::string::npos);
}

TEST_F(ZipArchiveTest, UnzipReadsWhatWePack)
{
    ZipArchive archive;
    archive.add(folder("B/"));
    archive.add(file("B/x", "inner file"));
    archive.add(file("a", std::string(70000, 'a')));
    testsupport::writeBytes(temp / "ours.zip", archive.pack());

    ASSERT_EQ(testsupport::run("unzip -tq '" + temp / "ours.zip" + "'").status, 0);
    ASSERT_EQ(testsupport::run("unzip -q '" + temp / "ours.zip" + "' -d '" + temp / "out" + "'").status, 0);
    EXPECT_EQ(testsupport::readBytes(temp / "out/B/x"), testsupport::toBytes("inner file"));
    EXPECT_EQ(testsupport::readBytes(temp / "out/a"), testsupport::toBytes(std::string(70000, 'a')));
}

TEST_F(ZipArchiveTest, ReadsWhatZipPacks)
{
    fs::create_directories(temp / "src/B");
    testsupport::writeText(temp / "src/B/x", "inner file");
    testsupport::writeText(temp / "src/a", std::string(70000, 'a'));
    ASSERT_EQ(testsupport::run("cd '" + temp / "src" + "' && zip -qr9 ../tool.zip B a").status, 0);

    const auto entries = ZipArchive(testsupport::readBytes(temp / "tool.zip")).entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0] == folder("B/"));
    EXPECT_TRUE(entries[1] == file("B/x", "inner file"));
    EXPECT_TRUE(entries[2] == file("a", std::string(70000, 'a')));
}

TEST_F(ZipArchiveTest, CollectsAFolderTreeFoldersFirst)
{
    fs::create_directories(temp / "src/B");
    testsupport::writeText(temp / "src/B/x", "x");
    testsupport::writeText(temp / "src/a", "a");
    fs::create_symlink(temp / "src", temp / "src/B/loop"); // would recurse forever if followed

    const auto entries = ZipArchive(temp / "src").entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0] == folder("B/"));
    EXPECT_TRUE(entries[1] == file("B/x", "x"));
    EXPECT_TRUE(entries[2] == file("a", "a"));

    EXPECT_THROW(ZipArchive(std::string_view(temp / "missing")), filesys::ReadFolderError);
}

TEST_F(ZipArchiveTest, RefusesNamesItCannotStore)
{
    const std::vector<ZipEntry> refusedEntries = {
        ZipEntry{"folder/", testsupport::toBytes("data under a folder name"), true},
        file("/absolute", "x"),
        file("C:drive", "x"),
        file("back\\slash", "x"),
        file(std::string(70000, 'n'), "x"),
    };
    for (const auto& entry : refusedEntries) {
        ZipArchive archive;
        archive.add(entry);
        EXPECT_THROW(archive.pack(), ZipArchive::PackError) << entry.name.substr(0, 20);
    }
}

TEST_F(ZipArchiveTest, RefusesImagesThatAreNotZip)
{
    EXPECT_TRUE(refused({}));
    EXPECT_TRUE(refused(testsupport::toBytes("PK but not really a zip archive")));

    ZipArchive archive;
    archive.add(file("data", std::string(5000, 'd') + "tail"));
    Bytes image = archive.pack();
    image[60] ^= 0x55; // inside the compressed data: the CRC no longer matches
    EXPECT_TRUE(refused(image));
}

TEST_F(ZipArchiveTest, RefusesEntriesThatEscapeTheTarget)
{
    EXPECT_TRUE(refused(rawArchive({{"../evil.txt", "x"}})));
    EXPECT_TRUE(refused(rawArchive({{"a/../../evil.txt", "x"}})));
    EXPECT_TRUE(refused(rawArchive({{"/tmp/evil.txt", "x"}})));
    EXPECT_TRUE(refused(rawArchive({{"..\\evil.txt", "x"}})));
    EXPECT_FALSE(refused(rawArchive({{"fine/name..txt", "x"}})));

    // A symbolic link stored by the zip tool.
    fs::create_directories(temp / "src");
    fs::create_symlink("/etc/passwd", temp / "src/link");
    ASSERT_EQ(testsupport::run("cd '" + temp / "src" + "' && zip -qy ../link.zip link").status, 0);
    EXPECT_TRUE(refused(testsupport::readBytes(temp / "link.zip")));
}

TEST_F(ZipArchiveTest, SkippingLeavesOutOnlyTheUnsafeEntries)
{
    const auto names = [](const ZipArchive& archive) {
        std::vector<std::string> found;
        for (const ZipEntry& entry : archive.entries())
            found.push_back(entry.name);
        return found;
    };
    const ZipArchive mixed(rawArchive({{"../evil.txt", "x"}, {"good.txt", "g"}, {"/tmp/evil.txt", "x"},
                                       {"a/../../evil.txt", "x"}, {"sub/ok.txt", "o"}, {"..\\evil.txt", "x"}}),
                           ZipArchive::UnsafeEntries::skip);
    EXPECT_EQ(names(mixed), (std::vector<std::string>{"good.txt", "sub/ok.txt"}));
    EXPECT_EQ(mixed.entries()[0].data, Bytes{'g'});

    fs::create_directories(temp / "src");
    fs::create_symlink("/etc/passwd", temp / "src/link");
    testsupport::writeText(temp / "src/plain.txt", "p");
    ASSERT_EQ(testsupport::run("cd '" + temp / "src" + "' && zip -qy ../link.zip link plain.txt").status, 0);
    const Bytes image = testsupport::readBytes(temp / "link.zip");
    EXPECT_EQ(names(ZipArchive(image, ZipArchive::UnsafeEntries::skip)), std::vector<std::string>{"plain.txt"});
    EXPECT_TRUE(refused(image)); // the default stays: the whole image is refused
}

TEST_F(ZipArchiveTest, RefusesArchivesThatInflateBeyondTheLimits)
{
    ZipArchive one;
    one.add(file("bomb", std::string(1000, '\0')));
    EXPECT_TRUE(refused(withDeclaredSize(one.pack(), 0xFFFFFF00u)));

    // Each entry under the entry limit, together over the total limit.
    static_assert(3 * 200ull * 1024 * 1024 > ZipArchive::MAX_TOTAL_SIZE);
    ZipArchive three;
    for (const char* name : {"a", "b", "c"})
        three.add(file(name, std::string(1000, '\0')));
    EXPECT_TRUE(refused(withDeclaredSize(three.pack(), 200u * 1024 * 1024)));

    // An entry holding more than its headers declare.
    EXPECT_TRUE(refused(withDeclaredSize(one.pack(), 10)));
}

TEST_F(ZipArchiveTest, ErrorTextsFollowTheCurrentLanguage)
{
    const ZipArchive::PackError error;
    zip::localization().setLanguage(Language::EN);
    EXPECT_STREQ(error.what(), "Archive packing error");
    EXPECT_STREQ(ZipArchive::UnpackError().what(), "Archive unpacking error");
    zip::localization().setLanguage(Language::RU);
    EXPECT_EQ(std::string(error.what()), "\xce\xf8\xe8\xe1\xea\xe0 \xf3\xef\xe0\xea\xee\xe2\xea\xe8 ZIP");
}
