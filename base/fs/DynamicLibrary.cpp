#include "base/fs/DynamicLibrary.h"

#include "base/l10n/BaseTexts.h"

#include <dlfcn.h>

namespace
{

std::string catalogueText(const char* key, const std::string& argument)
{
    return qs::localization().message(key, argument.c_str());
}

} // namespace

LoadLibraryError::LoadLibraryError(const std::string& path) : message_(catalogueText("QS-0009", path)) {}

const char* LoadLibraryError::what() const noexcept
{
    return message_.c_str();
}

DynamicLibrary::DynamicLibrary(std::string_view path) : path_(path)
{
    handle_ = ::dlopen(path_.c_str(), RTLD_LAZY);
    if (handle_ == nullptr)
        throw LoadLibraryError(path_);
}

DynamicLibrary::~DynamicLibrary()
{
    ::dlclose(handle_);
}

void DynamicLibrary::keepLoaded() const
{
    if (void* pinned = ::dlopen(path_.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
        ::dlclose(pinned);
}

void* DynamicLibrary::getFunction(std::string_view name) const
{
    const std::string symbol(name);
    void* address = ::dlsym(handle_, symbol.c_str());
    if (address == nullptr)
        throw std::runtime_error(catalogueText("QS-0003", symbol));
    return address;
}

std::string DynamicLibrary::getPath(std::string_view name) const
{
    if (name.empty())
        throw std::invalid_argument("Function name is empty");
    Dl_info info{};
    if (::dladdr(getFunction(name), &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        throw std::runtime_error(catalogueText("QS-0002", path_));
    return info.dli_fname;
}

namespace dll
{

std::string prefix()
{
    return "lib";
}

std::string extension()
{
    return "so";
}

std::string makeLibraryName(std::string_view baseName)
{
    return prefix() + std::string(baseName) + "." + extension();
}

} // namespace dll
