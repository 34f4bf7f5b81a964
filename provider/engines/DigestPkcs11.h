#pragma once

#include "pkcs11/binding/Pkcs11.h"
#include "pkcs11/helper/Helper.h"
#include "provider/engines/DigestEngine.h"

#include <memory>
#include <string>

// Hashes of a token's PKCS#11 module on one of its slots, each in a session of its own without login.
class DigestPkcs11 : public DigestEngine
{
  public:
    // Loads or reuses the module of the path and selects the slot.
    DigestPkcs11(const std::string& modulePath, CK_SLOT_ID slot, pkcs11::SessionMode mode);
    // Closes the session; a failing close is logged, never thrown.
    ~DigestPkcs11() override;
    DigestPkcs11(const DigestPkcs11&) = delete;
    DigestPkcs11& operator=(const DigestPkcs11&) = delete;

    // Opens a new session (closing the one of an earlier init) and starts the hash there.
    void init(const AlgorithmId& algorithm, std::string_view paramSetOid) override;
    // DigestContextNotInitialized before init, and once the module was initialised again since.
    void update(const ByteVector& data) override;
    ByteVector doFinal(Endian endian) override;

  private:
    void closeSession() noexcept;

    std::shared_ptr<Pkcs11> module_;
    pkcs11::SessionMode mode_;
    CK_SESSION_HANDLE session_ = 0;
    std::uint64_t epoch_ = 0;
};
