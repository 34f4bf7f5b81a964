#include "base/fs/tests/TestSupport.h"
#include "base/system/Network.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{

// Sets (or, with nullopt, removes) a variable for the test's time and puts the old value back.
class ScopedVariable
{
  public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

void expectSettings(const detector::ProxySettings& settings, bool valid, const std::string& proxy,
                    const std::string& exceptions)
{
    EXPECT_EQ(settings.valid, valid);
    EXPECT_EQ(settings.proxy, proxy);
    EXPECT_EQ(settings.exceptions, exceptions);
}

} // namespace

TEST(ProxySettings, GnomeValuesAsGsettingsPrintsThem)
{
    const struct {
        const char* mode;
        const char* host;
        const char* port;
        const char* ignored;
        bool valid;
        const char* proxy;
        const char* exceptions;
    } cases[] = {
        {"'manual'", "'proxy.example'", "3128", "['localhost', '127.0.0.0/8', '::1']", true, "proxy.example:3128",
         "localhost;127.0.0.0/8;::1"},
        {"'manual'", "''", "0", "@as []", true, ":", ""},
        {"'manual'", "'10.0.0.1'", "8080", "['*.bank.example']", true, "10.0.0.1:8080", "*.bank.example"},
        {"'manual'", "'p.example'", "uint32 3128", "[]", true, "p.example:3128", ""},
        {"'manual'", "'it\\'s'", "99999999", "['a b']", true, "it's:", "ab"},
        {"'none'", "'proxy.example'", "3128", "['localhost']", false, "", ""},
        {"'auto'", "'proxy.example'", "3128", "[]", false, "", ""},
        {"", "", "", "", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.host + " " + c.port + " " + c.ignored);
        expectSettings(detector::gnomeProxySettings(c.mode, c.host, c.port, c.ignored), c.valid, c.proxy,
                       c.exceptions);
    }
}

TEST(ProxySettings, EnvironmentValuesWithoutCredentials)
{
    const struct {
        const char* http;
        const char* https;
        const char* noProxy;
        bool valid;
        const char* proxy;
        const char* exceptions;
    } cases[] = {
        {"http://proxy.example:3128/", "", "localhost,127.0.0.1,.bank.example", true, "proxy.example:3128",
         "localhost;127.0.0.1;.bank.example"},
        // a user name and password in the URL never reach the fingerprint or the diagnostic text
        {"http://user:secret@proxy.example:8080", "", "", true, "proxy.example:8080", ""},
        {"", "https://secure.example:443", "", true, "secure.example:443", ""},
        {"proxy.example:3128", "http://other.example:1", "", true, "proxy.example:3128", ""},
        {"http://[2001:db8::1]:3128", "", "", true, "[2001:db8::1]:3128", ""},
        {"http://proxy.example", "", " a , ,b ", true, "proxy.example:", "a;b"},
        {"http://proxy.example:port", "", "", true, "proxy.example:", ""},
        {"http://pro\nxy.example:1", "", "x\ty", true, "proxy.example:1", "xy"},
        {"", "", "localhost", true, ":", "localhost"},
        {"", "", "", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.http) + " | " + c.https + " | " + c.noProxy);
        expectSettings(detector::environmentProxySettings(c.http, c.https, c.noProxy), c.valid, c.proxy, c.exceptions);
    }
}

// The whole read against a settings store of the test's own (GSettings' keyfile back-end in a temporary
// configuration folder) and the test's own variables.
TEST(ProxySettings, GnomeManualModeFirstElseTheSessionVariables)
{
    const testsupport::TempFolder config;
    const ScopedVariable backend("GSETTINGS_BACKEND", "keyfile");
    const ScopedVariable folder("XDG_CONFIG_HOME", config.path());
    const ScopedVariable http("http_proxy", "http://user:pw@env-proxy.example:8888/");
    const ScopedVariable httpUpper("HTTP_PROXY", std::nullopt);
    const ScopedVariable https("https_proxy", std::nullopt);
    const ScopedVariable noProxy("no_proxy", "localhost,.corp.example");
    const ScopedVariable noProxyUpper("NO_PROXY", std::nullopt);
    const auto gsettings = [](const std::string& arguments) {
        const auto result = testsupport::run("gsettings set " + arguments + " 2>&1");
        ASSERT_EQ(result.status, 0) << arguments << ": " << result.output;
    };

    // No GNOME setting: the variables.
    expectSettings(detector::getProxySettings(), true, "env-proxy.example:8888", "localhost;.corp.example");

    gsettings("org.gnome.system.proxy.http host 'gnome-proxy.example'");
    gsettings("org.gnome.system.proxy.http port 3129");
    gsettings("org.gnome.system.proxy ignore-hosts \"['localhost', '10.0.0.0/8']\"");
    // set but not in force: still the variables
    expectSettings(detector::getProxySettings(), true, "env-proxy.example:8888", "localhost;.corp.example");

    gsettings("org.gnome.system.proxy mode 'manual'");
    expectSettings(detector::getProxySettings(), true, "gnome-proxy.example:3129", "localhost;10.0.0.0/8");

    gsettings("org.gnome.system.proxy mode 'none'");
    const ScopedVariable noHttp("http_proxy", std::nullopt);
    const ScopedVariable noList("no_proxy", std::nullopt);
    expectSettings(detector::getProxySettings(), false, "", "");
}
