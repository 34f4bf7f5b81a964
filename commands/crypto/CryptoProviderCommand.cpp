#include "commands/crypto/CryptoProviderCommand.h"

#include "api/state/CommandSets.h"
#include "api/state/ProviderState.h"
#include "base/errors/CommandErrors.h"
#include "base/system/BetweenItems.h"
#include "commands/crypto/AuthenticationSubject.h"
#include "commands/crypto/ErrorLadder.h"
#include "dialogs/auth/AuthenticationDialogs.h"
#include "dialogs/toolkit/WindowBackOff.h"
#include "dialogs/window/SiteLine.h"
#include "provider/csp/AskingSite.h"
#include "provider/csp/PasswordWindows.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"

#include <algorithm>
#include <stdexcept>

namespace
{

// The ids that act on the current key store: their case needs it selected.
constexpr std::uint32_t KEY_ACCESS_IDS[] = {125, 133, 135, 139, 140, 170, 171, 175, 177, 179, 182};
// The ids that check the key store again right before they sign.
constexpr std::uint32_t SIGNING_IDS[] = {143, 144, 501, 504};

// The CSP's own password windows count for the asking site as the service's windows do: a held site
// gets none, a cancelled one counts. Whether a call that succeeded showed a window is not told, so none
// forgets the site's row; the row lapses a minute after its last window.
class SiteCspWindows : public capi::PasswordWindowGate
{
  public:
    explicit SiteCspWindows(std::string site) : site_(std::move(site)) {}
    void beforeAsking() override { toolkit::windowBackOff().check(site_, toolkit::WindowBackOff::Clock::now()); }
    void cancelled() override { toolkit::windowBackOff().unanswered(site_, toolkit::WindowBackOff::Clock::now()); }

  private:
    const std::string site_;
};

template <std::size_t N> bool listed(const std::uint32_t (&ids)[N], json_api::CommandId id)
{
    return std::find(std::begin(ids), std::end(ids), static_cast<std::uint32_t>(id)) != std::end(ids);
}

} // namespace

std::mutex CryptoProviderCommand::m_cryptoProviderMutex;

CryptoProviderCommand::CryptoProviderCommand(json_api::CommandId id, nlohmann::json params,
                                             std::shared_ptr<ICryptoProvider> provider,
                                             const ClientProperties& properties, bool endian, bool legacyMode)
    : AbstractCommand(id, std::move(params), legacyMode), provider_(std::move(provider)),
      properties_(properties), endian_(endian)
{
}

CryptoProviderCommand::~CryptoProviderCommand() = default;

void CryptoProviderCommand::execute()
{
    try {
        // Held until the selection is restored and the worker joined: the providers, their stores and the
        // devices behind them are not safe for two commands at once, and a dialog waits under it too.
        std::unique_lock lock(m_cryptoProviderMutex);
        // let go of between the items of a long request, for the commands the request process serves there
        const between_items::LetGo letGo(lock);
        // A CSP that asks for a container's password itself names the site in its window too.
        const capi::AskingSite asking(gui::siteLine(properties_.host()));
        SiteCspWindows cspWindows(properties_.host());
        const capi::PasswordWindows passwordWindows(cspWindows);
        if (!provider_)
            throw std::logic_error("context not initialized");
        bool& done = isDone();
        std::thread worker;
        try {
            isKeyAccessRequired({}, false);
        } catch (...) {
            // Here the check never changes the answer; the signing cases repeat it where it does.
        }
        const ThreadGuard guard(worker);
        std::shared_ptr<cryptoprovider::State> state;
        if (cryptoprovider::isStatePreserveCommand(id()))
            state = std::make_shared<cryptoprovider::State>(provider_);
        processCommand(done, worker);
    } catch (const WindowsHeldBack& held) {
        // a dialog the held site may not show: told apart from the user's cancel
        setError(held);
    } catch (const std::exception& error) {
        // Only the dialog paths let anything escape processCommand: a dialog that cannot be opened, a
        // provider failure while one is prepared.
        setError(BasicException(300, error.what(), ""));
    } catch (...) {
        setError(UnknownError());
    }
}

void CryptoProviderCommand::processCommand(bool& done, std::thread& worker)
{
    try {
        dispatch();
    } catch (const PinRequired& request) {
        pinRequired(request, done, worker);
    } catch (const PasswordRequired& request) {
        passwordRequired(request, done, worker);
    } catch (...) {
        // No earlier row of the ladder is a base of the two requests above, so taking them first keeps its
        // order.
        setError(crypto_command::errorAnswer(std::current_exception()));
    }
}

void CryptoProviderCommand::pinRequired(const PinRequired& request, bool& done, std::thread& worker)
{
    if (isLegacyMode()) {
        setError(BasicException(300, request.what(), ""));
        return;
    }
    try {
        pinDialog(getPinAuthenticationInfo(provider_->getKeyStoreInfo(), properties_.host()), checkLoginPinCallback());
        processCommand(done, worker);
    } catch (const FunctionCanceled& canceled) {
        setError(BasicException(325, canceled.what(), ""));
    }
}

void CryptoProviderCommand::passwordRequired(const PasswordRequired& request, bool& done, std::thread& worker)
{
    if (isLegacyMode()) {
        setError(BasicException(300, request.what(), ""));
        return;
    }
    done = true;
    if (worker.joinable())
        worker.join();
    try {
        const AuthenticationInfo key{provider_->getKeyStoreInfo().shortName, request.alias(), properties_.host()};
        passwordDialog(key, checkLoginPasswordCallback());
        processCommand(done, worker);
    } catch (const FunctionCanceled& canceled) {
        setError(BasicException(325, canceled.what(), ""));
    }
}

Endian CryptoProviderCommand::endian() const
{
    return endian_ ? ENDIAN_1 : ENDIAN_0;
}

bool CryptoProviderCommand::isKeyAccessRequired(const std::vector<std::uint8_t>& /*data*/, bool signing)
{
    if (isLegacyMode())
        return false;
    if (listed(KEY_ACCESS_IDS, id()) || (signing && listed(SIGNING_IDS, id())))
        provider_->getKeyStoreInfo();
    return false;
}

void CryptoProviderCommand::setDeviceNotFoundError(std::string_view serial)
{
    setError(crypto_command::deviceNotFoundError(serial));
}

login::Callable CryptoProviderCommand::checkLoginPinCallback()
{
    return [this](std::wstring_view pin) { provider_->setPin(pin); };
}

login::Callable CryptoProviderCommand::checkLoginPasswordCallback()
{
    return [this](std::wstring_view password) { provider_->setKeyPassword(password); };
}

change::Callable CryptoProviderCommand::checkChangePinCallback(bool login)
{
    return [this, login](std::wstring_view current, std::wstring_view newPin,
                         std::wstring_view /*confirmation*/) {
        if (login)
            provider_->setPin(current);
        provider_->changePin(newPin);
    };
}

change::Callable CryptoProviderCommand::checkChangePasswordCallback()
{
    return [this](std::wstring_view current, std::wstring_view /*newPassword*/,
                  std::wstring_view /*confirmation*/) { provider_->setKeyPassword(current); };
}
