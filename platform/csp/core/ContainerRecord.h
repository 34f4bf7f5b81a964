#pragma once

// One key container as its file holds it. The private key is sealed under the container's
// password (see KeyLock.h); everything else is readable without it.

#include "platform/csp/core/Der.h"
#include "platform/csp/core/GostKeys.h"

#include <cstdint>
#include <string>

namespace csp
{

struct ContainerRecord {
    std::string uniqueName;
    std::string reader;
    std::string name; // the caller's bytes (Windows-1251), never a path
    DWORD keySpec = 0; // 0 while the container has no key
    GostPublicKey publicKey;
    std::uint32_t iterations = 0;
    der::Bytes salt;
    der::Bytes iv;
    der::Bytes sealedKey;
    der::Bytes mac;
    der::Bytes certificate; // empty when none is attached

    bool hasKey() const { return keySpec != 0; }
    std::string fullyQualifiedName() const { return "\\\\.\\" + reader + "\\" + name; }
};

der::Bytes encodeContainer(const ContainerRecord& record);
// CspError(NTE_BAD_DATA) for a file that is not a container of this CSP.
ContainerRecord decodeContainer(der::View bytes);
// What the container's MAC covers: every field but the MAC and the certificate, which is public
// and is checked against the key whenever it is attached.
der::Bytes authenticatedContent(const ContainerRecord& record);

} // namespace csp
