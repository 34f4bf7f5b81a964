/*
 * Counts, per site, the windows in a row that went unanswered and turns a long enough row into a
 * timed hold. SiteWindow drives it: its constructor asks check for permission, and its destructor
 * reports the outcome through answered or unanswered. The records sit in one map behind one mutex,
 * and lapsed ones are dropped only when another unanswered window is recorded.
 */
#include "dialogs/toolkit/WindowBackOff.h"

#include "base/errors/CommandErrors.h"
#include "base/text/Site.h"

#include <algorithm>

namespace toolkit
{
namespace
{

// Every subdomain of a site shares its record: a page cannot open a fresh row of windows by framing
// another name of its own domain.
std::string siteKey(std::string_view origin)
{
    return origin.empty() ? std::string() : web_site::siteOf(origin);
}

} // namespace

WindowBackOff::WindowBackOff(int holdAfter, std::chrono::seconds repeatWindow)
    : holdAfter_(holdAfter), repeatWindow_(repeatWindow)
{
}

WindowBackOff::Clock::time_point WindowBackOff::lapses(const Record& record) const
{
    return std::max(record.last, record.heldUntil) + repeatWindow_;
}

bool WindowBackOff::allows(std::string_view site, Clock::time_point now) const
{
    return site.empty() || now >= heldUntil(site);
}

void WindowBackOff::check(std::string_view site, Clock::time_point now) const
{
    if (site.empty())
        return;
    const Clock::time_point until = heldUntil(site);
    if (now >= until)
        return;
    // whole seconds, rounded up: a hold never reads as over while it lasts
    const auto left = std::chrono::ceil<std::chrono::seconds>(until - now).count();
    throw WindowsHeldBack(siteKey(site), static_cast<std::uint64_t>(left));
}

// Takes the lock itself, so allows and check must call it without holding the mutex, which is not
// recursive.
WindowBackOff::Clock::time_point WindowBackOff::heldUntil(std::string_view site) const
{
    const std::string key = siteKey(site);
    std::lock_guard lock(mutex_);
    const auto found = sites_.find(key);
    // An unknown site gets the clock's epoch, which the callers' comparisons treat as a hold
    // already over.
    return found == sites_.end() ? Clock::time_point{} : found->second.heldUntil;
}

void WindowBackOff::unanswered(std::string_view site, Clock::time_point now)
{
    if (site.empty())
        return;
    std::string key = siteKey(site);
    std::lock_guard lock(mutex_);
    // Must come before the lookup, since it may erase the very record the iterator would point to.
    forgetLapsed(now);
    auto found = sites_.find(key);
    if (found == sites_.end())
        found = sites_.emplace(std::move(key), Record{}).first;
    Record& record = found->second;
    // A fresh record starts at row 0, so both branches give it 1.
    record.row = now > lapses(record) ? 1 : record.row + 1;
    record.last = now;
    if (record.row < holdAfter_)
        return;
    auto hold = std::chrono::duration_cast<Clock::duration>(FIRST_HOLD);
    // With the default of 3, row 3 holds for 30 seconds, row 4 for 60 and row 8 for 960; row 9
    // reaches 1920 and is cut to 1800 below. Stopping at the longest hold also keeps a very long
    // row from overflowing the duration.
    for (int further = holdAfter_; further < record.row && hold < LONGEST_HOLD; ++further)
        hold *= 2;
    record.heldUntil = now + std::min(hold, std::chrono::duration_cast<Clock::duration>(LONGEST_HOLD));
    ++generation_;
}

void WindowBackOff::answered(std::string_view site)
{
    const std::string key = siteKey(site);
    std::lock_guard lock(mutex_);
    const auto found = sites_.find(key);
    if (found != sites_.end())
        sites_.erase(found);
}

std::vector<WindowBackOff::Hold> WindowBackOff::holds(Clock::time_point now) const
{
    std::vector<Hold> held;
    std::lock_guard lock(mutex_);
    for (const auto& [site, record] : sites_)
        if (now < record.heldUntil)
            held.push_back({site, record.heldUntil});
    return held;
}

void WindowBackOff::liftAll()
{
    std::lock_guard lock(mutex_);
    sites_.clear();
    ++generation_;
}

std::uint64_t WindowBackOff::generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

void WindowBackOff::clear()
{
    std::lock_guard lock(mutex_);
    sites_.clear();
}

// The caller must hold the mutex.
void WindowBackOff::forgetLapsed(Clock::time_point now)
{
    for (auto site = sites_.begin(); site != sites_.end();)
        site = now > lapses(site->second) ? sites_.erase(site) : std::next(site);
    // Stops one below the limit, leaving room for the record unanswered may add. The first to
    // lapse goes first, so a site under a long hold outlasts one with an old row.
    while (sites_.size() >= MOST_SITES) {
        const auto stalest = std::min_element(sites_.begin(), sites_.end(), [this](const auto& a, const auto& b) {
            return lapses(a.second) < lapses(b.second);
        });
        sites_.erase(stalest);
    }
}

WindowBackOff& windowBackOff()
{
    static WindowBackOff backOff;
    return backOff;
}

// When check throws, the object was never constructed and its destructor does not run, so a
// refused window does not lengthen the row.
SiteWindow::SiteWindow(std::string_view site) : site_(site)
{
    windowBackOff().check(site_, WindowBackOff::Clock::now());
}

SiteWindow::~SiteWindow()
{
    // gone takes precedence over answered: with both set, the record stays untouched.
    if (!shown_ || gone_)
        return;
    if (answered_)
        windowBackOff().answered(site_);
    else
        windowBackOff().unanswered(site_, WindowBackOff::Clock::now());
}

} // namespace toolkit
