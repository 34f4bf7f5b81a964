/*
 * Checks how dialog texts are looked up in a table of two languages, and how titles and file
 * filters follow the locale. Both tests walk a list of cases and print the failing one; the second
 * steers the locale through LC_ALL and removes that variable at its end.
 */
#include "dialogs/command/Translation.h"

#include <gtest/gtest.h>

namespace
{

// A part of the wording in either language finds the row, so "files" and "(*.dat)" are enough. A
// text found in no row comes back unchanged, and UK gets the English wording.
TEST(Translation, RowsMatchedBySubstringInEitherLanguage)
{
    struct Case {
        const char* text;
        Language language;
        const char* expected;
    };
    const gui::TranslationTable& filters = gui::localizedFilters();
    const Case cases[] = {
        {"", Language::EN, "All files"},
        {"", Language::RU, "Все файлы"},
        {"Keystore", Language::RU, "Хранилище ключей (*.dat)"},
        {"(*.dat)", Language::RU, "Хранилище ключей (*.dat)"},
        {"Все файлы", Language::EN, "All files"},
        {"Хранилище", Language::UK, "Keystore (*.dat)"},
        {"files", Language::UK, "All files"},
        {"Documents (*.doc)", Language::RU, "Documents (*.doc)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gui::translateString(filters, c.text, c.language), c.expected) << c.text;
}

TEST(Translation, TitlesFollowTheLocaleReadAtEachCall)
{
    struct Case {
        const char* locale;
        const char* title;
        const char* expected;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "", "Specify the file to save"},
        {"ru_RU.UTF-8", "keystore", "Выбор хранилища ключей"},
        {"ru_RU.UTF-8", "Payment order", "Payment order"},
        {"uk_UA.UTF-8", "", "Specify the file to save"},
        {"uk_UA.UTF-8", "папку", "Specify the folder for data exchange"},
        {"en_US.UTF-8", "Укажите папку", "Specify the folder for data exchange"},
    };
    // The variable is set before each call, as the title depends on the locale at that moment.
    for (const Case& c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(gui::translateTitle(c.title), c.expected) << c.locale << " " << c.title;
    }
    ::setenv("LC_ALL", "uk_UA.UTF-8", 1);
    // Only a known text is translated; the pattern and the unknown "Own" pass through.
    const auto filters = gui::translateFilters({{"Все файлы", "*.*"}, {"Own", "*.own"}});
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].text, "All files");
    EXPECT_EQ(filters[0].pattern, "*.*");
    EXPECT_EQ(filters[1].text, "Own");
    ::unsetenv("LC_ALL");
}

} // namespace
