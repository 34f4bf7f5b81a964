#include "api/properties/PropertyFile.h"

#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"

namespace client_prop
{

bool replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    try {
        filesys::writePrivateFileAtomically(path, bytes);
        return true;
    } catch (const filesys::WriteFileError&) {
        return false;
    }
}

} // namespace client_prop
