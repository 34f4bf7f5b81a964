#pragma once

// The containers of the user's CSP folder: one file each, mode 0600, named by a hash of the
// container's unique name so that no caller's text ever becomes part of a path.

#include "platform/csp/core/ContainerName.h"
#include "platform/csp/core/ContainerRecord.h"

#include <optional>
#include <vector>

namespace csp
{

// Every container file that can be read, by fully qualified name; damaged files are left out.
std::vector<ContainerRecord> listContainers();
std::optional<ContainerRecord> findContainer(const ContainerName& name);
void saveContainer(const ContainerRecord& record);
void removeContainer(const ContainerRecord& record);
std::string containerFilePath(const std::string& uniqueName);

} // namespace csp
