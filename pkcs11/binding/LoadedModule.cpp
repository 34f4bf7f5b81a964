#include "pkcs11/binding/LoadedModule.h"

#include "pkcs11/binding/EnsureSuccess.h"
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
    CK_FUNCTION_LIST_PTR functions = nullptr;
    ENSURE_SUCCESS(getFunctionList(&functions));
    if (functions == nullptr)
        throw Exception(CKR_GENERAL_ERROR);
    const CK_RV rv = functions->C_Initialize(nullptr);
    if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        ENSURE_SUCCESS(rv);

    void* image = library->get();
    std::shared_ptr<LoadedModule> module(new LoadedModule(std::move(library), functions));
    modules[image] = module;
    return module;
}

LoadedModule::LoadedModule(std::unique_ptr<DynamicLibrary> library, CK_FUNCTION_LIST_PTR functions)
    : library_(std::move(library)), functions_(functions)
{
}

LoadedModule::~LoadedModule()
{
    functions_->C_Finalize(nullptr);
    modulesByImage().erase(library_->get());
}

} // namespace pkcs11
