#include "base/json/RestApi.h"
#include "base/errors/BasicException.h"
#include "base/json/JsonCommand.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{

struct RestRow {
    const char* path;
    std::uint32_t id;
};

// Every REST path under "/v1" with its command number.
const RestRow REST_ROWS[] = {
    {"/session/open", 10},
    {"/session/close", 11},
    {"/session/ping", 3},
    {"/multiclient/session/open", 14},
    {"/session/mode/pelmo", 16},
    {"/certificates/list", 172},
    {"/certificate/import", 170},
    {"/certificate/delete", 171},
    {"/certificate/key/set", 174},
    {"/certificate/parse", 173},
    {"/certificate/verify", 180},
    {"/certificate/installToSystemStore", 181},
    {"/certificate/createSelfSigned", 182},
    {"/x509/list", 500},
    {"/x509/authenticate", 504},
    {"/x509/sign", 501},
    {"/x509/encrypt", 502},
    {"/x509/decrypt", 503},
    {"/keystores/list", 111},
    {"/keystores/current/set", 109},
    {"/keystore/info", 108},
    {"/keystore/login", 104},
    {"/keystore/pin/change", 105},
    {"/keystore/forget", 106},
    {"/keys/current/set", 122},
    {"/keys/create", 130},
    {"/keys/list", 120},
    {"/key/info", 127},
    {"/key/login", 124},
    {"/key/sign", 143},
    {"/key/rawSign", 139},
    {"/key/groupsign", 144},
    {"/key/forget", 126},
    {"/key/public/get", 125},
    {"/key/externalid/set", 132},
    {"/key/password/change", 133},
    {"/key/alias/set", 134},
    {"/key/delete", 135},
    {"/key/pkcs10/create", 175},
    {"/key/pkcs10/sign", 179},
    {"/key/xmlSign", 177},
    {"/sign/verify", 176},
    {"/pkcs7/parse", 149},
    {"/pkcs10/verify", 183},
    {"/pkcs10/parse", 184},
    {"/cryptotypes/list", 151},
    {"/cryptotype/version", 155},
    {"/cryptotype/info", 158},
    {"/info", 5},
    {"/update", 9},
    {"/environment", 401},
    {"/crash/info", 18},
    {"/vizorel/fontsize", 142},
    {"/kv_doc/crypto_pro_container/create", 160},
    {"/ccom/pse", 131},
    {"/mactoken/confirm", 153},
    {"/properties/get", 12},
    {"/properties/set", 13},
    {"/files/save", 301},
    {"/files/read", 302},
    {"/files/find", 303},
    {"/files/delete", 304},
    {"/files/properties/get", 305},
    {"/gui/select_file", 200},
    {"/gui/save_file", 203},
    {"/gui/select_folder", 201},
    {"/gui/show_certificate_info", 202},
    {"/digest", 148},
    {"/digest/init", 145},
    {"/digest/update", 146},
    {"/digest/final", 147},
    {"/xml/verifySign", 178},
    {"/random/get", 150},
    {"/csp/readers/list", 112},
    {"/tovra/ca/import", 156},
    {"/tovra/ca/find", 157},
};

TEST(RestApiTable, EveryPathGivesItsNumberThroughTheEnvelope)
{
    for (const RestRow& row : REST_ROWS) {
        const JsonCommand command(R"({"params": {}})", "https://bank.example", std::string("/v1") + row.path);
        EXPECT_EQ(command.id, row.id) << row.path;
        EXPECT_EQ(command.path, row.path);
        JsonCommand copy = command;
        copy.id = json_api::NONE;
        copy.updateId();
        EXPECT_EQ(copy.id, row.id) << row.path;
    }
}

TEST(RestApiTable, HoldsExactlyTheRowsWithDistinctNumbers)
{
    EXPECT_EQ(REST_API_TABLE.size(), std::size(REST_ROWS));
    std::set<std::uint32_t> ids;
    for (const RestRow& row : REST_ROWS) {
        ids.insert(row.id);
        const auto it = REST_API_TABLE.find(row.path);
        ASSERT_NE(it, REST_API_TABLE.end()) << row.path;
        EXPECT_EQ(it->second, row.id);
    }
    EXPECT_EQ(ids.size(), std::size(REST_ROWS));
}

TEST(RestApiTable, LookupIsExact)
{
    for (const char* path : {"/session/open/", "/Session/open", "/session/open?x=1", "session/open", ""})
        EXPECT_EQ(REST_API_TABLE.count(path), 0u) << path;
    EXPECT_STREQ(rest_api::versions::V1, "/v1");
    EXPECT_STREQ(rest_api::sessions::OPEN, "/session/open");
    EXPECT_STREQ(rest_api::key::CREATE_PKCS10, "/key/pkcs10/create");
    EXPECT_STREQ(rest_api::PLUGININFO, "/info");
}

} // namespace
