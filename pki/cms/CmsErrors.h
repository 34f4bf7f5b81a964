#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/l10n/CatalogueError.h"
#include "base/l10n/Localization.h"

namespace pkcs {
// Texts of the CMS layer ("PKCS-..."): Russian in Windows-1251, English.
const Localization& localization();
}  // namespace pkcs

// A structural error of a CMS container. The text is built once, in the language current when it is
// raised: the "PKCS-000002" frame around the text of the key that names the case.
class ParseCmsContainerError : public std::exception {
public:
    explicit ParseCmsContainerError(std::string_view detail);
    const char* what() const noexcept override { return message_.c_str(); }

    // Raises the error whose detail is the current text of the key.
    [[noreturn]] static void raise(const char* detailKey);

private:
    std::string message_;
};

// A malformed PKCS#9 attribute; the text follows the language current when what() is called.
class IncorrectPKCS9Attribute : public qs::CatalogueError {
public:
    IncorrectPKCS9Attribute() noexcept : CatalogueError(pkcs::localization(), "PKCS-000001") {}
};
