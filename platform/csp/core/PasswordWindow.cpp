/*
 * Locates the CSP's own password window relative to the loaded library and reduces an environment
 * to a fixed list of variables for it.
 */
#include "platform/csp/core/PasswordWindow.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace csp
{

namespace
{

constexpr std::array PASSED_VARIABLES{
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE",
};

} // namespace

std::string passwordWindowProgram()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&passwordWindowProgram), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // Symbolic links are resolved first, so the folder is that of the real file:
    // /opt/cprocsp/lib/x.so leads to /opt/cprocsp/lib/../libexec/.
    const std::unique_ptr<char, decltype(&std::free)> loaded(::realpath(info.dli_fname, nullptr), std::free);
    if (!loaded)
        return {};
    const std::string path(loaded.get());
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash) + "/../libexec/" + PASSWORD_WINDOW_NAME;
}

std::vector<std::string> passwordWindowEnvironment(const std::vector<std::string>& environment)
{
    std::vector<std::string> passed;
    for (const std::string& entry : environment) {
        // The whole name is compared, so an entry "LANGUAGE=ru" matches LANGUAGE and not LANG.
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        for (const char* allowed : PASSED_VARIABLES)
            if (name == allowed)
                passed.push_back(entry);
    }
    return passed;
}

} // namespace csp
