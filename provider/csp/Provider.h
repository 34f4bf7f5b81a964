#pragma once

#include "pki/asn1/ByteVector.h"
#include "provider/csp/AskingSite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace capi
{

using PROV_TYPE = unsigned char;

class Wrapper;

// A CSP context, optionally bound to a key container; released with the object.
class Provider
{
  public:
    Provider() = default;
    // The name is UTF-8 (empty: no container); flags 0 open, 8 create, 0xF0000000 verification context.
    Provider(std::string_view containerName, PROV_TYPE providerType, unsigned flags);
    ~Provider();
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // The provider's name up to its first blank.
    std::string vendor() const;
    std::string stringParam(unsigned parameter, unsigned flags) const;
    ByteVector param(unsigned parameter, unsigned flags) const;
    void setParam(unsigned parameter, const ByteVector& data, unsigned flags) const;
    std::uintptr_t get() const { return handle_; }

  private:
    // Keeps the CSP's libraries loaded until the handle is released, whatever else lets go of them first.
    std::shared_ptr<Wrapper> wrapper_;
    std::uintptr_t handle_ = 0;
    // Ends before the handle's release.
    std::optional<ContextEnrolment> enrolment_;
};

// Bytes up to the first zero byte (all of them without one).
std::string textUpToZero(const ByteVector& bytes);

// The CSP's two-call read: measure, then fill a zero buffer of that length.
template <class Call> ByteVector readTwice(Call&& call);

} // namespace capi

#include "provider/csp/Wrapper.h"

#include <algorithm>

template <class Call> ByteVector capi::readTwice(Call&& call)
{
    DWORD length = 0;
    if (!call(nullptr, &length))
        handleError();
    ByteVector buffer(length);
    if (length != 0 && !call(buffer.data(), &length))
        handleError();
    buffer.resize(std::min<std::size_t>(buffer.size(), length));
    return buffer;
}
