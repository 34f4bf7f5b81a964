// The main tab names a full message-queue table, which fails every page's request, in words.

#include "base/l10n/SignerTexts.h"
#include "panel/src/layout/AppDataManager.h"

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <fstream>
#include <thread>

namespace
{

// The text of the shipped layout's queue notice label, read now; nullopt when the main tab has none.
std::optional<std::string> shownNotice()
{
    std::ifstream file(SHIPPED_LAYOUT);
    const auto shipped = nlohmann::json::parse(file);
    std::optional<std::int64_t> id;
    for (const auto& label : shipped.at("widgets").at("labels"))
        if (label.at("text") == "queue_notice" && label.at("tabIndex") == 0)
            id = label.at("id").get<std::int64_t>();
    if (!id)
        return std::nullopt;
    const utils::AppDataManager layout(SHIPPED_LAYOUT, [] { return control_panel::OrvexSignerHost::Info{}; });
    for (const auto& label : layout.labelsInfo())
        if (static_cast<std::int64_t>(label.id) == *id)
            return label.info.text;
    return std::nullopt;
}

} // namespace

TEST(QueueNotice, AFullQueueTableIsNamedOnTheMainTab)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private IPC namespace";
    orvex_signer::localization().setLanguage(Language::EN);
    std::optional<std::string> free, full;
    std::string expected, failure;
    // the namespace and its queue limit are this thread's alone
    std::thread filled([&] {
        if (::unshare(CLONE_NEWIPC) != 0) {
            failure = "unshare";
            return;
        }
        free = shownNotice();
        std::ofstream("/proc/sys/kernel/msgmni") << 0;
        full = shownNotice();
        expected = orvex_signer::localization().message("QS-008011");
    });
    filled.join();
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(free.has_value()) << "no queue notice on the main tab";
    EXPECT_EQ(*free, "");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, expected);
    EXPECT_NE(expected.find("message-queue table is full"), std::string::npos);
}
