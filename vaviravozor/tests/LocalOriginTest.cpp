#include "vaviravozor/front/LocalOrigin.h"

#include <gtest/gtest.h>

namespace
{

// The names this table's machine gives to its loopback addresses.
constexpr const char* HOSTS = "127.0.0.1\tlocalhost\n"
                              "127.0.1.1 mybox.lan mybox # this machine\n"
                              "::1 ip6-localhost ip6-loopback\n"
                              "10.0.0.5 fileserver\n"
                              "# 127.0.0.1 commented\n";

std::optional<std::string> local(const char* origin)
{
    return front::localOriginHost(origin, "signer.example", HOSTS, "BuildHost");
}

} // namespace

TEST(LocalOrigin, EverySpellingOfThisMachineIsFound)
{
    struct Case {
        const char* origin;
        const char* named;
    };
    for (const Case& c : {
             // IPv6 loopback and unspecified, with and without port, in long and mapped forms
             Case{"http://[::1]", "::1"},
             Case{"http://[::1]:8080", "::1"},
             Case{"https://[0:0:0:0:0:0:0:1]", "::1"},
             Case{"http://[::]", "::"},
             Case{"http://[::ffff:127.0.0.1]", "::ffff:127.0.0.1"},
             Case{"http://[::FFFF:7f00:1]", "::ffff:127.0.0.1"},
             Case{"http://[::ffff:0.0.0.0]", "::ffff:0.0.0.0"},
             Case{"http://[::127.0.0.2]", "::127.0.0.2"},
             // IPv4 as a browser reads it: one number, fewer parts, hexadecimal, octal, trailing dot
             Case{"http://0.0.0.0", "0.0.0.0"},
             Case{"http://0", "0.0.0.0"},
             Case{"http://0x", "0.0.0.0"},
             Case{"https://127.0.0.1", "127.0.0.1"},
             Case{"https://127.0.0.1:8443", "127.0.0.1"},
             Case{"http://127.255.255.254", "127.255.255.254"},
             Case{"http://2130706433", "127.0.0.1"},
             Case{"http://0x7f.1", "127.0.0.1"},
             Case{"http://0x7F000001", "127.0.0.1"},
             Case{"http://0177.0.0.01", "127.0.0.1"},
             Case{"http://127.1", "127.0.0.1"},
             Case{"http://127.0.0.1.", "127.0.0.1"},
             Case{"http://%31%32%37.0.0.1", "127.0.0.1"},
             Case{"http://user@127.0.0.1", "127.0.0.1"},
             Case{"127.0.0.1:8080", "127.0.0.1"},
             // names
             Case{"https://localhost", "localhost"},
             Case{"https://LOCALHOST.", "localhost"},
             Case{"http://localhost:80", "localhost"},
             Case{"https://orvex-signer.localhost:1111", "localhost"},
             Case{"https://a.b.localhost..", "localhost"},
             Case{"https://signer.example", "signer.example"},
             Case{"https://Signer.Example.", "signer.example"},
             Case{"http://buildhost", "buildhost"},
             Case{"http://mybox", "mybox"},
             Case{"http://mybox.lan:3000", "mybox.lan"},
             Case{"http://ip6-loopback", "ip6-loopback"},
         }) {
        const auto found = local(c.origin);
        ASSERT_TRUE(found.has_value()) << c.origin;
        EXPECT_EQ(*found, c.named) << c.origin;
    }
}

TEST(LocalOrigin, OtherHostsPass)
{
    for (const char* origin : {
             "https://bank.example",
             "https://bank.example:8443",
             "https://localhost.bank.example",
             "https://127.0.0.1.bank.example",
             "https://notlocalhost",
             "https://localhostx",
             "http://fileserver",
             "http://commented",
             "http://[::2]",
             "http://[2001:db8::1]",
             "http://[::ffff:10.0.0.1]",
             "http://[::1",
             "http://128.0.0.1",
             "http://1.2.3.4",
             "http://256.0.0.1",
             "http://1.2.3.4.5",
             "http://[::2]:80",
             "file://",
             "",
         })
        EXPECT_FALSE(local(origin).has_value()) << origin;
}
