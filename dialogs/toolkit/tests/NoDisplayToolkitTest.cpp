#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/remote/RemoteToolkit.h"

#include "base/errors/CommandErrors.h"
#include "base/l10n/SignerTexts.h"

#include <gtest/gtest.h>

namespace
{

// Without a display nobody can answer: no window, and every panel ends as gone, which its callers answer
// "no" or as cancelled without taking it for the user's cancel.
TEST(NoDisplayToolkitTest, NoWindowAndEveryPanelEndsUnanswered)
{
    orvex_signer::localization().setLanguage(Language::EN);
    toolkit::NoDisplayToolkit noDisplay;
    try {
        noDisplay.createWindow(450, 210);
        FAIL() << "a window was built without a display";
    } catch (const GuiInitError& e) {
        EXPECT_EQ(e.code(), 400);
        EXPECT_STREQ(e.what(), "GUI initialization error");
    }
    EXPECT_THROW(noDisplay.openPanel({"t", true, false, "/tmp", {"key"}}), toolkit::WindowGone);
    EXPECT_THROW(noDisplay.openPanel({"t", false, true, "/tmp", {}}), toolkit::WindowGone);
    EXPECT_THROW(noDisplay.savePanel({"t", "a.txt", "/tmp"}), toolkit::WindowGone);
    EXPECT_THROW(noDisplay.askYesNo({"m", "i", "Да", "Нет"}), toolkit::WindowGone);
    EXPECT_THROW(noDisplay.showCertificate({{0x30, 0x00}, "t", "s", {}}), toolkit::WindowGone);

    ::testing::internal::CaptureStderr();
    noDisplay.messageBox("ORVEX Darezu", "text");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ORVEX Darezu: text\n");
}

} // namespace

namespace
{

// Without an installed back-end the first use picks the dialog host installed beside the request process;
// an installed back-end takes its place until it is removed again.
TEST(ToolkitSelectionTest, PicksTheInstalledBackEndElseTheDialogHost)
{
    toolkit::install(nullptr);
    const auto* host = dynamic_cast<toolkit::remote::RemoteToolkit*>(toolkit::current().get());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->hostPath(), toolkit::remote::installedHostPath());
    EXPECT_TRUE(host->hostPath().ends_with("/Applications/ORVEX Darezu.app/Contents/MacOS/ORVEXDialogHost"));
    auto installed = std::make_shared<toolkit::NoDisplayToolkit>();
    toolkit::install(installed);
    EXPECT_EQ(toolkit::current(), installed);
    toolkit::install(nullptr);
    EXPECT_NE(toolkit::current(), installed);
}

} // namespace
