#include "base/fs/DynamicLibrary.h"
#include "base/l10n/BaseTexts.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <memory>

namespace
{

class DynamicLibraryTest : public ::testing::Test
{
  protected:
    void SetUp() override { qs::localization().setLanguage(Language::EN); }
    void TearDown() override { qs::localization().setLanguage(Language::RU); }
};

// The file this test program itself has zlib from, as the loader reports it.
std::string linkedZlibPath()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&::inflate), &info) == 0)
        return {};
    return info.dli_fname;
}

} // namespace

TEST_F(DynamicLibraryTest, LoadsSystemZlibAndResolvesInflate)
{
    const std::string path = linkedZlibPath();
    ASSERT_FALSE(path.empty());
    auto library = std::make_shared<DynamicLibrary>(path);
    ASSERT_NE(library->get(), nullptr);

    void* inflateAddress = library->getFunction("inflate");
    EXPECT_EQ(inflateAddress, reinterpret_cast<void*>(&::inflate));
    using VersionFunction = const char* (*)();
    auto version = reinterpret_cast<VersionFunction>(library->getFunction("zlibVersion"));
    EXPECT_STREQ(version(), ::zlibVersion());
    EXPECT_EQ(library->getPath("inflate"), path);

    try {
        library->getFunction("no_such_function");
        FAIL() << "a missing function resolved";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error loading function \"no_such_function\"");
    }
    EXPECT_THROW(library->getPath(""), std::invalid_argument);
    EXPECT_THROW(library->getPath("no_such_function"), std::runtime_error);
}

TEST_F(DynamicLibraryTest, MissingLibraryNamesItsPathUnconverted)
{
    const std::string path = "/nonexistent/библиотека/libmissing.so";
    try {
        DynamicLibrary library(path);
        FAIL() << "a missing library loaded";
    } catch (const LoadLibraryError& error) {
        EXPECT_EQ(std::string(error.what()), "Error reading library \"" + path + "\"");
    }
    qs::localization().setLanguage(Language::RU);
    try {
        DynamicLibrary library(path);
        FAIL() << "a missing library loaded";
    } catch (const LoadLibraryError& error) {
        // The Russian text is Windows-1251; the path in it stays UTF-8.
        EXPECT_EQ(std::string(error.what()),
                  encoding::utf8_to_cp1251("Ошибка загрузки библиотеки \"") + path + "\"");
    }
}

TEST_F(DynamicLibraryTest, LibraryNamesEndInSo)
{
    EXPECT_EQ(dll::makeLibraryName("rtpkcs11ecp"), "librtpkcs11ecp.so");
    EXPECT_EQ(dll::prefix(), "lib");
    EXPECT_EQ(dll::extension(), "so");
}
