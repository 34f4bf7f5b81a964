#pragma once

// The JaCarta PKCS#11 stand-in (its build on the test PC/SC library) and its support library at their
// fixed places under the frameworks root, for tests that drive simulated readers in-process.
#include "pkcs11/locations/ModuleLocations.h"
#include "testing/p11script/script_handle.h"

#include <filesystem>
#include <string>
#include <vector>

namespace jacarta_test
{

inline void placeStandIn()
{
    copyModule(JCPKCS11_SIM_PATH, pkcs11jcPKCS11());
    copyModule(JCKT2_PATH, jckt2SupportLibraryPath());
}

// Every place the JaCarta library is looked for, emptied.
inline void removeJaCartaLibraries(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        std::filesystem::remove(path);
}

} // namespace jacarta_test
