/*
 * Keeps a password in a string and overwrites its characters before the object lets go of them: on
 * destruction, on assignment and on request. Moving hands the text on and leaves the source empty.
 */
#pragma once

#include "base/text/SecureZero.h"

#include <string>
#include <utility>

namespace csp
{

// A password held for as short a time as possible: wiped when dropped, never copied.
class Secret
{
  public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    Secret& operator=(Secret&& other) noexcept
    {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
            other.wipe();
        }
        return *this;
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { wipe(); }

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }
    void wipe()
    {
        // The order matters: clear() sets the length to 0, after which secureZero would overwrite
        // nothing.
        qs::secureZero(text_.data(), text_.size());
        text_.clear();
    }

  private:
    std::string text_;
};

} // namespace csp
