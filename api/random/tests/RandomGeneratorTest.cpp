#include "api/random/RandomGenerator.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace
{

using nlohmann::json;

// A provider whose store asks for seeding: the seeding wants the given keys in order and records what it got.
class SeedingProvider : public CryptoProviderRU
{
  public:
    SeedingProvider(bool needsSeeding, std::vector<int> wanted, std::vector<std::string> available)
        : needsSeeding_(needsSeeding), wanted_(std::move(wanted)), available_(std::move(available))
    {
    }
    bool needInitRND() override { return needsSeeding_; }
    void initRND(int (*callback)(int, int, int, void*)) override
    {
        for (std::size_t i = 0; i < wanted_.size(); ++i) {
            const int got = callback(wanted_[i], static_cast<int>(i + 1), 0, nullptr);
            std::lock_guard lock(mutex_);
            received_.push_back(got);
        }
    }
    std::vector<std::string> availableCrypto(const std::vector<std::string>&) override { return available_; }
    std::vector<int> received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    bool needsSeeding_;
    std::vector<int> wanted_;
    std::vector<std::string> available_;
    std::mutex mutex_;
    std::vector<int> received_;
};

json press(const json& params, const std::shared_ptr<SeedingProvider>& provider)
{
    return cryptoprovider::keyPressHandle(params, provider, [&] { return provider; });
}

TEST(KeyPressSeeding, NoSeedingNeededAnswersMinusOneWhateverTheCode)
{
    const auto provider = std::make_shared<SeedingProvider>(false, std::vector<int>{}, std::vector<std::string>{});
    for (const char* params : {"{}", R"({"code":65})", R"({"code":"65"})", R"({"code":""})"})
        EXPECT_EQ(press(json::parse(params), provider), json::parse(R"({"currentCharNum":0,"requestedChar":-1})"));
    EXPECT_THROW(getCryptoProvider()->needInitRND(), KeyStoreNotSelected); // no store: the error passes
    EXPECT_THROW(cryptoprovider::keyPressHandle(json::object(), getCryptoProvider()), KeyStoreNotSelected);
}

TEST(KeyPressSeeding, PageDrivesTheSeedingKeyByKey)
{
    const auto provider =
        std::make_shared<SeedingProvider>(true, std::vector<int>{70, 71, 72}, std::vector<std::string>{"ccom34"});
    // A code before any start: nothing runs.
    EXPECT_EQ(press(json::parse(R"({"code":65})"), provider), json::parse(R"({"currentCharNum":0,"requestedChar":-1})"));

    EXPECT_EQ(press(json::parse(R"({"code":""})"), provider), json::parse(R"({"currentCharNum":1,"requestedChar":70})"));
    // A second start while the seeding runs answers the same request and starts nothing new.
    EXPECT_EQ(press(json::object(), provider), json::parse(R"({"currentCharNum":1,"requestedChar":70})"));
    EXPECT_EQ(press(json::parse(R"({"code":65})"), provider), json::parse(R"({"currentCharNum":2,"requestedChar":71})"));
    EXPECT_EQ(press(json::parse(R"({"code":" 66xyz"})"), provider),
              json::parse(R"({"currentCharNum":3,"requestedChar":72})"));
    EXPECT_EQ(press(json::parse(R"({"code":67})"), provider), json::parse(R"({"currentCharNum":0,"requestedChar":-1})"));
    EXPECT_EQ(provider->received(), (std::vector<int>{65, 66, 67}));
    EXPECT_THROW(RandomGenerator::getInstance(), RandomGeneratorNotInitialized);
}

TEST(KeyPressSeeding, StartWithoutCcomFailsAndCreatesNothing)
{
    const auto provider = std::make_shared<SeedingProvider>(true, std::vector<int>{70}, std::vector<std::string>{});
    EXPECT_THROW(press(json::object(), provider), CryptoComLoadError);
    EXPECT_THROW(RandomGenerator::getInstance(), RandomGeneratorNotInitialized);
    // The machine's own provider finds no ccom type either.
    EXPECT_THROW(cryptoprovider::keyPressHandle(json::object(), provider), CryptoComLoadError);
}

TEST(KeyPressSeeding, CodesThatAreNoNumbers)
{
    const auto provider =
        std::make_shared<SeedingProvider>(true, std::vector<int>{70}, std::vector<std::string>{"ccom33"});
    EXPECT_THROW(press(json::parse(R"({"code":"abc"})"), provider), std::invalid_argument);
    EXPECT_THROW(press(json::parse(R"({"code":"99999999999"})"), provider), std::out_of_range);
}

TEST(KeyPressSeeding, GeneratorFields)
{
    RandomGenerator::init();
    const auto generator = RandomGenerator::getInstance();
    EXPECT_FALSE(generator->needKeyTyped());
    generator->requestKey(9, 4);
    EXPECT_TRUE(generator->needKeyTyped());
    EXPECT_EQ(generator->step(), 4);
    generator->setKeyTyped(10);
    EXPECT_FALSE(generator->needKeyTyped());
    EXPECT_TRUE(generator->isKeyTyped());
    EXPECT_EQ(generator->keyTyped(), 10);
    generator->reset();
    EXPECT_EQ(generator->keyTyped(), -1);
    EXPECT_EQ(generator->step(), 0);
    RandomGenerator::release(generator);
    EXPECT_THROW(RandomGenerator::getInstance(), RandomGeneratorNotInitialized);
    EXPECT_THROW(RandomGenerator::callback(1, 1, 0, nullptr), RandomGeneratorNotInitialized);
}

} // namespace
