#pragma once

#include "base/fs/DynamicLibrary.h"
#include "pkcs11/binding/Pkcs11Types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pkcs11
{

// One initialised PKCS#11 library in this process. The loader hands out one image per file, whatever
// path named it, so every binding object on that image shares this one: the module is finalised only
// when the last of them lets go, never under another object that still uses it.
class LoadedModule
{
  public:
    // Opens the library (Pkcs11LoadError with the path when it cannot be opened), takes its function
    // list and initialises it; CKR_CRYPTOKI_ALREADY_INITIALIZED counts as success.
    static std::shared_ptr<LoadedModule> open(const std::string& path);

    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // The module's entries, checked once at load: an entry the module leaves empty answers
    // CKR_FUNCTION_NOT_SUPPORTED (FunctionNotImplemented through ENSURE_SUCCESS) instead of being called.
    CK_FUNCTION_LIST_PTR functions() const { return functions_.get(); }
    void* getFunction(const std::string& name) const { return library_->getFunction(name); }

    // C_Finalize and C_Initialize, both results ignored. Every session and object handle of the
    // module is void afterwards: the module's epoch changes, so holders of handles can tell.
    void reinitialize();
    // A number that no other initialisation of any module in this process had; a handle obtained
    // under one epoch must not be used under another.
    std::uint64_t epoch() const { return epoch_; }

  private:
    LoadedModule(std::unique_ptr<DynamicLibrary> library, std::unique_ptr<CK_FUNCTION_LIST> functions);

    std::unique_ptr<DynamicLibrary> library_;
    std::unique_ptr<CK_FUNCTION_LIST> functions_;
    std::uint64_t epoch_;
};

} // namespace pkcs11
