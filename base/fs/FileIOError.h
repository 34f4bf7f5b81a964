#pragma once

#include <stdexcept>
#include <string>

namespace filesys
{

// A failing file or folder operation. The message is the catalogue text of the failure in the
// language current when the error was raised, with the path (in Windows-1251) in place of "%1".
class FileIOError : public std::exception
{
  public:
    FileIOError(std::string file, std::string message);
    const char* what() const noexcept override;
    std::string file() const;

  private:
    std::string file_;
    std::string message_;
};

class ReadFileError : public FileIOError
{
  public:
    explicit ReadFileError(std::string path);
};

class WriteFileError : public FileIOError
{
  public:
    explicit WriteFileError(std::string path);
};

class ReadFolderError : public FileIOError
{
  public:
    explicit ReadFolderError(std::string path);
};

// The catalogue text of a base-services key in the current language, for the errors raised
// with FileIOError itself ("QS-0010" .. "QS-0013").
std::string fileMessage(const char* key);

} // namespace filesys
