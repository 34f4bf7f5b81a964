#pragma once

// Rutoken cards in readers of the in-process test PC/SC library, with the Rutoken library stand-in
// built on that library as the system's Rutoken library.
#include "base/text/Encoding.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pki/testing/OpenSsl.h"
#include "testing/cardsim/rutoken_ecp_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace rutoken_test
{

inline const char* const READER = "Aktiv Rutoken ECP 00 00";
inline const char* const SECOND_READER = "Aktiv Rutoken ECP 01 00";
inline const std::wstring PIN = L"12345678";

// The stand-in releases nothing at exit, but the module cache finalises it after main: the test PC/SC
// state must exist before that cache does.
__attribute__((constructor(101), used)) static void makeTestPcscStateFirst()
{
    pcsc_fake::reset();
}

inline cardsim::RutokenEcpCard::Options ecp2Options(bool model2100 = false)
{
    cardsim::RutokenEcpCard::Options options;
    options.family_2_0 = true;
    options.model_2100 = model2100;
    options.serial = {0x00, 0x00, 0x00, 0x02, 0x0A, 0x1B, 0x2C, 0x3D};
    return options;
}

class RutokenFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        setRutokenPkcs11EcpPath(RUTOKEN_SIM_DIR);
        scratch = std::filesystem::temp_directory_path() / ("orvex-rutoken-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
    }
    void TearDown() override
    {
        // The cards' keys live in OpenSSL objects, which must go before OpenSSL's clean-up at exit.
        for (const auto& [reader, card] : cards)
            pcsc_fake::remove_card(reader);
        cards.clear();
        std::filesystem::remove_all(scratch);
    }

    std::shared_ptr<cardsim::RutokenEcpCard> insert(const std::string& reader,
                                                    const cardsim::RutokenEcpCard::Options& options)
    {
        auto card = std::make_shared<cardsim::RutokenEcpCard>(options);
        pcsc_fake::add_reader(reader);
        pcsc_fake::insert_card(reader, card, SCARD_PROTOCOL_T1);
        cards[reader] = card;
        return card;
    }

    std::string path(const std::string& name) const { return (scratch / name).string(); }

    void openssl(const std::string& command)
    {
        const auto result = openssl_cli::run("openssl " + command);
        ASSERT_EQ(result.status, 0) << command;
    }

    std::map<std::string, std::shared_ptr<cardsim::RutokenEcpCard>> cards;
    std::filesystem::path scratch;
};

} // namespace rutoken_test
