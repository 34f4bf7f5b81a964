#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// A page that asks for a window again each time the user cancels or closes it would hold the request
// process, which serves one request at a time, for every other site, and pester the user. After the
// third window of a site in a row that the user cancelled or closed, each within a minute of the last,
// the site gets no window for a while, and the while doubles with each further one; meanwhile its
// requests for windows are refused with WindowsHeldBack, which names the hold and its end. Only what the
// user did counts: a window that ended without the user's answer (its request's connection went away,
// its time ran out, its dialog host ended) counts for nothing, so that no page can hold another site's
// windows back by framing its page and dropping the connection. A window the user answers forgets the
// site's record: one cancel by mistake never holds a site back. The user sees the held sites in the
// control panel and may lift the holds there. A site is a registrable domain with all its subdomains,
// schemes and ports (the origins the calls name are counted as their site).
namespace toolkit
{

class WindowBackOff
{
  public:
    using Clock = std::chrono::steady_clock;

    // Unanswered windows in a row that start a hold.
    static constexpr int HOLD_AFTER = 3;
    // Windows further apart than this (after the last one, or after the end of a hold) start a new row.
    static constexpr std::chrono::seconds REPEAT_WINDOW{60};
    static constexpr std::chrono::seconds FIRST_HOLD{30};
    static constexpr std::chrono::seconds LONGEST_HOLD{30 * 60};
    // Sites remembered at most; the stalest go first.
    static constexpr std::size_t MOST_SITES = 1024;

    // One site held back now, and until when.
    struct Hold {
        std::string site;
        Clock::time_point until;
    };

    // The same back-off for other things a site may hold the request process with (a card that does not
    // answer): a hold after so many in a row, each within repeatWindow of the last or of the hold's end.
    explicit WindowBackOff(int holdAfter = HOLD_AFTER,
                           std::chrono::seconds repeatWindow = REPEAT_WINDOW);

    // Whether the site may show a window now. The empty site (no page asks) always may.
    bool allows(std::string_view site, Clock::time_point now) const;
    // WindowsHeldBack naming the site's hold unless it may show a window now.
    void check(std::string_view site, Clock::time_point now) const;
    // The user cancelled or closed a window of the site.
    void unanswered(std::string_view site, Clock::time_point now);
    // The user answered a window of the site.
    void answered(std::string_view site);
    // The end of the site's hold (the epoch when it has none).
    Clock::time_point heldUntil(std::string_view site) const;
    // The sites held back now, by site.
    std::vector<Hold> holds(Clock::time_point now) const;
    // Ends every hold and forgets every row: the user lets the sites' windows show again.
    void liftAll();
    // Changes whenever a hold starts or is lifted: whoever shows the holds elsewhere compares it.
    std::uint64_t generation() const;
    // Forgets every site, as a new process would.
    void clear();

  private:
    struct Record {
        int row = 0;
        Clock::time_point last;
        Clock::time_point heldUntil;
    };
    // When a record's row lapses: the repeat window after the later of its last window and its hold's end.
    Clock::time_point lapses(const Record& record) const;
    void forgetLapsed(Clock::time_point now);

    const int holdAfter_;
    const std::chrono::seconds repeatWindow_;
    mutable std::mutex mutex_;
    std::map<std::string, Record, std::less<>> sites_;
    std::uint64_t generation_ = 0;
};

// The back-off of this process's windows.
WindowBackOff& windowBackOff();

// One window of a page's site. The constructor refuses a held site with WindowsHeldBack. Once shown()
// the window counts as the user's cancel unless answered() or gone() is called before the guard ends (an
// exception out of the window counts too). A window that was never shown (its layout failed, say), or
// that ended without the user's answer (gone()), counts for nothing.
class SiteWindow
{
  public:
    explicit SiteWindow(std::string_view site);
    ~SiteWindow();
    SiteWindow(const SiteWindow&) = delete;
    SiteWindow& operator=(const SiteWindow&) = delete;

    void shown() { shown_ = true; }
    void answered() { answered_ = true; }
    void gone() { gone_ = true; }

  private:
    const std::string site_;
    bool shown_ = false;
    bool answered_ = false;
    bool gone_ = false;
};

} // namespace toolkit
