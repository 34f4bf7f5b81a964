#include "api/properties/PropertyQuota.h"

#include "base/text/Site.h"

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

// The origin a scoped key names after its last "@"; empty for a global key.
std::string_view originOfKey(std::string_view key)
{
    const auto at = key.rfind('@');
    return at == std::string_view::npos ? std::string_view() : key.substr(at + 1);
}

// Sites of the origins met in one pass over the file: each origin is looked up once.
class Sites
{
  public:
    const std::string& of(std::string_view origin)
    {
        auto found = known_.find(origin);
        if (found == known_.end())
            found = known_.emplace(std::string(origin), web_site::siteOf(origin)).first;
        return found->second;
    }
    bool keyOfSite(std::string_view key, const std::string& site)
    {
        const std::string_view origin = originOfKey(key);
        return !origin.empty() && of(origin) == site;
    }

  private:
    std::map<std::string, std::string, std::less<>> known_;
};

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

// What the owners' list charges one origin: its entry in the list and the global keys it lists (a
// listed key scoped to the site itself is counted with the site's scoped keys).
std::size_t listedUsage(const Entries& entries, const nlohmann::json& list, std::string_view origin, Sites& sites,
                        const std::string& site)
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
        if (found != entries.end() && !sites.keyOfSite(name, site))
            size += lineSize(found->first, found->second);
    }
    return size;
}

std::size_t siteUsage(const Entries& entries, const nlohmann::json& list, const std::string& site, Sites& sites)
{
    std::size_t size = 0;
    for (const auto& [key, value] : entries)
        if (sites.keyOfSite(key, site))
            size += lineSize(key, value);
    for (const auto& [owner, keys] : list.items())
        if (sites.of(owner) == site)
            size += listedUsage(entries, list, owner, sites, site);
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
    if (origin.empty())
        return 0;
    Sites sites;
    const std::string site = sites.of(origin);
    return siteUsage(entries, owners(entries), site, sites);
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

void checkApprovedWrite(const Entries& after, const std::string& storedKey)
{
    const auto written = after.find(storedKey);
    if (written != after.end() && (written->second.size() > MAX_VALUE_SIZE || storedKey.size() > MAX_KEY_SIZE))
        tooBig();
}

void checkPageWrite(const Entries& before, const Entries& after, std::string_view origin,
                    const std::string& storedKey)
{
    checkApprovedWrite(after, storedKey);
    const std::size_t used = usage(after, origin);
    if (used > SITE_QUOTA && used > usage(before, origin))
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
        // one pass over the entries: each scoped key belongs to the site of the origin after its last "@"
        Sites sites;
        std::map<std::string, std::size_t, std::less<>> used;
        for (const auto& [key, value] : entries) {
            const std::string_view origin = originOfKey(key);
            if (!origin.empty())
                used[sites.of(origin)] += lineSize(key, value);
        }
        for (const auto& [owner, keys] : list.items()) {
            const std::string& site = sites.of(owner);
            used[site] += listedUsage(entries, list, owner, sites, site);
        }
        std::set<std::string> over;
        for (const auto& [site, size] : used)
            if (size > SITE_QUOTA)
                over.insert(site);
        std::erase_if(entries, [&](const auto& entry) {
            const std::string_view origin = originOfKey(entry.first);
            return entry.first != OWNERS_KEY && !origin.empty() && over.count(sites.of(origin)) != 0;
        });
        for (auto owner = list.begin(); owner != list.end();) {
            if (over.count(sites.of(owner.key())) == 0) {
                ++owner;
                continue;
            }
            for (const auto& key : owner.value())
                if (key.is_string())
                    entries.erase(key.get<std::string>());
            owner = list.erase(owner);
        }
        dropStaleOwners(list, entries);
        storeOwners(entries, list);
    }
    return entries.size() != before;
}

} // namespace client_prop
