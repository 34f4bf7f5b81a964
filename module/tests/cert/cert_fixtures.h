// GOST certificate chains made by make-gost-chains.sh once per test process, and small helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cert_test {

using Bytes = std::vector<uint8_t>;

// The parameter-set folders the script makes.
const std::vector<std::string>& parameterSets();
// Folder of the chains (made on first use).
const std::string& chainsFolder();
// Bytes of <chains>/<set>/<name>.
Bytes chainFile(const std::string& set, const std::string& name);
Bytes readFile(const std::string& path);
Bytes hex(const std::string& text);
// Runs a shell command; returns its exit status and stdout.
int run(const std::string& command, std::string* output = nullptr);

}  // namespace cert_test
