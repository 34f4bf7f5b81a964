#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

// Whose request the request process serves next when several wait: the site whose requests took the
// least of its time lately. Each request's time counts (at most MOST_CHARGED of it: a window the user
// answers slowly is no weight of the site's), halving every HALF_LIFE, so that a site of small
// requests goes before one of large bodies, and a site that floods small requests soon weighs as
// much as one large body and lets it go. A site whose weight has faded is forgotten; at most
// MOST_SITES are remembered, the lightest forgotten first.
class SiteTurns
{
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds HALF_LIFE{10};
    static constexpr std::chrono::seconds MOST_CHARGED{2};
    static constexpr std::size_t MOST_SITES = 1024;

    // The site's weight at the moment, in seconds.
    double weight(const std::string& site, Clock::time_point now) const;
    // Counts what one request of the site took.
    void charge(const std::string& site, Clock::duration spent, Clock::time_point now);
    // Sites remembered.
    std::size_t size() const { return sites_.size(); }

  private:
    struct Weight {
        double seconds = 0;
        Clock::time_point at;
    };
    static double faded(const Weight& weight, Clock::time_point now);

    std::unordered_map<std::string, Weight> sites_;
};
