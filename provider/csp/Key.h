#pragma once

#include "crypto/gost/Endian.h"
#include "pki/algorithms/AlgorithmId.h"
#include "pki/x509/PublicKey.h"
#include "provider/csp/Provider.h"

#include <cstdint>
#include <string_view>

namespace capi
{

// A key pair or public key inside a CSP context; destroyed (with its own context, if any) with the object.
class Key
{
  public:
    // Opens the container and takes its exchange key, else its signature key.
    Key(std::string_view containerName, PROV_TYPE providerType);
    // Imports a blob into the caller's context, which must outlive the key.
    Key(std::uintptr_t contextHandle, const ByteVector& blob);
    Key(PROV_TYPE providerType, std::string_view containerName, const ByteVector& blob);
    // Creates the container and generates a key pair in it.
    Key(PROV_TYPE providerType, std::string_view containerName, const AlgorithmId& algorithm,
        std::string_view paramSetOid, unsigned flags);
    // Generates a key of a CSP algorithm number in a verification context.
    Key(PROV_TYPE providerType, unsigned algorithmNumber, unsigned flags);
    virtual ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // X then Y, each most significant byte first.
    ByteVector publicKey() const;
    ByteVector exportKey(unsigned blobType) const;
    RsaPublicKey rsaPublicKey() const;
    virtual AlgorithmId signAlgorithm() const;
    ByteVector param(unsigned parameter, unsigned flags) const;
    // A 32-bit parameter of the key's own context (39: the keyspec).
    std::uint32_t dwordParam(unsigned parameter, unsigned flags) const;
    void setParam(unsigned parameter, const ByteVector& data, unsigned flags) const;
    const Provider& provider() const { return provider_; }
    std::uintptr_t get() const { return handle_; }

  protected:
    void importKey(std::uintptr_t contextHandle, const ByteVector& blob);

  private:
    Provider provider_;
    // Keeps the CSP's libraries loaded until the handle is released, whatever else lets go of them first.
    std::shared_ptr<Wrapper> wrapper_ = Wrapper::instance();
    std::uintptr_t handle_ = 0;
};

} // namespace capi
