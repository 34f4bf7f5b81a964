#include "api/commands/CommandFactory.h"
#include "api/state/CommandSets.h"
#include "base/errors/CommandErrors.h"
#include "commands/crypto/CryptoProviderCommand.h"
#include "commands/detector/DetectorCommand.h"
#include "provider/facade/ICryptoProvider.h"

#include <gtest/gtest.h>

namespace
{

class Probe : public AbstractCommand
{
  public:
    Probe() : AbstractCommand(json_api::CommandId(5), {{"a", 1}}, true) {}
    void execute() override {}
};

TEST(AbstractCommand, FreshCommandAndErrorAfterResult)
{
    Probe command;
    EXPECT_EQ(command.result(), nlohmann::json::object());
    EXPECT_EQ(command.error().code(), 0);
    EXPECT_STREQ(command.error().what(), "");
    EXPECT_EQ(command.error().data(), "");
    EXPECT_FALSE(command.isDone());
    EXPECT_TRUE(command.isLegacyMode());
    EXPECT_EQ(command.params(), (nlohmann::json{{"a", 1}}));

    command.setResult({{"r", true}});
    command.setError(BasicException(310, "message", "data"));
    EXPECT_EQ(command.result(), (nlohmann::json{{"r", true}}));
    EXPECT_EQ(command.error().code(), 310);
    EXPECT_STREQ(command.error().what(), "message");
    EXPECT_EQ(command.error().data(), "data");
    EXPECT_TRUE(command.isDone());
}

TEST(CommandFactory, FamiliesOfIds)
{
    struct Case {
        std::uint32_t id;
        CommandFamily family;
    };
    const Case cases[] = {
        {107, CommandFamily::None}, {110, CommandFamily::None},           {114, CommandFamily::None},
        {128, CommandFamily::None}, {154, CommandFamily::None},           {159, CommandFamily::None},
        {161, CommandFamily::None}, {169, CommandFamily::None},           {185, CommandFamily::None},
        {204, CommandFamily::None}, {306, CommandFamily::None},           {400, CommandFamily::None},
        {402, CommandFamily::None}, {505, CommandFamily::None},           {9, CommandFamily::None},
        {15, CommandFamily::None},  {100, CommandFamily::CryptoProvider}, {106, CommandFamily::CryptoProvider},
        {108, CommandFamily::CryptoProvider}, {113, CommandFamily::CryptoProvider},
        {131, CommandFamily::CryptoProvider}, {160, CommandFamily::CryptoProvider},
        {184, CommandFamily::CryptoProvider}, {500, CommandFamily::CryptoProvider},
        {504, CommandFamily::CryptoProvider}, {200, CommandFamily::Dialog},
        {203, CommandFamily::Dialog},         {300, CommandFamily::Pelmo2},
        {305, CommandFamily::Pelmo2},         {401, CommandFamily::Detector},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commandFamily(json_api::CommandId(c.id)), c.family) << c.id;
}

TEST(CommandFactory, IdsWithoutAClassAnswerUnknownCommand)
{
    ClientProperties properties("/nonexistent/file", false, "", "");
    const auto provider = getCryptoProvider();
    for (const std::uint32_t id : {9u, 15u, 107u, 110u}) {
        try {
            getCommand(json_api::CommandId(id), nlohmann::json::object(), properties, true, provider, "", false);
            ADD_FAILURE() << id;
        } catch (const UnknownCommand& error) {
            EXPECT_EQ(error.code(), 201);
        }
    }
}

TEST(CommandFactory, EnvironmentIsTheDetectorCommand)
{
    ClientProperties properties("/nonexistent/file", false, "", "");
    const auto command = getCommand(json_api::CommandId(401), nlohmann::json::object(), properties, true,
                                    getCryptoProvider(), "", false);
    EXPECT_NE(dynamic_cast<DetectorCommand*>(command.get()), nullptr);
    EXPECT_EQ(command->id(), json_api::CommandId(401));
}

// The session's provider, flags and properties reach the command: its id, legacy flag and byte order.
TEST(CommandFactory, CryptoProviderIdsGetTheCryptoProviderCommand)
{
    ClientProperties properties("/nonexistent/file", false, "", "");
    for (const bool flags : {false, true}) {
        const auto command = getCommand(json_api::CommandId(108), nlohmann::json::object(), properties, flags,
                                        getCryptoProvider(), "", flags);
        const auto* crypto = dynamic_cast<CryptoProviderCommand*>(command.get());
        ASSERT_NE(crypto, nullptr);
        EXPECT_EQ(crypto->id(), json_api::CommandId(108));
        EXPECT_EQ(crypto->isLegacyMode(), flags);
        EXPECT_EQ(crypto->endian(), flags ? ENDIAN_1 : ENDIAN_0);
    }
}

TEST(CommandSets, PreserveAndCspStoreSets)
{
    for (const std::uint32_t id : {111u, 176u, 500u, 501u, 502u, 503u, 504u})
        EXPECT_TRUE(cryptoprovider::isStatePreserveCommand(json_api::CommandId(id))) << id;
    for (const std::uint32_t id : {110u, 112u, 175u, 177u, 499u, 505u})
        EXPECT_FALSE(cryptoprovider::isStatePreserveCommand(json_api::CommandId(id))) << id;
    for (const KeyStoreType type : {2, 4, 8, 9})
        EXPECT_TRUE(cryptoprovider::isCryptoApiStore(type)) << type;
    for (const KeyStoreType type : {-1, 0, 1, 3, 5, 7, 10})
        EXPECT_FALSE(cryptoprovider::isCryptoApiStore(type)) << type;
}

} // namespace
