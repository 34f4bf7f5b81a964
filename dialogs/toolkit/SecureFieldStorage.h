#pragma once

#include "dialogs/toolkit/WipeSecret.h"
#include "provider/types/SecretText.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace toolkit
{

// The real text of a secure field, kept apart from the masks the field shows. Every edit of the field is
// one replacement of a range by new text (typing, deleting, pasting over a selection), applied here
// exactly, so the storage always equals what the user typed. An edit that would make the text longer
// than the limit is refused whole and changes nothing.
class SecureFieldStorage
{
  public:
    static constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();
    static constexpr char MASK_UTF8[] = "\u25CF";

    explicit SecureFieldStorage(std::size_t maxLength = UNLIMITED);
    SecureFieldStorage(const SecureFieldStorage& other);
    SecureFieldStorage& operator=(const SecureFieldStorage& other);

    // Replaces count characters from start (both clamped to the text) by the inserted text; false when
    // the limit refused it.
    bool replace(std::size_t start, std::size_t count, std::wstring_view inserted);
    void clear() { wipe(text_); }

    void setMaxLength(std::size_t length) { maxLength_ = length; }
    std::size_t maxLength() const { return maxLength_; }
    std::size_t size() const { return text_.size(); }
    const SecretWString& value() const { return text_; }

    // What the field shows: one mask per character, or the text itself in UTF-8.
    std::string shown(bool masked) const;

  private:
    // The text lives on the heap from the start: a string that outgrows its in-object buffer moves to the
    // heap without wiping that buffer.
    static constexpr std::size_t MIN_CAPACITY = 32;

    std::size_t maxLength_;
    SecretWString text_;
};

} // namespace toolkit
