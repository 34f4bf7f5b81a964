#pragma once

#include "base/fs/DynamicLibrary.h"
#include "pkcs11/binding/Pkcs11Types.h"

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

    CK_FUNCTION_LIST_PTR functions() const { return functions_; }
    void* getFunction(const std::string& name) const { return library_->getFunction(name); }

  private:
    LoadedModule(std::unique_ptr<DynamicLibrary> library, CK_FUNCTION_LIST_PTR functions);

    std::unique_ptr<DynamicLibrary> library_;
    CK_FUNCTION_LIST_PTR functions_;
};

} // namespace pkcs11
