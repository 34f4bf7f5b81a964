/*
 * Keeps a secure field's text in a secret buffer and applies an edit by building the complete new
 * text, then swapping it in. The swap comes last, so a refused edit leaves the old text alone.
 */
#include "dialogs/toolkit/SecureFieldStorage.h"

#include "base/text/Encoding.h"

#include <algorithm>

namespace toolkit
{

SecureFieldStorage::SecureFieldStorage(std::size_t maxLength) : maxLength_(maxLength)
{
    text_.reserve(MIN_CAPACITY);
}

SecureFieldStorage::SecureFieldStorage(const SecureFieldStorage& other) : maxLength_(other.maxLength_)
{
    text_.reserve(std::max(MIN_CAPACITY, other.size()));
    text_.assign(other.text_.view());
}

SecureFieldStorage& SecureFieldStorage::operator=(const SecureFieldStorage& other)
{
    if (this != &other) {
        SecureFieldStorage copy(other);
        maxLength_ = copy.maxLength_;
        text_.swap(copy.text_);
    }
    return *this;
}

bool SecureFieldStorage::replace(std::size_t start, std::size_t count, std::wstring_view inserted)
{
    start = std::min(start, text_.size());
    // Start is clamped first, so this subtraction cannot wrap below zero.
    count = std::min(count, text_.size() - start);
    const std::size_t kept = text_.size() - count;
    // Subtracting from the limit avoids a sum that could overflow, and the first test keeps the
    // subtraction from wrapping. With a limit of 8, 6 kept and 3 inserted, 6 > 5 refuses the edit.
    if (inserted.size() > maxLength_ || kept > maxLength_ - inserted.size())
        return false;
    // Built in a wiped buffer of its final size, so no reallocation leaves a copy behind.
    SecretWString edited;
    edited.reserve(std::max(MIN_CAPACITY, kept + inserted.size()));
    edited.append(text_.view().substr(0, start));
    edited.append(inserted);
    edited.append(text_.view().substr(start + count));
    text_.swap(edited);
    return true;
}

std::string SecureFieldStorage::shown(bool masked) const
{
    if (!masked)
        return encoding::utf16_to_utf8(text_.view());
    std::string masks;
    masks.reserve(text_.size() * (sizeof(MASK_UTF8) - 1));
    for (std::size_t i = 0; i < text_.size(); ++i)
        masks += MASK_UTF8;
    return masks;
}

} // namespace toolkit
