#pragma once

// The openssl command line with the GOST engine, as the test user runs it: an independent
// implementation to check the CSP against. Commands are built from fixed test paths only.

#include "platform/csp/tests/CspTestSupport.h"

#include <string>

namespace csptest
{

inline std::string opensslConfig()
{
    return workFolder() + "/gost.cnf";
}

inline void writeOpensslConfig()
{
    writeFile(opensslConfig(),
              "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
              "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
              "default_algorithms = ALL\n",
              0600);
}

// Runs "openssl ARGS" in the work folder; the status and standard output.
inline testsupport::CommandResult openssl(const std::string& args)
{
    return testsupport::run("cd '" + workFolder() + "' && OPENSSL_CONF='" + opensslConfig() + "' openssl " + args +
                            " 2>/dev/null");
}

inline std::string work(const std::string& name)
{
    return workFolder() + "/" + name;
}

} // namespace csptest
