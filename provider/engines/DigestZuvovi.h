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

    // Reopens the shared session once when the module no longer knows it.
    void init(const AlgorithmId& algorithm, std::string_view paramSetOid) override;
    void update(const ByteVector& data) override;
    ByteVector doFinal(Endian endian) override;

  private:
    void openSharedSession();

    std::shared_ptr<Pkcs11> module_;
};
