#pragma once

#include "crypto/gost/Endian.h"
#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "provider/csp/Wrapper.h"

#include <cstdint>
#include <memory>

namespace capi
{

// A CSP hash object in a context it does not own; the context must outlive it.
class Hash
{
  public:
    Hash(std::uintptr_t contextHandle, const AlgorithmId& digest);
    virtual ~Hash();
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    void update(const ByteVector& data) const;
    // Endian 1 reverses the value the CSP gives.
    ByteVector doFinal(Endian endian) const;
    // Signs the hash with the context's signature key, else its exchange key.
    ByteVector sign() const;
    ByteVector param(unsigned parameter, unsigned flags) const;
    void setParam(unsigned parameter, const ByteVector& data, unsigned flags) const;
    std::uintptr_t get() const { return handle_; }

  private:
    // Keeps the CSP's libraries loaded until the handle is released, whatever else lets go of them first.
    std::shared_ptr<Wrapper> wrapper_;
    std::uintptr_t handle_ = 0;
};

} // namespace capi
