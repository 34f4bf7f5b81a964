#pragma once

#include "devices/apdu/ApduResponse.h"
#include "devices/hardware/FileName.h"

#include <functional>

// Walking a DF with the card's first/next SELECT. The walk ends at an empty FCP; a card that lists a
// file twice or more files than a DF can hold raises DeviceError (status 0), so a faulty card cannot
// keep a command going for ever.
namespace file_walk
{

// The FCP of a first/next SELECT sent without the status check: empty when the card has no further
// file (6A82), the status word's exception for any other failure.
FileMeta nextFileMeta(const apdu::Response& response);

// next(first, previous) answers the next file; visit sees each file in the card's order.
void walkFiles(const std::function<FileMeta(bool first, const FileMeta& previous)>& next,
               const std::function<void(const FileMeta&)>& visit);

} // namespace file_walk
