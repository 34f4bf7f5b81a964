#pragma once

#include <string>
#include <string_view>

// Wide text made from a password (a folded or reversed copy) that is overwritten when it goes. The
// text is made at its final size and never grows, so no unwiped copy is left behind by a reallocation.
class WipedText
{
  public:
    // Copies the text, then lets the edit change it in place.
    using Edit = void (*)(std::wstring& text);
    explicit WipedText(std::wstring_view text, Edit edit = nullptr);
    ~WipedText();

    // Not movable either: a moved short string leaves its characters in the source's own buffer.
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;

    std::wstring_view view() const { return text_; }

  private:
    std::wstring text_;
};

// The password with every character passed through towlower of the process's C locale (not the
// check's locale): as the process never sets one, only A to Z are folded.
WipedText foldCase(std::wstring_view password);

// The text written backwards.
WipedText reversed(std::wstring_view text);
