/*
 * Opens a CSP context, reads and sets its parameters, and releases it again. The constructor tries
 * the container name in Windows-1251, may retry it in UTF-8, and turns the last failure into an
 * exception, so a constructed object holds an open handle. Reads go from stringParam through param
 * to readTwice, and vendor builds on the same path.
 */
#include "provider/csp/Provider.h"

#include "base/text/Encoding.h"
#include "provider/csp/CapiErrors.h"
#include "provider/errors/CpTexts.h"

#include <algorithm>
#include <vector>

namespace capi
{

namespace
{

// The medium a container name points at: the reader of a fully qualified name, else the whole name.
std::string mediumOf(std::string_view name)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : name) {
        if (c == '\\') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    // The name \\.\HDIMAGE\beta splits into ".", "HDIMAGE" and "beta", so the result is "HDIMAGE".
    // Empty pieces are dropped, which keeps the two leading backslashes from shifting the index.
    return pieces.size() >= 3 ? pieces[1] : std::string(name);
}

} // namespace

std::string textUpToZero(const ByteVector& bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return std::string(bytes.begin(), end);
}

Provider::Provider(std::string_view containerName, PROV_TYPE providerType, unsigned flags)
{
    const std::string name = encoding::utf8_to_cp1251(containerName);
    wrapper_ = Wrapper::instance();
    const auto& wrapper = wrapper_;
    // An empty name is passed as a null pointer, not as an empty string.
    if (wrapper->CryptAcquireContextA(&handle_, name.empty() ? nullptr : name.c_str(), nullptr, providerType,
                                      flags)) {
        enrolment_.emplace(handle_);
        return;
    }
    handle_ = 0;
    std::uint32_t code = wrapper->GetLastError();
    // A container made in UTF-8 (by a tool of a UTF-8 locale) is found by its name in UTF-8; a new
    // container is always made in Windows-1251.
    if (code == NTE_BAD_KEYSET && flags != 8 && name != containerName) {
        const std::string utf8(containerName);
        if (wrapper->CryptAcquireContextA(&handle_, utf8.c_str(), nullptr, providerType, flags)) {
            enrolment_.emplace(handle_);
            return;
        }
        handle_ = 0;
        code = wrapper->GetLastError();
    }
    // Only a creation (flags 8) names the medium in its error; the same codes on opening go to
    // throwForCode.
    if (flags == 8 && (code == 0x8009001Fu || code == 0x8009001Au)) {
        const std::string medium = mediumOf(name);
        throw CryptoApiError(code, cp::localization().message("CP-005023", medium.c_str()));
    }
    throwForCode(code);
}

Provider::~Provider()
{
    // A default-constructed object has no wrapper_ either, so this return also prevents a null
    // dereference below.
    if (handle_ == 0)
        return;
    try {
        // Members are destroyed after this body, which would be after the release, so the
        // enrolment is ended by hand.
        enrolment_.reset();
        wrapper_->CryptReleaseContext(handle_, 0);
    } catch (...) {
    }
}

std::string Provider::vendor() const
{
    const std::string name = stringParam(4, 0);
    return name.substr(0, name.find(' '));
}

std::string Provider::stringParam(unsigned parameter, unsigned flags) const
{
    return textUpToZero(param(parameter, flags));
}

ByteVector Provider::param(unsigned parameter, unsigned flags) const
{
    const auto wrapper = Wrapper::instance();
    return readTwice([&](BYTE* data, DWORD* length) {
        return wrapper->CryptGetProvParam(handle_, parameter, data, length, flags);
    });
}

void Provider::setParam(unsigned parameter, const ByteVector& data, unsigned flags) const
{
    if (!Wrapper::instance()->CryptSetProvParam(handle_, parameter, data.data(), flags))
        handleError();
}

} // namespace capi
