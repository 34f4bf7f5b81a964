#pragma once

#include "platform/csp/core/OpenSsl.h"
#include "csp/CryptoApi.h"

#include <cstdint>
#include <span>
#include <vector>

namespace csp
{

using Bytes = std::vector<std::uint8_t>;

// One running hash of a CSP algorithm number: the GOST ones through the engine, SHA through
// OpenSSL's default implementation.
class Digest
{
  public:
    // Throws CspError(NTE_BAD_ALGID) for an algorithm the CSP does not hash.
    explicit Digest(ALG_ID algorithm);

    ALG_ID algorithm() const { return algorithm_; }
    std::size_t size() const { return size_; }
    const EVP_MD* md() const { return md_; }
    void update(std::span<const std::uint8_t> data);
    Bytes finish();

  private:
    ALG_ID algorithm_;
    const EVP_MD* md_;
    ENGINE* engine_;
    std::size_t size_;
    MdCtxPtr context_;
};

} // namespace csp
