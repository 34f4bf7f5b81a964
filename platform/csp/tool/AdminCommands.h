#pragma once

// The commands of orvex-csp-admin. Passwords are read from standard input, one line each.
// Each command returns the process exit status and reports failures on standard error.

#include <string>
#include <vector>

namespace csp::admin
{

int listContainers();
int createContainer(const std::string& name, unsigned provType, const std::string& paramSet);
int importKey(const std::string& name, const std::string& keyFile, unsigned keySpec);
int changePassword(const std::string& name);
int deleteContainer(const std::string& name);
int installCertificate(const std::string& name, const std::string& certificateFile);

} // namespace csp::admin
