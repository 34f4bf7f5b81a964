/*
 * Checks the panel's question and message dialogs through a toolkit that records what it is asked
 * to show. Texts go in as CP1251 and must reach the toolkit as UTF-8. The fixture installs the
 * recorder before a test and removes it afterwards, while one test outside it runs with no toolkit
 * and reads standard error instead. The installed toolkit and the language outlast a single test,
 * so TearDown resets both.
 */
#include "panel/src/PanelDialogs.h"
#include "base/text/Encoding.h"
#include "dialogs/toolkit/Toolkit.h"
#include "panel/src/PanelTexts.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace
{

// Records the question or message it is shown and answers as told.
class RecordingToolkit : public toolkit::Toolkit
{
  public:
    // Throws so that a dialog built by hand, instead of through askYesNo or messageBox, does not
    // pass unnoticed.
    std::unique_ptr<toolkit::DialogWindow> createWindow(std::uint64_t, std::uint64_t) override
    {
        throw std::logic_error("not used");
    }
    std::string openPanel(const toolkit::OpenRequest&) override { return {}; }
    std::string savePanel(const toolkit::SaveRequest&) override { return {}; }
    bool askYesNo(const toolkit::Question& question) override
    {
        // Stored before the throw, so a question that fails is recorded as well.
        asked = question;
        if (fail)
            throw std::runtime_error("no window");
        return answer;
    }
    void showCertificate(const toolkit::CertificateRequest&) override {}
    void messageBox(std::string_view title, std::string_view text) override
    {
        // Copied into strings because the views need not outlive the call, and the test reads them
        // later.
        shown = std::make_pair(std::string(title), std::string(text));
    }

    bool answer = false;
    bool fail = false;
    // Empty until the first call, which tells "never asked" apart from a question with empty
    // texts.
    std::optional<toolkit::Question> asked;
    std::optional<std::pair<std::string, std::string>> shown;
};

class PanelDialogs : public ::testing::Test
{
  protected:
    void SetUp() override { toolkit::install(recorder); }
    void TearDown() override
    {
        toolkit::install(nullptr);
        control_panel::localization().setLanguage(Language::RU);
    }
    // Shared with the toolkit registry, so a test can set the answer and read the record while it
    // is installed.
    std::shared_ptr<RecordingToolkit> recorder = std::make_shared<RecordingToolkit>();
};

TEST_F(PanelDialogs, QuestionShowsUtf8TextsWithThePanelsButtons)
{
    control_panel::localization().setLanguage(Language::RU);
    recorder->answer = true;
    EXPECT_TRUE(control_panel::utils::showQuestionDialog(
        encoding::utf8_to_cp1251("ORVEX Darezu"), control_panel::localization().message("QSCP-006024")));
    // Must stop the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(recorder->asked);
    EXPECT_EQ(recorder->asked->message, "ORVEX Darezu");
    EXPECT_EQ(recorder->asked->informative, "Внимание! Очистка кэша может привести к сбросу некоторых "
                                            "настроек в системе ДБО \"pElmo\". Продолжить?");
    EXPECT_EQ(recorder->asked->yesText, "Да");
    EXPECT_EQ(recorder->asked->noText, "Нет");

    // The button texts follow the language at the time of the call; the recorder stays installed.
    // The second question overwrites the first record.
    control_panel::localization().setLanguage(Language::EN);
    recorder->answer = false;
    EXPECT_FALSE(control_panel::utils::showQuestionDialog("t", "q"));
    EXPECT_EQ(recorder->asked->yesText, "Yes");
    EXPECT_EQ(recorder->asked->noText, "No");
}

TEST_F(PanelDialogs, QuestionThatCannotBeAskedAnswersNo)
{
    recorder->fail = true;
    // The exception must not escape, and a question nobody saw must not count as consent.
    EXPECT_FALSE(control_panel::utils::showQuestionDialog("t", "q"));
}

TEST_F(PanelDialogs, MessageBoxShowsTitleAndTextAsUtf8)
{
    control_panel::utils::showMessageBox("ORVEX Darezu", encoding::utf8_to_cp1251("Кэш очищен"), 1, 2);
    ASSERT_TRUE(recorder->shown);
    EXPECT_EQ(recorder->shown->first, "ORVEX Darezu");
    EXPECT_EQ(recorder->shown->second, "Кэш очищен");
}

TEST(PanelDialogsWithoutDisplay, QuestionIsNoAndMessageGoesToStandardError)
{
    // No fixture runs here, so the toolkit is removed explicitly rather than relying on an earlier
    // TearDown.
    toolkit::install(nullptr);
    EXPECT_FALSE(control_panel::utils::showQuestionDialog("ORVEX Darezu", "?"));
    ::testing::internal::CaptureStderr();
    control_panel::utils::showMessageBox("ORVEX Darezu", encoding::utf8_to_cp1251("Кэш очищен"), 0, 0);
    const std::string written = ::testing::internal::GetCapturedStderr();
    // Searches for the two texts only, which leaves the layout of the line open.
    EXPECT_NE(written.find("ORVEX Darezu"), std::string::npos) << written;
    EXPECT_NE(written.find("Кэш очищен"), std::string::npos) << written;
}

} // namespace
