#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/l10n/CatalogueError.h"
#include "base/l10n/Localization.h"

namespace x509 {
// Texts of the certificate layer ("X509-...", one "x509-..." key): Russian in Windows-1251, English.
const Localization& localization();
}  // namespace x509

// A catalogue error of the certificate layer: the text follows the language current at what().
class X509CatalogueError : public qs::CatalogueError {
public:
    explicit X509CatalogueError(const char* key) noexcept : CatalogueError(x509::localization(), key) {}
};

// An error that names an algorithm or parameter set: its text is built once, in the language
// current when it is raised.
class X509ArgumentError : public std::exception {
public:
    X509ArgumentError(const char* key, std::string_view argument);
    const char* what() const noexcept override { return message_.c_str(); }

protected:
    std::string argument_;

private:
    std::string message_;
};

class UnknownAlgorithm : public X509CatalogueError {
public:
    UnknownAlgorithm() noexcept : X509CatalogueError("X509-000001") {}
};

// Carries the algorithm's OID text or name; an empty one gives the unknown-algorithm text.
class UnsupportedAlgorithm : public X509ArgumentError {
public:
    explicit UnsupportedAlgorithm(std::string_view algorithm);
    std::string algorithm() const { return argument_; }
};

class Gost3410ECParamsIncompatible : public X509CatalogueError {
public:
    Gost3410ECParamsIncompatible() noexcept : X509CatalogueError("X509-000003") {}
};

class Gost3410ECParamsEmpty : public X509CatalogueError {
public:
    Gost3410ECParamsEmpty() noexcept : X509CatalogueError("X509-003001") {}
};

class Gost3410ECParamsUnknown : public X509CatalogueError {
public:
    Gost3410ECParamsUnknown() noexcept : X509CatalogueError("X509-003002") {}
};

// Carries the parameter-set OID text; made with an empty text, its constructor raises
// Gost3410ECParamsEmpty instead.
class Gost3410ECParamsUnsupported : public X509ArgumentError {
public:
    explicit Gost3410ECParamsUnsupported(std::string_view oid);
    std::string oid() const { return argument_; }
};

class X509ParseError : public X509CatalogueError {
public:
    X509ParseError() noexcept : X509CatalogueError("X509-002001") {}
};

class UnknownPublicKeyType : public X509CatalogueError {
public:
    UnknownPublicKeyType() noexcept : X509CatalogueError("x509-004001") {}
};

class ParsePkcs10Error : public X509CatalogueError {
public:
    ParsePkcs10Error() noexcept : X509CatalogueError("X509-001001") {}
};
