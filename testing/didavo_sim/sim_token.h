#pragma once

// The test form of the system's own module with one simulated VU_DER K token in a reader of the test
// PC/SC library that the test itself links.
#include "pkcs11/locations/ModuleLocations.h"
#include "testing/cardsim/vuder_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace didavo_sim
{

inline const char* const READER = "Sim Reader 00";
inline const std::string USER_PIN = "12345678";
inline const std::string SO_PIN = "87654321";

// The module releases its PC/SC context when the process ends, after the module cache goes: the test
// PC/SC library's state must be made before that cache so that it still exists then.
__attribute__((constructor(101), used)) static void makeTestPcscStateFirst()
{
    pcsc_fake::reset();
}

// What the token keeps of a PIN: the last eight bytes of its GOST R 34.11-2012-256 digest, last first.
inline cardsim::Bytes referenceOf(const std::string& pin)
{
    FILE* pipe = ::popen(("printf '%s' '" + pin + "' | openssl dgst -engine gost -md_gost12_256 -r 2>/dev/null").c_str(),
                         "r");
    if (pipe == nullptr)
        throw std::runtime_error("openssl did not start");
    std::array<char, 65> hex{};
    const std::size_t n = std::fread(hex.data(), 1, 64, pipe);
    ::pclose(pipe);
    if (n != 64)
        throw std::runtime_error("openssl gave no GOST R 34.11-2012 digest");
    cardsim::Bytes reference;
    for (int i = 31; i >= 24; --i)
        reference.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.data() + 2 * i, 2), nullptr, 16)));
    return reference;
}

// A personalised token with the PINs above in the reader.
inline std::shared_ptr<cardsim::VuderCard> insertToken()
{
    pcsc_fake::reset();
    pcsc_fake::add_reader(READER);
    std::shared_ptr<cardsim::VuderCard> card(
        cardsim::VuderCard::personalised(referenceOf(USER_PIN), referenceOf(SO_PIN)).release());
    pcsc_fake::insert_card(READER, card);
    return card;
}

// A folder of the test process for the own module's copy.
inline std::filesystem::path moduleFolder()
{
    return std::filesystem::temp_directory_path() / ("orvex-own-module-" + std::to_string(::getpid()));
}

// A module file (the test form, or a scripted module) placed where the system looks for its own
// module; the folder goes with removeModuleFolder.
inline std::string placeOwnModule(const std::string& source)
{
    setVuDerZuvoviPkcs11Path(moduleFolder().string());
    std::filesystem::create_directories(moduleFolder());
    const std::filesystem::path target = pkcs11Vuder();
    const std::filesystem::path temporary = target.string() + ".new";
    std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(temporary, target);
    return target.string();
}

inline void removeModuleFolder()
{
    std::filesystem::remove_all(moduleFolder());
}

// Takes the token out again: its keys live in OpenSSL objects, which must go before OpenSSL's own
// clean-up at exit (the test PC/SC state outlives it).
inline void removeToken()
{
    pcsc_fake::remove_card(READER);
}

} // namespace didavo_sim
