#pragma once

// A refusal of the card or of PC/SC, already in the PKCS#11 return value the caller gets.
#include <p11-kit/pkcs11.h>

#include <exception>

namespace jc
{

class CardError : public std::exception
{
  public:
    explicit CardError(CK_RV value) : value_(value) {}
    CK_RV value() const { return value_; }
    const char* what() const noexcept override { return "card error"; }

  private:
    CK_RV value_;
};

} // namespace jc
