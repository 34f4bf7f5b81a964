/*
 * Wraps one CSP hash handle from creation to release. Data goes in through update, then either
 * doFinal reads the value or sign signs it with a key of the context the hash was created in. The
 * methods are const because only the handle is stored here, yet they do change the state of the
 * CSP object.
 */
#include "provider/csp/Hash.h"

#include "provider/csp/KeyBlobs.h"
#include "provider/csp/PasswordWindows.h"
#include "provider/csp/Provider.h"

#include <algorithm>

namespace capi
{

Hash::Hash(std::uintptr_t contextHandle, const AlgorithmId& digest) : wrapper_(Wrapper::instance())
{
    if (!wrapper_->CryptCreateHash(contextHandle, getDigestAlgorithmId(digest), 0, 0, &handle_)) {
        handle_ = 0;
        handleError();
    }
}

Hash::~Hash()
{
    if (handle_ == 0)
        return;
    // An exception leaving a destructor would end the program, so a failed release is swallowed.
    try {
        wrapper_->CryptDestroyHash(handle_);
    } catch (...) {
    }
}

void Hash::update(const ByteVector& data) const
{
    if (!Wrapper::instance()->CryptHashData(handle_, data.data(), static_cast<DWORD>(data.size()), 0))
        handleError();
}

ByteVector Hash::doFinal(Endian endian) const
{
    ByteVector value = param(2, 0);
    // With Endian(1) a value 01 02 03 is returned as 03 02 01.
    if (endian == Endian(1))
        std::reverse(value.begin(), value.end());
    return value;
}

ByteVector Hash::sign() const
{
    const auto wrapper = Wrapper::instance();
    return mayAskPassword([&] {
        DWORD probe = 0;
        // This call passes no buffer and only asks for a length, which shows whether key 2 can
        // sign; if it fails, key 1 is used. It sits inside mayAskPassword because it already needs
        // the container's key.
        const DWORD keySpec = wrapper->CryptSignHashA(handle_, 2, nullptr, 0, nullptr, &probe) ? 2 : 1;
        return readTwice([&](BYTE* data, DWORD* length) {
            return wrapper->CryptSignHashA(handle_, keySpec, nullptr, 0, data, length);
        });
    });
}

ByteVector Hash::param(unsigned parameter, unsigned flags) const
{
    const auto wrapper = Wrapper::instance();
    return readTwice([&](BYTE* data, DWORD* length) {
        return wrapper->CryptGetHashParam(handle_, parameter, data, length, flags);
    });
}

void Hash::setParam(unsigned parameter, const ByteVector& data, unsigned flags) const
{
    // The CSP gets no length here, so data must have the size or the terminating zero that the
    // parameter calls for.
    if (!Wrapper::instance()->CryptSetHashParam(handle_, parameter, data.data(), flags))
        handleError();
}

} // namespace capi
