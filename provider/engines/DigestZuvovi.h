#pragma once

#include "pkcs11/binding/Pkcs11.h"
#include "provider/engines/DigestEngine.h"

#include <memory>

// Hashes of the system's own module on its software slot 0, which needs no token. Every engine
// shares one session of the process, opened by the first engine and kept open; one hash at a time.
class DigestZuvovi : public DigestEngine
{
  public:
    DigestZuvovi();

    // Reopens the shared session once when the module no longer knows it, and before any use once the
    // module was initialised again.
    void init(const AlgorithmId& algorithm, std::string_view paramSetOid) override;
    // DigestContextNotInitialized when the module was initialised again since init.
    void update(const ByteVector& data) override;
    ByteVector doFinal(Endian endian) override;

  private:
    void openSharedSession();
    CK_SESSION_HANDLE sharedSession() const;

    std::shared_ptr<Pkcs11> module_;
};
