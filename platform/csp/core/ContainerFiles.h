#pragma once

// The containers of the user's CSP folder: one file each, mode 0600, named by a hash of the
// container's unique name so that no caller's text ever becomes part of a path.
//
// Every change is made under one exclusive lock on the keys folder, held from reading the file as it
// is now to writing the new one: two processes never write back each other's old copy, and two
// creators of one name cannot both succeed.

#include "platform/csp/core/ContainerName.h"
#include "platform/csp/core/ContainerRecord.h"

#include <functional>
#include <optional>
#include <vector>

namespace csp
{

// Every container file that can be read, by fully qualified name; damaged files are left out.
std::vector<ContainerRecord> listContainers();
std::optional<ContainerRecord> findContainer(const ContainerName& name);
// The container's file as it is now; none when it is gone, damaged or names another container.
std::optional<ContainerRecord> readContainer(const std::string& uniqueName);
std::string containerFilePath(const std::string& uniqueName);

// True when both copies hold the same key pair: what makes a file the container a caller opened.
bool holdsSameKey(const ContainerRecord& a, const ContainerRecord& b);

// A record for a new container of that name (its unique name made by newUniqueName), not written yet;
// CspError(NTE_BAD_KEYSET_PARAM) for a unique name, which only the CSP gives.
ContainerRecord newContainerRecord(const ContainerName& name);

// Writes a new container (its unique name made by newUniqueName); CspError(NTE_EXISTS) when a
// container of its reader and name is there already.
void addContainer(const ContainerRecord& record);

// Reads the container again under the lock, lets change alter its own fields (or refuse with a
// CspError) and writes the result, which it returns. CspError(NTE_BAD_KEYSET) when the file is
// gone; nothing is written when change throws.
ContainerRecord updateContainer(const std::string& uniqueName, const std::function<void(ContainerRecord&)>& change);

// Removes the container that the name finds now; CspError(NTE_BAD_KEYSET) when there is none.
void removeContainer(const ContainerName& name);

} // namespace csp
