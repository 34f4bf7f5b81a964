/*
 * Answers reader listing and device lookup from one process-wide list that a test fills
 * beforehand. The list, the no-service flag and the listing count outlive a single test, so reset
 * has to run between tests that must not affect each other.
 */
#include "provider/testing/FakeDetection.h"

#include "devices/hardware/DeviceDetection.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoNames.h"

#include <algorithm>

namespace fakedetection
{
namespace
{
std::vector<Reader> readers;
bool noService = false;
int listingCount = 0;
} // namespace

void setReaders(std::vector<Reader> list)
{
    readers = std::move(list);
}

void setNoService(bool value)
{
    noService = value;
}

int listings()
{
    return listingCount;
}

void reset()
{
    readers.clear();
    noService = false;
    listingCount = 0;
}

} // namespace fakedetection

std::vector<std::string> listReaderNames()
{
    // Counted before the flag is checked, so a failed listing counts too.
    ++fakedetection::listingCount;
    if (fakedetection::noService)
        throw FunctionNotImplemented();
    std::vector<std::string> names;
    for (const auto& reader : fakedetection::readers)
        names.push_back(reader.name);
    return names;
}

std::shared_ptr<KeyStore> getHardwareDevice(std::string_view readerName,
                                            const std::vector<std::string>& allowed)
{
    const auto& readers = fakedetection::readers;
    const auto found = std::find_if(readers.begin(), readers.end(),
                                    [readerName](const auto& reader) { return reader.name == readerName; });
    if (found == readers.end())
        throw DeviceNotFound();
    // The probe runs anew on every lookup, and its exception reaches the caller. The allowed list
    // can be checked only afterwards, since the device itself names its crypto type.
    auto device = found->probe();
    crypto::checkAllowed(device->cryptoType(), allowed);
    return device;
}
