#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/remote/RemoteToolkit.h"

#include "base/errors/CommandErrors.h"
#include "base/l10n/SignerTexts.h"

#include <gtest/gtest.h>

namespace
{

TEST(NoDisplayToolkitTest, NoWindowAndEveryPanelAnswersNoOrNothing)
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
    EXPECT_EQ(noDisplay.openPanel({"t", true, false, "/tmp", {"key"}}), "");
    EXPECT_EQ(noDisplay.openPanel({"t", false, true, "/tmp", {}}), "");
    EXPECT_EQ(noDisplay.savePanel({"t", "a.txt", "/tmp"}), "");
    EXPECT_FALSE(noDisplay.askYesNo({"m", "i", "Да", "Нет"}));
    noDisplay.showCertificate({0x30, 0x00});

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
