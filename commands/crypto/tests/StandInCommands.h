#pragma once

// A session's crypto-provider commands on the real provider, for tests on CSP stand-in containers, and
// the request and certificate helpers they share.
#include "commands/crypto/tests/CommandTestSupport.h"
#include "commands/testing/TestPki.h"

#include "base/json/BinaryFormat.h"
#include "base/text/Hex.h"
#include "pki/algorithms/AlgorithmId.h"
#include "provider/csp/CspFunctions.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace standin_commands
{

using cryptotest::Bytes;
using nlohmann::json;
using testpki::TestPki;

struct Answer {
    json result;
    int code = 0;
    std::string text;
    std::string data;
};

// A session's commands on the real provider.
struct Session {
    Answer run(std::uint32_t id, const json& params) const
    {
        static const ClientProperties properties("/nonexistent/orvex-test-properties", false, "bank.example",
                                                 "");
        CryptoProviderCommand command(json_api::CommandId(id), params, provider, properties, bankMode, false);
        command.execute();
        return {command.result(), command.error().code(), command.error().what(), command.error().data()};
    }
    // A key in a new stand-in container, selected with its container; the container's name.
    std::string newKey(const AlgorithmId& algorithm, const std::string& paramSet,
                       const std::string& alias = "signing") const
    {
        const auto before = provider->keyStoreList(2);
        capi::getKeyStore(2, "", true)->createNewKey(alias, 0, algorithm, paramSet, "", L"");
        for (const std::string& name : provider->keyStoreList(2)) {
            if (std::find(before.begin(), before.end(), name) != before.end())
                continue;
            provider->selectKeyStore(2, name, false);
            provider->setKey(provider->getKeys().at(0).keyAlias);
            return name;
        }
        ADD_FAILURE() << "no new container";
        return {};
    }

    std::shared_ptr<CryptoProviderRU> provider = std::make_shared<CryptoProviderRU>();
    bool bankMode = false;
};

inline Bytes changed(Bytes bytes, std::size_t at)
{
    bytes.at(at) ^= 0x01;
    return bytes;
}

inline std::string hexOf(const Bytes& bytes)
{
    return conv::bytes_to_hex(bytes);
}

inline Bytes decoded(const json& text, const std::string& format)
{
    return conv::format_to_binary(text.get<std::string>(), format);
}

inline const json SUBJECT{{"commonName", "Иванов Иван"},
                   {"country", "RU"},
                   {"inn", "007707083893"},
                   {"snils", "12345678901"},
                   {"ogrn", "1027700132195"}};
inline const json EXTENSIONS{
    {"keyUsage", {{"digitalSignature", true}, {"nonRepudiation", true}, {"critical", true}}},
    {"extendedKeyUsage", {{"oids", json::array({"1.3.6.1.5.5.7.3.2"})}}}};

// A request for the selected key made by 175, certified by the test authority and written into the
// container.
inline Bytes certifyCurrentKey(const Session& session, TestPki& pki)
{
    const Answer request = session.run(175, {{"subjectDN", SUBJECT}, {"extensions", EXTENSIONS}});
    EXPECT_EQ(request.code, 0) << request.text;
    const Bytes certificate = pki.issue(decoded(request.result, "hex"));
    session.provider->importCertificate(certificate, 1);
    return certificate;
}

} // namespace standin_commands
