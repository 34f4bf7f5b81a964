#pragma once

#include "commands/detector/SystemFacts.h"

#include <string>

// The five parts of the device fingerprint and the values they are made of. Each part collector returns
// its open text; value collectors return a value's text (a failing call reads as its error text).
namespace detector
{

std::string getSystemPart(const SystemFacts& facts);
std::string getHDDPart(const SystemFacts& facts, const std::string& swtToken);
std::string getNetworkPart(const SystemFacts& facts);
std::string getKeyPart(const SystemFacts& facts, const std::string& keystorePath);
std::string getUiInfo(const SystemFacts& facts);

std::string getProcessorCount(const SystemFacts& facts);
std::string getMemoryAmount(const SystemFacts& facts);
std::string getTimezoneId(const SystemFacts& facts);
// Empty on this system.
std::string getOsSpecificInfo();
std::string getDriveType();

// The marker beside the property file: its bytes in hexadecimal, made once (see getHDDPart).
std::string getFileSID(const SystemFacts& facts, const std::string& propertyFile);
std::string markerPath(const std::string& propertyFile);
// "{'INO':'n'}" for the path's inode, else "ERR13_" + errno.
std::string getHDDproperties(const SystemFacts& facts, const std::string& path);
std::string getDiskSize(const SystemFacts& facts);

std::string getNetworkAdapterInfo(const SystemFacts& facts);
std::string getMTU(const SystemFacts& facts, unsigned interfaceIndex);
std::string getDNSInfo(const SystemFacts& facts);
std::string getProxySettings(const SystemFacts& facts);

// The refresh rate in whole hertz as the mode's timings give it; 0 when a timing is 0.
unsigned refreshRate(const DisplayMode& mode);

} // namespace detector
