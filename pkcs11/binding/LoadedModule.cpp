#include "pkcs11/binding/LoadedModule.h"

#include "pkcs11/binding/EnsureSuccess.h"
#include "base/system/CardActivity.h"
#include "provider/errors/ProviderErrors.h"

#include <map>

namespace pkcs11
{

namespace
{

// Library images in use, by the loader's handle. Only the binding's own calls touch it; crypto
// commands run one at a time. It is never destroyed, so that modules released while the process
// ends still find it.
std::map<void*, std::weak_ptr<LoadedModule>>& modulesByImage()
{
    static auto* modules = new std::map<void*, std::weak_ptr<LoadedModule>>();
    return *modules;
}

// A path with a slash that is not absolute would be resolved against whatever the working directory
// happens to be; only absolute paths and bare names (the loader's own search) are accepted.
bool isRelativeWithSlash(const std::string& path)
{
    return !path.empty() && path.front() != '/' && path.find('/') != std::string::npos;
}

std::unique_ptr<DynamicLibrary> openLibrary(const std::string& path)
{
    if (isRelativeWithSlash(path))
        throw Pkcs11LoadError(path);
    try {
        return std::make_unique<DynamicLibrary>(path);
    } catch (const LoadLibraryError&) {
        throw Pkcs11LoadError(path);
    }
}

// A stand-in for an entry the module leaves empty, of that entry's own type.
template <typename Entry>
struct NotSupported;

template <typename... Args>
struct NotSupported<CK_RV (*)(Args...)>
{
    static CK_RV call(Args...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

// A copy of the module's list in which no entry is null: a hostile or partial module then fails the
// one operation it lacks instead of taking the process down.
std::unique_ptr<CK_FUNCTION_LIST> completedList(const CK_FUNCTION_LIST& module)
{
    auto list = std::make_unique<CK_FUNCTION_LIST>(module);
#define ORVEX_COMPLETE(entry)                                                                                \
    if (list->entry == nullptr)                                                                              \
        list->entry = &NotSupported<decltype(list->entry)>::call;
    ORVEX_COMPLETE(C_Initialize)
    ORVEX_COMPLETE(C_Finalize)
    ORVEX_COMPLETE(C_GetInfo)
    ORVEX_COMPLETE(C_GetFunctionList)
    ORVEX_COMPLETE(C_GetSlotList)
    ORVEX_COMPLETE(C_GetSlotInfo)
    ORVEX_COMPLETE(C_GetTokenInfo)
    ORVEX_COMPLETE(C_GetMechanismList)
    ORVEX_COMPLETE(C_GetMechanismInfo)
    ORVEX_COMPLETE(C_InitToken)
    ORVEX_COMPLETE(C_InitPIN)
    ORVEX_COMPLETE(C_SetPIN)
    ORVEX_COMPLETE(C_OpenSession)
    ORVEX_COMPLETE(C_CloseSession)
    ORVEX_COMPLETE(C_CloseAllSessions)
    ORVEX_COMPLETE(C_GetSessionInfo)
    ORVEX_COMPLETE(C_GetOperationState)
    ORVEX_COMPLETE(C_SetOperationState)
    ORVEX_COMPLETE(C_Login)
    ORVEX_COMPLETE(C_Logout)
    ORVEX_COMPLETE(C_CreateObject)
    ORVEX_COMPLETE(C_CopyObject)
    ORVEX_COMPLETE(C_DestroyObject)
    ORVEX_COMPLETE(C_GetObjectSize)
    ORVEX_COMPLETE(C_GetAttributeValue)
    ORVEX_COMPLETE(C_SetAttributeValue)
    ORVEX_COMPLETE(C_FindObjectsInit)
    ORVEX_COMPLETE(C_FindObjects)
    ORVEX_COMPLETE(C_FindObjectsFinal)
    ORVEX_COMPLETE(C_EncryptInit)
    ORVEX_COMPLETE(C_Encrypt)
    ORVEX_COMPLETE(C_EncryptUpdate)
    ORVEX_COMPLETE(C_EncryptFinal)
    ORVEX_COMPLETE(C_DecryptInit)
    ORVEX_COMPLETE(C_Decrypt)
    ORVEX_COMPLETE(C_DecryptUpdate)
    ORVEX_COMPLETE(C_DecryptFinal)
    ORVEX_COMPLETE(C_DigestInit)
    ORVEX_COMPLETE(C_Digest)
    ORVEX_COMPLETE(C_DigestUpdate)
    ORVEX_COMPLETE(C_DigestKey)
    ORVEX_COMPLETE(C_DigestFinal)
    ORVEX_COMPLETE(C_SignInit)
    ORVEX_COMPLETE(C_Sign)
    ORVEX_COMPLETE(C_SignUpdate)
    ORVEX_COMPLETE(C_SignFinal)
    ORVEX_COMPLETE(C_SignRecoverInit)
    ORVEX_COMPLETE(C_SignRecover)
    ORVEX_COMPLETE(C_VerifyInit)
    ORVEX_COMPLETE(C_Verify)
    ORVEX_COMPLETE(C_VerifyUpdate)
    ORVEX_COMPLETE(C_VerifyFinal)
    ORVEX_COMPLETE(C_VerifyRecoverInit)
    ORVEX_COMPLETE(C_VerifyRecover)
    ORVEX_COMPLETE(C_DigestEncryptUpdate)
    ORVEX_COMPLETE(C_DecryptDigestUpdate)
    ORVEX_COMPLETE(C_SignEncryptUpdate)
    ORVEX_COMPLETE(C_DecryptVerifyUpdate)
    ORVEX_COMPLETE(C_GenerateKey)
    ORVEX_COMPLETE(C_GenerateKeyPair)
    ORVEX_COMPLETE(C_WrapKey)
    ORVEX_COMPLETE(C_UnwrapKey)
    ORVEX_COMPLETE(C_DeriveKey)
    ORVEX_COMPLETE(C_SeedRandom)
    ORVEX_COMPLETE(C_GenerateRandom)
    ORVEX_COMPLETE(C_GetFunctionStatus)
    ORVEX_COMPLETE(C_CancelFunction)
    ORVEX_COMPLETE(C_WaitForSlotEvent)
#undef ORVEX_COMPLETE
    return list;
}

// Epochs are counted over every module of the process, so two modules never share one.
std::uint64_t nextEpoch()
{
    static std::uint64_t last = 0;
    return ++last;
}

} // namespace

namespace
{

// A module may look at its readers' cards while it starts (to build its slot table), and a card that
// stops answering holds it there up to the card's time limit: the process shows that it waits for a card.
CK_RV initialize(const CK_FUNCTION_LIST& functions)
{
    const CardActivity waitingForTheCard;
    return functions.C_Initialize(nullptr);
}

} // namespace

std::shared_ptr<LoadedModule> LoadedModule::open(const std::string& path)
{
    auto library = openLibrary(path);
    auto& modules = modulesByImage();
    if (const auto found = modules.find(library->get()); found != modules.end()) {
        if (auto existing = found->second.lock())
            return existing; // the loader's extra reference held by `library` is dropped here
    }

    using GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR);
    auto getFunctionList = reinterpret_cast<GetFunctionList>(library->getFunction("C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR moduleList = nullptr;
    ENSURE_SUCCESS(getFunctionList(&moduleList));
    if (moduleList == nullptr)
        throw Exception(CKR_GENERAL_ERROR);
    auto functions = completedList(*moduleList);
    const CK_RV rv = initialize(*functions);
    if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        ENSURE_SUCCESS(rv);

    void* image = library->get();
    std::shared_ptr<LoadedModule> module(new LoadedModule(std::move(library), std::move(functions)));
    modules[image] = module;
    return module;
}

LoadedModule::LoadedModule(std::unique_ptr<DynamicLibrary> library, std::unique_ptr<CK_FUNCTION_LIST> functions)
    : library_(std::move(library)), functions_(std::move(functions)), epoch_(nextEpoch())
{
}

void LoadedModule::reinitialize()
{
    functions_->C_Finalize(nullptr);
    initialize(*functions_);
    epoch_ = nextEpoch();
}

LoadedModule::~LoadedModule()
{
    functions_->C_Finalize(nullptr);
    modulesByImage().erase(library_->get());
}

} // namespace pkcs11
