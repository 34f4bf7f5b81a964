#include "vaviravozor/src/SiteTurns.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

TEST(SiteTurns, WeightGrowsWithTimeTakenAndHalvesEveryHalfLife)
{
    SiteTurns turns;
    const auto start = SiteTurns::Clock::now();
    EXPECT_EQ(turns.weight("bank.example", start), 0);
    turns.charge("evil.example", 1s, start);
    turns.charge("bank.example", 5ms, start);
    EXPECT_NEAR(turns.weight("evil.example", start), 1.0, 1e-9);
    EXPECT_NEAR(turns.weight("evil.example", start + SiteTurns::HALF_LIFE), 0.5, 1e-9);
    // the site of small requests goes before the site of a large one
    EXPECT_LT(turns.weight("bank.example", start), turns.weight("evil.example", start));
    // a window the user answers slowly counts as no more than MOST_CHARGED
    turns.charge("slow.example", 3min, start);
    EXPECT_NEAR(turns.weight("slow.example", start), 2.0, 1e-9);
}

TEST(SiteTurns, ManySmallRequestsWeighAsMuchAsALargeOneSoNeitherStarves)
{
    SiteTurns turns;
    auto now = SiteTurns::Clock::now();
    turns.charge("large.example", 1s, now);
    int small = 0;
    while (turns.weight("flood.example", now) <= turns.weight("large.example", now) && small < 100000) {
        turns.charge("flood.example", 500us, now);
        now += 500us;
        ++small;
    }
    // the flood weighs as much as the large body after about a second's worth of requests
    EXPECT_GT(small, 1000);
    EXPECT_LT(small, 4000);
}

TEST(SiteTurns, FadedSitesAreForgottenAndTheCountIsBounded)
{
    SiteTurns turns;
    const auto start = SiteTurns::Clock::now();
    for (std::size_t i = 0; i < 3 * SiteTurns::MOST_SITES; ++i)
        turns.charge("s" + std::to_string(i) + ".example", 1ms + std::chrono::microseconds(i), start);
    EXPECT_EQ(turns.size(), SiteTurns::MOST_SITES);
    // the heaviest are kept
    EXPECT_GT(turns.weight("s" + std::to_string(3 * SiteTurns::MOST_SITES - 1) + ".example", start), 0);
    EXPECT_EQ(turns.weight("s0.example", start), 0);
    // minutes later, one request leaves one site remembered
    turns.charge("bank.example", 1ms, start + 10min);
    EXPECT_EQ(turns.size(), 1u);
}
