#include "pkcs11/locations/ModuleLocations.h"

#include "base/fs/DynamicLibrary.h"

#include <mutex>

#ifndef ORVEX_FRAMEWORKS_ROOT
#error "ORVEX_FRAMEWORKS_ROOT names the folder of the JaCarta framework"
#endif

namespace
{

// Written when a client session is created, read whenever a module path is needed: a session open
// served beside a card wait writes them while the waiting request reads them.
std::mutex m_pathsMutex;
std::string m_rutokenPkcs11Path;
std::string m_zuvoviPkcs11Path;

std::string folderOf(const std::string& path)
{
    const std::lock_guard lock(m_pathsMutex);
    return path;
}

std::string inFolder(const std::string& folder, const std::string& fileName)
{
    return folder.empty() ? fileName : folder + "/" + fileName;
}

} // namespace

void setRutokenPkcs11EcpPath(const std::string& folder)
{
    const std::lock_guard lock(m_pathsMutex);
    m_rutokenPkcs11Path = folder;
}

void setVuDerZuvoviPkcs11Path(const std::string& folder)
{
    const std::lock_guard lock(m_pathsMutex);
    m_zuvoviPkcs11Path = folder;
}

std::string pkcs11Rutoken()
{
    return inFolder(folderOf(m_rutokenPkcs11Path), dll::makeLibraryName("rtpkcs11ecp"));
}

std::string pkcs11Vuder()
{
    return inFolder(folderOf(m_zuvoviPkcs11Path), "libpkcs11-didavo.so");
}

std::string jaCartaFrameworksRoot()
{
    return ORVEX_FRAMEWORKS_ROOT;
}

std::string jckt2libPath(const std::string& libraryName)
{
    return jaCartaFrameworksRoot() + "/jcPKCS11-2.framework/Versions/Current/" + libraryName;
}

std::string pkcs11jcPKCS11()
{
    return jckt2libPath("jcPKCS11-2");
}

std::string jckt2SupportLibraryPath()
{
    return jckt2libPath(dll::makeLibraryName("jckt2"));
}
