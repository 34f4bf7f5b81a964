/*
 * Loads real shared libraries through Pkcs11::instance, or the Pkcs11 constructor, and checks
 * which requests share an object, which are refused, and when a module is initialised and
 * finalised. Most tests steer a scripted module: a ScriptHandle on the same path sets its slots,
 * forced return values and listed entries, then reports the calls it received. Objects made by
 * Pkcs11::instance stay cached beyond the test, so tests about the last holder or a crippled
 * function list construct Pkcs11 directly on a copy with its own file name.
 */
#include "pkcs11/binding/Pkcs11.h"

#include "base/fs/tests/TestSupport.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/p11script/script_handle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace
{

namespace fs = std::filesystem;

// The process's scratch folder: modules loaded from it stay in the cache from one test to the next,
// so it goes at exit, not with a test.
fs::path scratch()
{
    static const testsupport::TempFolder processFolder;
    return processFolder.path();
}

TEST(Pkcs11Loading, SamePathSameObjectAnotherFileAnotherModule)
{
    ScriptHandle script(P11SCRIPT_PATH);
    const std::string copy = copyModule(P11SCRIPT_PATH, scratch() / "libcopy.so");
    ScriptHandle copied(copy);

    // The flag true accepts a cached object for the path; false, used further down, asks for a new
    // one.
    const auto first = Pkcs11::instance(P11SCRIPT_PATH, true);
    EXPECT_EQ(Pkcs11::instance(P11SCRIPT_PATH, true), first);
    const auto other = Pkcs11::instance(copy, true);
    EXPECT_NE(other, first);
    // Different function lists show that the copy was mapped as a second image, not just wrapped
    // in a second object.
    EXPECT_NE(other->get().functions(), first->get().functions());
    // Two instance calls on this path but one C_Initialize: the second was answered from the
    // cache.
    EXPECT_EQ(script.callsOf("C_Initialize"), std::vector<std::string>{"C_Initialize args=null"});
    EXPECT_EQ(copied.callsOf("C_Initialize").size(), 1u);
}

// CKR_CRYPTOKI_ALREADY_INITIALIZED counts as success, because another user of the same image in
// this process may have initialised it first.
TEST(Pkcs11Loading, AlreadyInitialisedModuleIsAccepted)
{
    ScriptHandle script(P11SCRIPT_PATH);
    script.forceReturn("C_Initialize", 1, CKR_CRYPTOKI_ALREADY_INITIALIZED);
    script.addSlot("1");
    const auto module = Pkcs11::instance(P11SCRIPT_PATH, true);
    EXPECT_EQ(module->slot(), 0u);
}

TEST(Pkcs11Loading, FailedInitialisationLeavesNothingCached)
{
    ScriptHandle script(P11SCRIPT_PATH);
    // The count 1 limits the forced error to the first call, which lets the retry below succeed.
    script.forceReturn("C_Initialize", 1, CKR_DEVICE_ERROR);
    try {
        Pkcs11::instance(P11SCRIPT_PATH, true);
        FAIL() << "loaded";
    } catch (const pkcs11::Exception& error) {
        EXPECT_EQ(error.code(), CKR_DEVICE_ERROR);
    }
    // The next call tries again, and the second initialisation works.
    EXPECT_NO_THROW(Pkcs11::instance(P11SCRIPT_PATH, true));
    // One failed call plus one retry. Had the failed object stayed in the cache, the count would
    // have stopped at 1.
    EXPECT_EQ(script.callsOf("C_Initialize").size(), 2u);
}

TEST(Pkcs11Loading, MissingFileGivesTheLoadErrorWithThePath)
{
    const std::string missing = (scratch() / "libnothing.so").string();
    try {
        Pkcs11::instance(missing, true);
        FAIL() << "loaded";
    } catch (const Pkcs11LoadError& error) {
        EXPECT_STREQ(error.what(), Pkcs11LoadError(missing).what());
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos);
    }
}

// The library opens, so the failure belongs to the missing entry point and the message has to name
// it. Pkcs11LoadError is caught first to keep the two cases apart even if it is itself a
// runtime_error.
TEST(Pkcs11Loading, ModuleWithoutFunctionListGivesTheLoaderError)
{
    try {
        Pkcs11::instance(P11SCRIPT_NOLIST_PATH, true);
        FAIL() << "loaded";
    } catch (const Pkcs11LoadError&) {
        FAIL() << "a library that opens is not a load error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("C_GetFunctionList"), std::string::npos);
    }
}

