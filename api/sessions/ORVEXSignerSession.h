#pragma once

#include "api/entry/JsonAnswer.h"
#include "api/properties/ClientProperties.h"
#include "base/json/JsonCommand.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ICryptoProvider;

// Increments a counter for its life.
class ScopedCounter
{
  public:
    explicit ScopedCounter(std::atomic<std::uint32_t>& counter) : counter_(counter) { ++counter_; }
    ~ScopedCounter() { --counter_; }
    ScopedCounter(const ScopedCounter&) = delete;
    ScopedCounter& operator=(const ScopedCounter&) = delete;

  private:
    std::atomic<std::uint32_t>& counter_;
};

// One web page's session: its own crypto provider and property store scoped to the page's root and host.
class ORVEXSignerSession
{
  public:
    // The longest root a page may give: a path or a URL. The root goes into every key the session
    // stores and is kept twice per session, so a page must not make it arbitrarily large.
    static constexpr std::size_t MAX_ROOT_SIZE = 4096;

    // BasicException 501 ("Data size more than allowed") for a root longer than MAX_ROOT_SIZE.
    ORVEXSignerSession(std::string_view root, std::string_view host, bool internetBankingMode,
                       std::shared_ptr<ICryptoProvider> provider);
    ORVEXSignerSession(const ORVEXSignerSession&) = delete;
    ORVEXSignerSession& operator=(const ORVEXSignerSession&) = delete;

    std::string id() const { return id_; }
    // When the session was last used (resetDowntime); when it was opened, if never.
    std::int64_t lastActivity() const { return lastActivity_; }
    // A command runs in the session (markRunning, executeCommand).
    bool isBusy() const { return busy_ != 0; }
    void resetDowntime();
    // Counts a command as running for the returned object's life; the session does not expire meanwhile.
    std::unique_ptr<ScopedCounter> markRunning() { return std::make_unique<ScopedCounter>(busy_); }
    void enableLegacyMode() { legacyMode_ = true; }
    void setPelmoMode(bool enabled) { internetBankingMode_ = enabled; }
    JsonAnswer executeCommand(const JsonCommand* command);
    std::shared_ptr<ICryptoProvider> cryptoProvider() const { return provider_; }

    bool isInternetBankingMode() const { return internetBankingMode_; }
    bool isLegacyMode() const { return legacyMode_; }
    const ClientProperties& properties() const { return properties_; }

  private:
    std::shared_ptr<ICryptoProvider> provider_;
    std::string id_;
    ClientProperties properties_;
    std::atomic<std::int64_t> lastActivity_{0};
    std::atomic<bool> internetBankingMode_;
    std::atomic<std::uint32_t> busy_{0};
    std::atomic<bool> legacyMode_{false};
};

// Sets the folder in which the PKCS#11 modules are looked for.
void setLibsPath(const std::string& folder);

// The home property file of the real user: home + "/.orvexsigner".
std::string homePropertyPath();
