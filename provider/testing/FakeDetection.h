#pragma once

#include "provider/keystore/KeyStore.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Scripted readers in place of PC/SC and device detection. A test program that compiles
// FakeDetection.cpp gets these readers from listReaderNames and getHardwareDevice.
namespace fakedetection
{

struct Reader {
    std::string name;
    // The device found in the reader, or an exception thrown for it.
    std::function<std::shared_ptr<KeyStore>()> probe;
};

// Replaces the readers; the listing fails with FunctionNotImplemented while noService is set.
void setReaders(std::vector<Reader> readers);
void setNoService(bool noService);
// How often the readers were listed.
int listings();
void reset();

} // namespace fakedetection
