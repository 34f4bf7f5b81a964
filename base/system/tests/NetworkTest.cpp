#include "base/system/Network.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <set>

TEST(NetworkTest, LocalAddressIsAnInterfaceAddressButNotLoopback)
{
    const std::string ip = detector::localIp();
    if (ip.empty())
        return; // a machine with loopback only
    in_addr parsed{};
    ASSERT_EQ(::inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
    EXPECT_NE(ip.rfind("127.", 0), 0u);
    const auto listed = testsupport::run("ip -4 -o addr show up");
    EXPECT_NE(listed.output.find(" " + ip + "/"), std::string::npos) << listed.output;
}

TEST(NetworkTest, MacsAreTheLinkAddressesOfTheInterfaces)
{
    std::set<std::string> known;
    for (const auto& interface : std::filesystem::directory_iterator("/sys/class/net")) {
        std::string text;
        for (const auto byte : testsupport::readBytes(interface.path().string() + "/address")) {
            if (std::isxdigit(byte))
                text += static_cast<char>(std::toupper(byte));
        }
        known.insert(text);
    }
    for (const auto& mac : detector::macs()) {
        EXPECT_TRUE(known.count(mac)) << mac;
    }
}
