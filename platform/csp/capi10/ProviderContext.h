#pragma once

// One CryptAcquireContextA context: its provider type, the container it is bound to (if any), the
// enumeration cursors, a password set by program, and the private key once unlocked. The key and
// the password live in this context only and are wiped when it is released; the key is kept as key
// material, out of core files.

#include "platform/csp/core/ContainerRecord.h"
#include "platform/csp/core/KeyMaterial.h"
#include "platform/csp/core/OpenSsl.h"
#include "platform/csp/core/Secret.h"
#include "platform/csp/core/Settings.h"

#include <optional>
#include <string>
#include <vector>

namespace csp
{

struct Enumeration {
    std::vector<std::string> items;
    std::size_t next = 0;
    bool started = false;
};

class ProviderContext
{
  public:
    ProviderContext(DWORD provType, bool verifyOnly, Settings settings, std::optional<ContainerRecord> container);

    DWORD provType() const { return provType_; }
    bool verifyOnly() const { return verifyOnly_; }
    const Settings& settings() const { return settings_; }
    bool hasContainer() const { return container_.has_value(); }
    // CspError(NTE_BAD_KEYSET) for a context without a container.
    ContainerRecord& container();

    void setPassword(Secret password) { password_ = std::move(password); }
    void setGenerationParamSet(std::string oid) { paramSet_ = std::move(oid); }
    // Who asks for this context's operations (a site line), for the CSP's own password window to show
    // above its prompt; empty: nobody named.
    void setAsker(std::string asker) { asker_ = std::move(asker); }
    const std::string& generationParamSet() const { return paramSet_; }

    // Generates the container's key pair, sealed under a password set by program or asked for.
    void generateKey(DWORD keySpec);
    // The container's private key for one operation; unlocked on first use, then kept as key material.
    PkeyPtr privateKey();

    Enumeration containers;
    Enumeration readers;

  private:
    Secret passwordFor(const std::string& prompt);

    DWORD provType_;
    bool verifyOnly_;
    Settings settings_;
    std::optional<ContainerRecord> container_;
    std::string paramSet_;
    std::string asker_;
    Secret password_;
    KeyMaterial privateKey_;
};

} // namespace csp
