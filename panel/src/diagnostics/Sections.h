#pragma once

#include <map>
#include <string>
#include <string_view>

namespace email_content
{

// The panel catalogue's text of key with "%1".."%5" filled, in UTF-8.
std::string getUtf8Text(const char* key, const char* a1 = nullptr, const char* a2 = nullptr,
                        const char* a3 = nullptr, const char* a4 = nullptr, const char* a5 = nullptr);

// The sections of the diagnostic text.
std::string getCommonInfo();
std::string getProxySettings();
std::string getOsInfo();
std::string getBrowsersInformation();
std::string getAvailableCryptoText();
std::string getListReaders();

// The OS line of a kernel name, release and machine ("aarch64" is shown as arm64).
std::string osInfoText(std::string_view system, std::string_view release, std::string_view machine);
// The browser section of versions by browser name.
std::string browsersText(const std::map<std::string, std::string>& versions);

} // namespace email_content
