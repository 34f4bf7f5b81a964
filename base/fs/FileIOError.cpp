#include "base/fs/FileIOError.h"

#include "base/l10n/BaseTexts.h"
#include "base/text/Encoding.h"
#include "base/text/Strings.h"

namespace filesys
{

FileIOError::FileIOError(std::string file, std::string message)
    : file_(std::move(file)), message_(std::move(message))
{
    const std::string path = encoding::utf8_to_cp1251(file_);
    qs::replaceSubstr(&message_, "%1", path.c_str());
}

const char* FileIOError::what() const noexcept
{
    return message_.c_str();
}

std::string FileIOError::file() const
{
    return file_;
}

std::string fileMessage(const char* key)
{
    return qs::localization().message(key);
}

ReadFileError::ReadFileError(std::string path) : FileIOError(std::move(path), fileMessage("QS-0006")) {}

WriteFileError::WriteFileError(std::string path) : FileIOError(std::move(path), fileMessage("QS-0007")) {}

ReadFolderError::ReadFolderError(std::string path) : FileIOError(std::move(path), fileMessage("QS-0008")) {}

} // namespace filesys
