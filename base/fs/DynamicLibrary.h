#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A shared library that cannot be loaded; the message names its path.
class LoadLibraryError : public std::exception
{
  public:
    explicit LoadLibraryError(const std::string& path);
    const char* what() const noexcept override;

  private:
    std::string message_;
};

// A loaded shared library (lazy binding), unloaded with the object. Callers that share one
// library hold the object through a shared pointer.
class DynamicLibrary
{
  public:
    explicit DynamicLibrary(std::string_view path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported function; std::runtime_error ("QS-0003") when not exported.
    void* getFunction(std::string_view name) const;

    // The file of the loaded image that holds the function.
    std::string getPath(std::string_view name) const;

    void* get() const { return handle_; }

    // Keeps the library mapped until the process ends, whatever becomes of this object. For a library
    // whose objects may outlive the handle: an exception thrown out of it is destroyed by the library's
    // own code after the handler that caught it, when the handle may be gone with the unwound scope.
    void keepLoaded() const;

  private:
    void* handle_;
    std::string path_;
};

namespace dll
{

std::string prefix();
std::string extension();
// "lib" + base name + ".so"
std::string makeLibraryName(std::string_view baseName);

} // namespace dll
