/*
 * Checks the panel's message catalogue against a tab-separated data file of expected texts, and
 * checks how lookups follow the selected language. The file is parsed into rows, the catalogue is
 * asked for the same codes, and its Windows-1251 answers are compared after one side is converted.
 * The selected language belongs to the shared catalogue, so a test that looks up a text selects it
 * first and the fixture puts Russian back afterwards. The last test also switches the signer's
 * separate catalogue and restores that one itself.
 */
#include "panel/src/PanelTexts.h"
#include "base/l10n/SignerTexts.h"
#include "base/fs/tests/TestSupport.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

struct ExpectedText {
    std::string code;
    std::string english; // UTF-8, as the data file holds it
    std::string russian; // UTF-8
    std::string origin;
};

// A row must fit on one line of the file, so a line feed is written there as a backslash and an n.
// Any other backslash is kept as it stands, also one that ends the field.
std::string unescape(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == 'n') {
            text += '\n';
            // Skips the n, which the next round would otherwise copy after the line feed.
            ++i;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Reads the file anew on each call and keeps its order. A file that cannot be opened gives no rows
// and no error; the count of 141 in the first test is what notices it, since a loop over no rows
// passes.
std::vector<ExpectedText> expectedTexts()
{
    std::ifstream file(PANEL_TEXTS_FILE);
    std::vector<ExpectedText> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        // An empty field between two tabs is kept, but a tab at the end of the line adds no field,
        // so a row with an empty last column has three fields and is refused.
        for (std::string field; std::getline(stream, field, '\t');)
            fields.push_back(field);
        if (fields.size() != 4)
            throw std::runtime_error("malformed line: " + line);
        rows.push_back({fields[0], unescape(fields[1]), unescape(fields[2]), fields[3]});
    }
    return rows;
}

class PanelTexts : public ::testing::Test
{
  protected:
    void TearDown() override { control_panel::localization().setLanguage(Language::RU); }
    // Selecting a language is a const operation of the catalogue, so this const reference is
    // enough to switch it for every user of it.
    const Localization& catalogue = control_panel::localization();
};

TEST_F(PanelTexts, HoldsExactlyTheDescribedCodes)
{
    const auto expected = expectedTexts();
    std::set<std::string> expectedCodes;
    for (const auto& row : expected)
        expectedCodes.insert(row.code);
    // Rows and distinct codes are counted apart: a set drops repeats, so a code listed twice would
    // show only in the row count.
    EXPECT_EQ(expected.size(), 141u);
    EXPECT_EQ(expectedCodes.size(), 141u);
    std::set<std::string> codes;
    for (const auto& row : control_panel::catalogueRows())
        codes.insert(std::string(row.key));
    EXPECT_EQ(control_panel::catalogueRows().size(), 141u);
    EXPECT_EQ(codes, expectedCodes);
}

TEST_F(PanelTexts, EveryTextMatchesByteForByteInBothLanguages)
{
    for (const auto& row : expectedTexts()) {
        catalogue.setLanguage(Language::EN);
        // The expected text is converted, not the answer, so that the catalogue's own bytes are
        // compared.
        EXPECT_EQ(catalogue.message(row.code.c_str()), encoding::utf8_to_cp1251(row.english)) << row.code;
        catalogue.setLanguage(Language::RU);
        EXPECT_EQ(catalogue.message(row.code.c_str()), encoding::utf8_to_cp1251(row.russian)) << row.code;
    }
}

