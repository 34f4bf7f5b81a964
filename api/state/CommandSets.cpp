#include "api/state/CommandSets.h"

#include <cstdint>
#include <utility>

bool isCryptoProviderCommand(json_api::CommandId id)
{
    static constexpr std::pair<std::uint32_t, std::uint32_t> RANGES[] = {
        {100, 106}, {108, 109}, {111, 113}, {120, 127}, {130, 135},
        {139, 153}, {155, 158}, {160, 160}, {170, 184}, {500, 504},
    };
    const auto number = static_cast<std::uint32_t>(id);
    for (const auto& [first, last] : RANGES)
        if (number >= first && number <= last)
            return true;
    return false;
}

namespace cryptoprovider
{

bool isStatePreserveCommand(json_api::CommandId id)
{
    const auto number = static_cast<std::uint32_t>(id);
    return number == 111 || number == 176 || (number >= 500 && number <= 504);
}

bool isCryptoApiStore(KeyStoreType type)
{
    return type == 2 || type == 4 || type == 8 || type == 9;
}

} // namespace cryptoprovider
