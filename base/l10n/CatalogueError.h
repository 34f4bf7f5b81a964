#pragma once

#include "base/l10n/Localization.h"

#include <exception>

namespace qs
{

// Base of the errors below the command layer that carry no argument: what() reads the catalogue text of
// the key in the language current at each call. A layer derives its own classes from it:
//
//     class DecodeError : public qs::CatalogueError {
//     public:
//         DecodeError() : CatalogueError(asn1::localization(), "ASN1-001001") {}
//     };
class CatalogueError : public std::exception
{
  public:
    CatalogueError(const Localization& catalogue, const char* key) noexcept;

    const char* what() const noexcept override;
    const char* key() const noexcept { return key_; }

  private:
    const Localization* catalogue_;
    const char* key_; // a literal: lives as long as the program
};

} // namespace qs