TEST_F(PanelTexts, EnglishIsAsciiExceptTheCyrillicLetterOfCrypto)
{
    catalogue.setLanguage(Language::EN);
    for (const auto& row : control_panel::catalogueRows()) {
        const std::string text = catalogue.message(std::string(row.key).c_str());
        // Where char is signed, a byte such as 0xD1 is negative and would not exceed 0x7F without
        // the cast.
        const std::size_t nonAscii = std::count_if(
            text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
        EXPECT_EQ(nonAscii, row.key == "QSCP-005014" ? 1u : 0u) << row.key;
    }
    // 0xD1 is the Cyrillic capital Es in Windows-1251, which looks like a Latin C.
    EXPECT_EQ(std::string(catalogue.message("QSCP-005014")), "\xD1rypto:");
}

TEST_F(PanelTexts, LanguageSwitchChangesLaterLookups)
{
    catalogue.setLanguage(Language::EN);
    EXPECT_STREQ(catalogue.message("QSCP-000009"), "Running");
    catalogue.setLanguage(Language::RU);
    EXPECT_EQ(std::string(catalogue.message("QSCP-000009")), "\xC7\xE0\xEF\xF3\xF9\xE5\xED"); // Запущен
}

// The data file has no Ukrainian column; this language falls back to English, not to Russian.
TEST_F(PanelTexts, UkrainianReadersGetTheEnglishTexts)
{
    catalogue.setLanguage(Language::UK);
    EXPECT_STREQ(catalogue.message("QSCP-000007"), "Yes");
    EXPECT_STREQ(catalogue.message("QSCP-006105"), "Cache was cleared");
}

TEST_F(PanelTexts, PlaceholdersTakeOtherTexts)
{
    catalogue.setLanguage(Language::EN);
    // The first argument is itself a catalogue text, so both lookups must be made in the same
    // language.
    EXPECT_EQ(catalogue.message("QSCP-006010", catalogue.message("QSCP-006011"), "ORVEX Darezu"),
              "An error occurred during the startup process of ORVEX Darezu");
    catalogue.setLanguage(Language::RU);
    EXPECT_EQ(encoding::cp1251_to_utf8(
                  catalogue.message("QSCP-006010", catalogue.message("QSCP-006012"), "ORVEX Darezu")),
              "Произошла ошибка во время процесса остановки ORVEX Darezu");
}

TEST_F(PanelTexts, UnknownCodesFail)
{
    for (const Language language : {Language::RU, Language::EN, Language::UK}) {
        catalogue.setLanguage(language);
        // A code must match exactly: the signer's QS prefix, lower case and an empty code are
        // refused like an unlisted number.
        for (const char* code : {"QSCP-000000", "QSCP-006016", "QSCP-010007", "QS-006001", "qscp-000001", ""})
            EXPECT_THROW(catalogue.message(code), std::out_of_range) << code;
    }
}

// The Russian texts read as the system's iconv reads Windows-1251.
TEST_F(PanelTexts, RussianTextsDecodeAsIconvDoes)
{
    catalogue.setLanguage(Language::RU);
    const auto expected = expectedTexts();
    const testsupport::TempFolder folder;
    std::string joined;
    // Texts can hold line feeds, so 0x1E ends each one; the conversion leaves that byte unchanged.
    for (const auto& row : expected)
        joined += std::string(catalogue.message(row.code.c_str())) + '\x1E';
    testsupport::writeText(folder / "ru.txt", joined);
    const auto converted = testsupport::run("iconv -f CP1251 -t UTF-8 '" + (folder / "ru.txt") + "'");
    ASSERT_EQ(converted.status, 0);
    std::vector<std::string> decoded;
    std::stringstream stream(converted.output);
    for (std::string text; std::getline(stream, text, '\x1E');)
        decoded.push_back(text);
    // The loop below uses one index for both lists, so a differing count has to stop the test
    // here.
    ASSERT_EQ(decoded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(decoded[i], expected[i].russian) << expected[i].code;
        EXPECT_EQ(encoding::cp1251_to_utf8(catalogue.message(expected[i].code.c_str())), decoded[i])
            << expected[i].code;
    }
}

// The crash notice tells the user which link of the panel builds the diagnostic archive: it must name
// the link's caption exactly, in quotes, in either language.
TEST_F(PanelTexts, CrashNoticeNamesThePanelsInformationLink)
{
    const Localization& signer = orvex_signer::localization();
    for (const Language language : {Language::RU, Language::EN}) {
        catalogue.setLanguage(language);
        signer.setLanguage(language);
        const std::string link = catalogue.message("QSCP-004101");
        const std::string notice = signer.message("QS-011001");
        // The quotes are part of the search, so a longer caption that merely contains this one
        // does not pass.
        EXPECT_NE(notice.find("\"" + link + "\""), std::string::npos)
            << encoding::cp1251_to_utf8(notice) << " / " << encoding::cp1251_to_utf8(link);
    }
    // The fixture restores only the panel's catalogue. A failed EXPECT above does not leave the
    // test, so this line is still reached.
    signer.setLanguage(Language::RU);
}

} // namespace
