#pragma once

#include <memory>
#include <string>
#include <vector>

// VU_DER K tokens, one per store id (the last six characters of the serial), each in its own reader of the
// test's PC/SC library, with the own module's test form in place, for as long as the object lives. Kept
// apart from the PC/SC headers, whose Windows-style types clash with the CSP's.
class VuderTokensInReaders
{
  public:
    VuderTokensInReaders(const std::vector<std::string>& storeIds, const std::string& userPin);
    ~VuderTokensInReaders();
    VuderTokensInReaders(const VuderTokensInReaders&) = delete;
    VuderTokensInReaders& operator=(const VuderTokensInReaders&) = delete;

  private:
    std::vector<std::string> readers_;
    std::vector<std::shared_ptr<void>> cards_;
};
