#include "api/properties/PropertyQuota.h"

#include "base/errors/BasicException.h"
#include "base/json/Escape.h"
#include "base/json/JsonParse.h"
#include "base/l10n/SignerTexts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace client_prop
{
namespace
{

// What a list entry of one key costs its owner: the quoted name and its separator.
constexpr std::size_t LISTED_KEY_COST = 4;

std::size_t lineSize(std::string_view key, std::string_view value)
{
    return key.size() + value.size() + 2;
}

bool namesOrigin(std::string_view key, std::string_view origin)
{
    return !origin.empty() && key.size() > origin.size() && key.ends_with(origin) &&
           key[key.size() - origin.size() - 1] == '@';
}

// The owners' list: origin -> the global keys it wrote last. Anything unreadable counts as no list.
nlohmann::json owners(const Entries& entries)
{
    const auto found = entries.find(OWNERS_KEY);
    if (found == entries.end())
        return nlohmann::json::object();
    nlohmann::json list = json_text::parseOrDiscarded(conv::unescape_string(found->second));
    if (!list.is_object())
        return nlohmann::json::object();
    for (auto it = list.begin(); it != list.end();) {
        if (!it.value().is_array())
            it = list.erase(it);
        else
            ++it;
    }
    return list;
}

void storeOwners(Entries& entries, const nlohmann::json& list)
{
    if (list.empty())
        entries.erase(OWNERS_KEY);
    else
        entries[OWNERS_KEY] = conv::escape_string(list.dump());
}

// Keeps in each origin's list only the keys the file still holds, and no empty list.
void dropStaleOwners(nlohmann::json& list, const Entries& entries)
{
    for (auto it = list.begin(); it != list.end();) {
        auto& keys = it.value();
        for (auto key = keys.begin(); key != keys.end();) {
            if (!key->is_string() || entries.count(key->get<std::string>()) == 0)
                key = keys.erase(key);
            else
                ++key;
        }
        if (keys.empty())
            it = list.erase(it);
        else
            ++it;
    }
}

std::size_t listedUsage(const Entries& entries, const nlohmann::json& list, std::string_view origin)
{
    const auto keys = list.find(std::string(origin));
    if (keys == list.end())
        return 0;
    std::size_t size = origin.size() + LISTED_KEY_COST;
    for (const auto& key : *keys) {
        if (!key.is_string())
            continue;
        const std::string& name = key.get_ref<const std::string&>();
        size += name.size() + LISTED_KEY_COST;
        const auto found = entries.find(name);
        if (found != entries.end() && !namesOrigin(name, origin))
            size += lineSize(found->first, found->second);
    }
    return size;
}

[[noreturn]] void tooBig()
{
    throw BasicException(501, orvex_signer::localization().message("QS-002001"), "");
}

} // namespace

std::size_t textSize(const Entries& entries)
{
    std::size_t size = 0;
    for (const auto& [key, value] : entries)
        size += lineSize(key, value);
    return size;
}

std::size_t usage(const Entries& entries, std::string_view origin)
{
    std::size_t size = 0;
    if (!origin.empty())
        for (const auto& [key, value] : entries)
            if (namesOrigin(key, origin))
                size += lineSize(key, value);
    return size + listedUsage(entries, owners(entries), origin);
}

void recordOwner(Entries& entries, std::string_view origin, const std::string& storedKey)
{
    if (namesOrigin(storedKey, origin))
        return;
    nlohmann::json list = owners(entries);
    // the key is charged to its last writer alone
    for (auto& [owner, keys] : list.items())
        if (owner != origin)
            std::erase(keys.get_ref<nlohmann::json::array_t&>(), nlohmann::json(storedKey));
    dropStaleOwners(list, entries);
    auto& mine = list[std::string(origin)];
    if (!mine.is_array())
        mine = nlohmann::json::array();
    if (std::find(mine.begin(), mine.end(), nlohmann::json(storedKey)) == mine.end())
        mine.push_back(storedKey);
    storeOwners(entries, list);
}

void checkPageWrite(const Entries& before, const Entries& after, std::string_view origin,
                    const std::string& storedKey)
{
    const auto written = after.find(storedKey);
    if (written != after.end() && (written->second.size() > MAX_VALUE_SIZE || storedKey.size() > MAX_KEY_SIZE))
        tooBig();
    const std::size_t used = usage(after, origin);
    if (used > ORIGIN_QUOTA && used > usage(before, origin))
        tooBig();
    const std::size_t total = textSize(after);
    if (total > MAX_SHARED_SIZE && total > textSize(before))
        tooBig();
}

bool pruneOversized(Entries& entries)
{
    if (textSize(entries) <= MAX_SHARED_SIZE)
        return false;
    const std::size_t before = entries.size();
    std::erase_if(entries, [](const auto& entry) {
        return entry.first != OWNERS_KEY &&
               (entry.first.size() > MAX_KEY_SIZE || entry.second.size() > MAX_VALUE_SIZE);
    });
    nlohmann::json list = owners(entries);
    dropStaleOwners(list, entries);
    storeOwners(entries, list);
    if (textSize(entries) > MAX_SHARED_SIZE) {
        // one pass over the entries: each scoped key belongs to the origin after its last "@"
        std::map<std::string, std::size_t, std::less<>> used;
        for (const auto& [key, value] : entries) {
            const auto at = key.rfind('@');
            if (at != std::string::npos && at + 1 < key.size())
                used[key.substr(at + 1)] += lineSize(key, value);
        }
        for (const auto& [owner, keys] : list.items())
            used[owner] += listedUsage(entries, list, owner);
        std::set<std::string> over;
        for (const auto& [origin, size] : used)
            if (size > ORIGIN_QUOTA)
                over.insert(origin);
        for (const auto& origin : over) {
            std::erase_if(entries, [&](const auto& entry) { return namesOrigin(entry.first, origin); });
            if (const auto keys = list.find(origin); keys != list.end())
                for (const auto& key : *keys)
                    if (key.is_string())
                        entries.erase(key.get<std::string>());
            list.erase(origin);
        }
        dropStaleOwners(list, entries);
        storeOwners(entries, list);
    }
    return entries.size() != before;
}

} // namespace client_prop
