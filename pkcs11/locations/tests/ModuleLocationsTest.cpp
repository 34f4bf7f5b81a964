/*
 * Checks how module paths are put together from the folders set at run time and from the fixed
 * JaCarta framework folder.
 */
#include "pkcs11/locations/ModuleLocations.h"

#include <gtest/gtest.h>

namespace
{

TEST(ModuleLocations, FoldersPrecedeTheFileNames)
{
    // Holds only while no folder has been set in this process.
    EXPECT_EQ(pkcs11Vuder(), "libpkcs11-didavo.so");
    EXPECT_EQ(pkcs11Rutoken(), "librtpkcs11ecp.so");

    setVuDerZuvoviPkcs11Path("/Apps/Lib");
    EXPECT_EQ(pkcs11Vuder(), "/Apps/Lib/libpkcs11-didavo.so");
    EXPECT_EQ(pkcs11Rutoken(), "librtpkcs11ecp.so");
    setRutokenPkcs11EcpPath("/Apps/Lib");
    EXPECT_EQ(pkcs11Rutoken(), "/Apps/Lib/librtpkcs11ecp.so");

    // The folders are process-wide, so they are emptied again for whatever test runs next.
    setVuDerZuvoviPkcs11Path("");
    setRutokenPkcs11EcpPath("");
    EXPECT_EQ(pkcs11Vuder(), "libpkcs11-didavo.so");
    EXPECT_EQ(pkcs11Rutoken(), "librtpkcs11ecp.so");
}

TEST(ModuleLocations, JaCartaLibrariesLieInTheFrameworkFolder)
{
    const std::string folder = std::string(FRAMEWORKS_ROOT) + "/jcPKCS11-2.framework/Versions/Current";
    EXPECT_EQ(jckt2libPath("x"), folder + "/x");
    EXPECT_EQ(pkcs11jcPKCS11(), folder + "/jcPKCS11-2");
    EXPECT_EQ(jckt2SupportLibraryPath(), folder + "/libjckt2.so");
}

} // namespace