TEST(Pkcs11Loading, RelativePathWithSlashIsRefusedNotSearchedFromTheWorkingDirectory)
{
    const fs::path dir = scratch();
    copyModule(P11SCRIPT_PATH, dir / "sub" / "libplanted.so");
    const fs::path before = fs::current_path();
    // With the working directory moved here, each relative path names a file that exists. A
    // refusal then comes from the form of the path and not from a missing file.
    fs::current_path(dir);
    const std::vector<std::string> relativePaths = {"sub/libplanted.so", "./sub/libplanted.so",
                                                    "../" + dir.filename().string() + "/sub/libplanted.so"};
    for (const std::string& path : relativePaths) {
        try {
            Pkcs11::instance(path, true);
            // ADD_FAILURE lets the loop go on; FAIL would return at once and leave the process in
            // the scratch folder for later tests.
            ADD_FAILURE() << "loaded " << path;
        } catch (const Pkcs11LoadError& error) {
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
        }
    }
    fs::current_path(before);
    // Nothing of the planted file was loaded.
    EXPECT_EQ(::dlopen((dir / "sub" / "libplanted.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(Pkcs11Loading, BareNameGoesToTheLoaderSearchPath)
{
    // The test runs with the scripted module's folder on the loader's search path.
    const auto module = Pkcs11::instance(P11SCRIPT_FILE_NAME, true);
    ScriptHandle script(P11SCRIPT_PATH);
    module->slotList(false);
    // The module was loaded by bare name and the script handle by full path, so seeing the call
    // here proves that both reach the same image.
    EXPECT_EQ(script.callsOf("C_GetSlotList").size(), 1u);
}

TEST(Pkcs11Loading, ReplacedObjectDoesNotFinaliseTheModuleUnderTheNewOne)
{
    ScriptHandle script(P11SCRIPT_PATH);
    script.addSlot("1");
    auto old = Pkcs11::instance(P11SCRIPT_PATH, true);
    const CK_SESSION_HANDLE session = old->openSession(CKF_SERIAL_SESSION);
    // Asking with false builds a second object over the same image and puts it in the cache in
    // place of the old one, as the next lookup shows.
    auto fresh = Pkcs11::instance(P11SCRIPT_PATH, false);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(Pkcs11::instance(P11SCRIPT_PATH, true), fresh);
    // Drops the last reference to the old object. Finalising here would pull the module from under
    // the fresh object and end the session opened above.
    old.reset();
    EXPECT_TRUE(script.callsOf("C_Finalize").empty());
    EXPECT_TRUE(script.callsOf("C_CloseAllSessions").empty());
    // The session opened through the old object is still there, and the new one works.
    EXPECT_NO_THROW(fresh->closeSession(session));
    EXPECT_EQ(fresh->slotList(true), std::vector<CK_SLOT_ID>{0});
}

TEST(Pkcs11Loading, LastHolderClosesTheSlotsSessionsAndFinalisesTheModule)
{
    const std::string copy = copyModule(P11SCRIPT_PATH, scratch() / "libalone.so");
    ScriptHandle script(copy);
    script.addSlot("1");
    script.addSlot("2");
    {
        // Built without the cache, so the end of this block destroys the only holder and the
        // destructor's calls can be checked.
        Pkcs11 alone(copy);
        alone.selectSlot(1);
    }
    // Only the selected slot is cleaned up: slot 0 also exists, but no call names it.
    EXPECT_EQ(script.callsOf("C_CloseAllSessions"), std::vector<std::string>{"C_CloseAllSessions slot=1"});
    EXPECT_EQ(script.callsOf("C_Finalize").size(), 1u);
    const auto calls = script.calls();
    // Finalisation has to come last, since C_CloseAllSessions would be refused by a module that is
    // no longer initialised.
    EXPECT_EQ(calls.back(), "C_Finalize reserved=null");
}

// A module whose function list leaves entries empty: each entry the binding calls fails only its own
// operation, and nothing calls through a null pointer.
TEST(Pkcs11Loading, AModuleWithoutInitialiseIsRefusedAndNotCached)
{
    ScriptHandle script(P11SCRIPT_PATH);
    script.setListed("C_Initialize", false);
    EXPECT_THROW(Pkcs11::instance(P11SCRIPT_PATH, true), FunctionNotImplemented);
    script.setListed("C_Initialize", true);
    EXPECT_NO_THROW(Pkcs11::instance(P11SCRIPT_PATH, true));
    // The refused load never reached the module, so the one call recorded comes from the second
    // attempt.
    EXPECT_EQ(script.callsOf("C_Initialize").size(), 1u);
}

TEST(Pkcs11Loading, EmptyEntriesFailTheirOwnOperationsOnly)
{
    const std::string copy = copyModule(P11SCRIPT_PATH, scratch() / "libholes.so");
    ScriptHandle script(copy);
    script.setDescription("orvkcs11 lookalike");
    script.addSlot("1");
    for (const char* entry : {"C_GetInfo", "C_GetSlotList", "C_GetTokenInfo", "C_Login", "C_Logout", "C_CloseSession",
                              "C_CloseAllSessions", "C_Finalize", "C_FindObjectsInit", "C_GetMechanismList"})
        script.setListed(entry, false);
    {
        Pkcs11 module(copy);
        // Without C_GetInfo the module cannot claim to be ours, so its failing slot list is not retried.
        EXPECT_FALSE(module.isZuvovi());
        EXPECT_THROW(module.slotList(true), FunctionNotImplemented);
        EXPECT_THROW(module.findtSlot("1"), FunctionNotImplemented);
        EXPECT_THROW(module.getMechanismList(0), FunctionNotImplemented);
        // C_OpenSession is still listed, so this is a real session and the failures after it come
        // from the missing entries alone.
        const CK_SESSION_HANDLE session = module.openSession(CKF_SERIAL_SESSION);
        EXPECT_THROW(module.checkPinLength(PinBytes{'1', '2', '3', '4'}), FunctionNotImplemented);
        EXPECT_THROW(module.closeSession(session), FunctionNotImplemented);
        // Logout is the exception: a missing C_Logout is passed over in silence, while
        // closeSession reports its missing entry.
        EXPECT_NO_THROW(module.logout(session));
        Pkcs11Template none;
        EXPECT_THROW(module.findObjects(session, none), FunctionNotImplemented);
        // The destructor's C_CloseAllSessions and C_Finalize are missing as well.
    }
    EXPECT_TRUE(script.callsOf("C_Finalize").empty());
    EXPECT_TRUE(script.callsOf("C_GetSlotList").empty());
    EXPECT_EQ(script.callsOf("C_OpenSession").size(), 1u);
}

TEST(Pkcs11Loading, OwnModuleLoadsOnceAndSurvivesReplacement)
{
    auto first = Pkcs11::instance(DIDAVO_MODULE_PATH, true);
    EXPECT_TRUE(first->isZuvovi());
    EXPECT_EQ(Pkcs11::instance(DIDAVO_MODULE_PATH, true), first);
    auto second = Pkcs11::instance(DIDAVO_MODULE_PATH, false);
    EXPECT_NE(second, first);
    first.reset();
    // Still initialised: an uninitialised module answers CKR_CRYPTOKI_NOT_INITIALIZED here.
    EXPECT_TRUE(second->isZuvovi());
    EXPECT_NO_THROW(second->slotList(false));
    CK_INFO info{};
    // Goes straight to the function list, so the answer is the module's state at this moment and
    // not something the binding kept.
    EXPECT_EQ(second->get()->C_GetInfo(&info), CKR_OK);
}

TEST(Pkcs11Loading, OwnModuleAlreadyInitialisedByTheProcess)
{
    // Opening the same path gives the image the binding will use, so the C_Initialize made here by
    // hand is the one it finds already done.
    void* image = ::dlopen(DIDAVO_MODULE_PATH, RTLD_NOW);
    ASSERT_NE(image, nullptr);
    auto getList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(::dlsym(image, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    ASSERT_EQ(getList(&list), CKR_OK);
    ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
    const auto module = Pkcs11::instance(DIDAVO_MODULE_PATH, true);
    EXPECT_TRUE(module->isZuvovi());
    ::dlclose(image);
}

} // namespace
