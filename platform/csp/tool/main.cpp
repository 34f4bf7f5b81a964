// orvex-csp-admin: manages the key containers and the "MY" store of the CSP stand-in.

#include "platform/csp/tool/AdminCommands.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

int usage()
{
    std::fputs("usage: orvex-csp-admin list\n"
               "       orvex-csp-admin create NAME [--type 75|80|81] [--paramset OID]   (password on stdin)\n"
               "       orvex-csp-admin import NAME PKCS8-KEY-FILE [--keyspec 1|2]       (password on stdin)\n"
               "       orvex-csp-admin passwd NAME                    (old, then new password on stdin)\n"
               "       orvex-csp-admin delete NAME\n"
               "       orvex-csp-admin install-cert NAME CERTIFICATE-FILE\n",
               stderr);
    return 2;
}

// The value of --option in the arguments after the fixed ones, or the fallback.
std::string option(const std::vector<std::string>& args, std::size_t from, const std::string& name,
                   const std::string& fallback)
{
    for (std::size_t i = from; i + 1 < args.size(); i += 2)
        if (args[i] == name)
            return args[i + 1];
    return fallback;
}

unsigned number(const std::string& text)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0' && value < 1000 ? static_cast<unsigned>(value) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string& command = args[0];
    if (command == "list" && args.size() == 1)
        return csp::admin::listContainers();
    if (command == "create" && args.size() >= 2)
        return csp::admin::createContainer(args[1], number(option(args, 2, "--type", "80")),
                                           option(args, 2, "--paramset", ""));
    if (command == "import" && args.size() >= 3)
        return csp::admin::importKey(args[1], args[2], number(option(args, 3, "--keyspec", "1")));
    if (command == "passwd" && args.size() == 2)
        return csp::admin::changePassword(args[1]);
    if (command == "delete" && args.size() == 2)
        return csp::admin::deleteContainer(args[1]);
    if (command == "install-cert" && args.size() == 3)
        return csp::admin::installCertificate(args[1], args[2]);
    return usage();
}
