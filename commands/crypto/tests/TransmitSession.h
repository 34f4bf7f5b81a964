#pragma once

// Commands sent through the library's entry point as a page sends them, for tests on real key stores.
#include "api/entry/Transmit.h"
#include "api/testing/ApiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace transmit_session
{

inline constexpr char PAGE[] = "https://ib.bank.example";

inline JsonAnswer run(std::uint32_t id, nlohmann::json params, const std::string& session,
                      const std::string& origin = PAGE)
{
    JsonCommand command;
    command.id = json_api::CommandId(id);
    command.params = std::move(params);
    command.sessionInfo = SessionInfo{session, origin};
    JsonAnswer answer;
    EXPECT_EQ(orvex_signer::transmit(&command, &answer), 0);
    return answer;
}

inline std::string openSession(const std::string& origin = PAGE)
{
    return run(10, nlohmann::json::object(), "", origin).result.get<std::string>();
}

// A legacy page's session: opened by the internet-banking service's origin and switched over.
inline std::string openLegacySession()
{
    const std::string session = openSession(ORVEX_PELMO_ORIGIN);
    EXPECT_EQ(run(8, nlohmann::json::object(), session, ORVEX_PELMO_ORIGIN).error.code(), 0);
    return session;
}

}  // namespace transmit_session
