/*
 * Makes edited copies of a text and zeroes their characters on destruction; the helpers return
 * them as temporaries built directly in the caller's object, since the class cannot be moved.
 */
#include "dialogs/policy/WipedText.h"

#include "base/text/SecureZero.h"

#include <algorithm>
#include <cwctype>

WipedText::WipedText(std::wstring_view text, Edit edit) : text_(text)
{
    if (edit)
        edit(text_);
}

WipedText::~WipedText()
{
    // The length is in bytes, hence the factor.
    qs::secureZero(text_.data(), text_.size() * sizeof(wchar_t));
}

WipedText foldCase(std::wstring_view password)
{
    return WipedText(password, [](std::wstring& text) {
        for (wchar_t& c : text)
            c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    });
}

WipedText reversed(std::wstring_view text)
{
    return WipedText(text, [](std::wstring& mirror) { std::reverse(mirror.begin(), mirror.end()); });
}
