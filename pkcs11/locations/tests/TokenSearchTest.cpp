#include "pkcs11/locations/TokenSearch.h"

#include "base/fs/tests/TestSupport.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/p11script/script_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace
{

namespace fs = std::filesystem;

// All bytes except the class word stay zero.
std::vector<unsigned char> extendedInfo(CK_ULONG tokenClass)
{
    std::vector<unsigned char> info(rutoken_info::SIZE, 0);
    std::memcpy(info.data() + rutoken_info::TOKEN_CLASS_OFFSET, &tokenClass, sizeof(tokenClass));
    return info;
}

// A Rutoken library stand-in in a folder of its own, which the module folder is set to. The folder is
// the process's, as a loaded module stays in its cache from one test to the next; it goes at exit.
std::string rutokenLibrary(const char* source)
{
    static const testsupport::TempFolder processFolder;
    const fs::path folder = processFolder.path();
    setRutokenPkcs11EcpPath(folder.string());
    return copyModule(source, folder / "librtpkcs11ecp.so");
}

// The exception's serial has to be empty as well, since these searches look for a kind of token
// and not for a particular one.
void expectNoDevice(const std::function<CK_SLOT_ID()>& search)
{
    try {
        search();
        FAIL() << "found a token";
    } catch (const DeviceNotFound& error) {
        EXPECT_EQ(error.serial(), "");
    }
}

TEST(FindRutokenEcp, FirstEcpInSlotOrder)
{
    ScriptHandle script(rutokenLibrary(P11SCRIPT_EXT_PATH));
    // The classes 0, 2, 1, 1 land in slots 0 to 3, so slot 2 is the first match. Slot 3 matches
    // too but must not appear in the call log, which shows that the search stops at the first hit.
    for (const CK_ULONG tokenClass : {0ul, 2ul, 1ul, 1ul})
        script.setExtendedInfo(script.addSlot("1"), extendedInfo(tokenClass));
    script.addSlot("9", "ecp", 4, 16, false); // empty slot: never asked
    EXPECT_EQ(findRutokenEcp(), 2u);
    const auto asked = script.callsOf("C_EX_GetTokenInfoExtended");
    EXPECT_EQ(asked, (std::vector<std::string>{"C_EX_GetTokenInfoExtended slot=0 size=240",
                                               "C_EX_GetTokenInfoExtended slot=1 size=240",
                                               "C_EX_GetTokenInfoExtended slot=2 size=240"}));
}

TEST(FindRutokenEcp, NoEcpToken)
{
    ScriptHandle script(rutokenLibrary(P11SCRIPT_EXT_PATH));
    script.setExtendedInfo(script.addSlot("1"), extendedInfo(0));
    expectNoDevice(findRutokenEcp);
}

TEST(FindRutokenEcp, FailingExtensionEndsTheSearch)
{
    ScriptHandle script(rutokenLibrary(P11SCRIPT_EXT_PATH));
    script.setExtendedInfo(script.addSlot("1"), extendedInfo(0));
    script.setExtendedInfo(script.addSlot("2"), extendedInfo(1));
    script.forceReturn("C_EX_GetTokenInfoExtended", 1, CKR_DEVICE_REMOVED);
    try {
        findRutokenEcp();
        FAIL() << "found";
    } catch (const pkcs11::Exception& error) {
        // The module's own error code has to reach the caller and not turn into DeviceNotFound.
        EXPECT_EQ(error.code(), CKR_DEVICE_REMOVED);
    }
}

TEST(FindRutokenEcp, LibraryWithoutTheExtension)
{
    ScriptHandle script(rutokenLibrary(P11SCRIPT_PATH));
    script.addSlot("1");
    EXPECT_THROW(findRutokenEcp(), std::runtime_error);
}

TEST(FindRutokenEcp, MissingLibrary)
{
    // The bad folder does not linger: the other Rutoken tests set it again through rutokenLibrary.
    setRutokenPkcs11EcpPath("/nonexistent/orvex");
    EXPECT_THROW(findRutokenEcp(), Pkcs11LoadError);
}

// The JaCarta library stand-in at its fixed place under the build tree's frameworks root.
std::string jaCartaLibrary()
{
    return copyModule(P11SCRIPT_PATH, pkcs11jcPKCS11());
}

TEST(FindCryptoTokenEP2, FirstGost2TokenWhateverTheReader)
{
    ScriptHandle script(jaCartaLibrary());
    script.addSlot("1", "JaCarta GOST");
    script.addSlot("2", "JaCarta GOST 2.0", 4, 16, false);
    script.addSlot("3", "JaCarta GOST 2.0");
    script.addSlot("4", "JaCarta GOST 2.0");
    // Slot 0 has a shorter model name and slot 1 has the right name but no token, which leaves
    // slot 2 as the first of two matches.
    EXPECT_EQ(findCryptoTokenEP2(), 2u);
}

TEST(FindCryptoTokenEP2, NoGost2Token)
{
    ScriptHandle script(jaCartaLibrary());
    // Near misses: one name lacks the final ".0", the other differs only in case. The comparison
    // covers all 16 characters exactly.
    script.addSlot("1", "JaCarta GOST 2");
    script.addSlot("2", "jacarta gost 2.0");
    expectNoDevice(findCryptoTokenEP2);
    // With the same slots, a failing query has to surface as a module error and not as "no token".
    script.forceReturn("C_GetTokenInfo", 0, CKR_DEVICE_ERROR);
    EXPECT_THROW(findCryptoTokenEP2(), pkcs11::Exception);
}

} // namespace
