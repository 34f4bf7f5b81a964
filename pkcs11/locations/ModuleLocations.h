#pragma once

#include <string>

// Where the PKCS#11 modules the token layer loads lie. The two folders are empty until the session
// layer sets them; an empty folder leaves the bare file name to the loader's search path.
void setRutokenPkcs11EcpPath(const std::string& folder);
void setVuDerZuvoviPkcs11Path(const std::string& folder);

std::string pkcs11Rutoken();
// The system's own module.
std::string pkcs11Vuder();

// The folder that holds the JaCarta frameworks.
std::string jaCartaFrameworksRoot();
// A library in the JaCarta framework folder.
std::string jckt2libPath(const std::string& libraryName);
std::string pkcs11jcPKCS11();
// The support library beside the JaCarta PKCS#11 library.
std::string jckt2SupportLibraryPath();
