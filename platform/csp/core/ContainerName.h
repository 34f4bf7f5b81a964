#pragma once

// The three forms a container name takes: the plain name the user gave ("keys"), the fully
// qualified name with its reader ("\\.\HDIMAGE\keys") and the unique name the CSP gave it
// ("UNIQUE\" and 32 hexadecimal digits). Plain names never hold a backslash.

#include <string>
#include <vector>

namespace csp
{

inline constexpr std::size_t MAX_CONTAINER_NAME = 1024;

struct ContainerName {
    enum class Form { Plain, FullyQualified, Unique } form;
    std::string reader; // set for the fully qualified form
    std::string name;   // the plain name, or the unique name
};

// CspError(NTE_BAD_KEYSET_PARAM) for an empty or over-long name, a backslash inside a plain name,
// and CspError(NTE_KEYSET_ENTRY_BAD) for a reader the CSP does not know.
ContainerName parseContainerName(const std::string& text, const std::vector<std::string>& readers);

std::string newUniqueName();

} // namespace csp
