#include "vaviravozor/src/SiteTurns.h"

#include <algorithm>
#include <cmath>

namespace
{

// A weight below this (a microsecond) is no weight.
constexpr double FORGOTTEN = 1e-6;

} // namespace

double SiteTurns::faded(const Weight& weight, Clock::time_point now)
{
    const double elapsed = std::chrono::duration<double>(now - weight.at).count();
    const double halfLife = std::chrono::duration<double>(HALF_LIFE).count();
    return elapsed <= 0 ? weight.seconds : weight.seconds * std::exp2(-elapsed / halfLife);
}

double SiteTurns::weight(const std::string& site, Clock::time_point now) const
{
    const auto found = sites_.find(site);
    return found == sites_.end() ? 0 : faded(found->second, now);
}

void SiteTurns::charge(const std::string& site, Clock::duration spent, Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(std::clamp<Clock::duration>(spent, {}, MOST_CHARGED)).count();
    Weight& weight = sites_[site];
    weight.seconds = faded(weight, now) + seconds;
    weight.at = now;
    // nothing is kept of a site that has not asked for a while
    std::erase_if(sites_, [&site, now](const auto& entry) {
        return entry.first != site && faded(entry.second, now) < FORGOTTEN;
    });
    while (sites_.size() > MOST_SITES)
        sites_.erase(std::min_element(sites_.begin(), sites_.end(), [&site, now](const auto& a, const auto& b) {
            // the site just charged is kept
            return a.first != site && (b.first == site || faded(a.second, now) < faded(b.second, now));
        }));
}
