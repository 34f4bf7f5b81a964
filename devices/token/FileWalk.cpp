#include "devices/token/FileWalk.h"

#include "devices/apdu/ApduErrors.h"
#include "provider/errors/ProviderErrors.h"

#include <set>

namespace
{

// More files than a token's DF can hold: a card listing more is answering badly.
constexpr std::size_t MAX_FILES = 1024;

} // namespace

namespace file_walk
{

FileMeta nextFileMeta(const apdu::Response& response)
{
    try {
        response.check();
    } catch (const apdu::FileNotFound&) {
        return FileMeta();
    }
    return FileMeta(response.getData());
}

void walkFiles(const std::function<FileMeta(bool first, const FileMeta& previous)>& next,
               const std::function<void(const FileMeta&)>& visit)
{
    std::set<ByteVector> seen;
    for (FileMeta file = next(true, FileMeta()); !file.empty(); file = next(false, file)) {
        if (!seen.insert(file.id()).second || seen.size() > MAX_FILES)
            throw DeviceError(0, {});
        visit(file);
    }
}

} // namespace file_walk
