#include "cert_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace cert_test {

const std::vector<std::string>& parameterSets()
{
  static const std::vector<std::string> sets{"cpA",    "cpB",    "cpC",    "xchA",   "xchB",
                                             "cp12B",  "tc256A", "tc512A", "tc512B", "tc512C"};
  return sets;
}

int run(const std::string& command, std::string* output)
{
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    throw std::runtime_error("cannot run " + command);
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    text.append(buffer, got);
  int status = pclose(pipe);
  if (output)
    *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& chainsFolder()
{
  // Never destroyed: the exit handler that removes the folder still reads it.
  static const std::string& folder = *new std::string([] {
    char pattern[] = "/tmp/module-cert-chains-XXXXXX";
    if (!mkdtemp(pattern))
      throw std::runtime_error("mkdtemp failed");
    std::string made = pattern;
    if (run(std::string(CERT_TEST_DATA) + "/make-gost-chains.sh " + made) != 0)
      throw std::runtime_error("make-gost-chains.sh failed");
    std::atexit([] { run("rm -rf " + chainsFolder()); });
    return made;
  }());
  return folder;
}

Bytes readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes chainFile(const std::string& set, const std::string& name)
{
  return readFile(chainsFolder() + "/" + set + "/" + name);
}

Bytes hex(const std::string& text)
{
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace cert_test
