#pragma once

#include "provider/facade/ICryptoProvider.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fake
{

// One call the fake received: the operation's name, its arguments as text (wide texts in UTF-8, key
// records by alias, lists joined by ","), and its place among the calls of every fake of the process.
struct Call {
    std::string operation;
    std::vector<std::string> arguments;
    std::uint64_t sequence = 0;
};

// A crypto provider for command tests. Each operation answers from its own queue of set outcomes (a value
// to return or an exception to throw), then from its standing outcome, then with an empty value; every
// call is recorded first. A hook set for an operation runs on the caller's thread before the outcome is
// used, outside the fake's lock, so a test can hold a call where it wants.
class FakeCryptoProvider : public ICryptoProvider
{
  public:
    // Queued outcomes, used once each in the order set.
    template <class T> void returns(const std::string& operation, T value)
    {
        queue(operation, Outcome{stored(std::move(value)), nullptr});
    }
    template <class E> void throws(const std::string& operation, E error)
    {
        queue(operation, Outcome{{}, std::make_exception_ptr(std::move(error))});
    }
    void throws(const std::string& operation, std::exception_ptr error) { queue(operation, Outcome{{}, std::move(error)}); }
    // The outcome once the queue is used up.
    template <class T> void alwaysReturns(const std::string& operation, T value)
    {
        stand(operation, Outcome{stored(std::move(value)), nullptr});
    }
    template <class E> void alwaysThrows(const std::string& operation, E error)
    {
        stand(operation, Outcome{{}, std::make_exception_ptr(std::move(error))});
    }
    void onCall(const std::string& operation, std::function<void()> hook);

    std::vector<Call> calls() const;
    std::vector<Call> calls(std::string_view operation) const;
    std::vector<std::string> operations() const;
    std::size_t count(std::string_view operation) const;

    void clearCache() override { answer<void>("clearCache"); }
    std::vector<std::string> availableCrypto(const std::vector<std::string>& requested) override
    {
        return answer<std::vector<std::string>>("availableCrypto", requested);
    }
    void setAllowedCrypto(const std::vector<std::string>& allowed) override { answer<void>("setAllowedCrypto", allowed); }
    std::string cryptoTypeVersion(std::string_view type) override { return answer<std::string>("cryptoTypeVersion", type); }
    CryptoTypeInfo getCryptoTypeInfo(std::string_view type) override { return answer<CryptoTypeInfo>("getCryptoTypeInfo", type); }
    std::vector<std::string> keyStoreList(KeyStoreType type) override
    {
        return answer<std::vector<std::string>>("keyStoreList", type);
    }
    void selectKeyStore(KeyStoreType type, std::string_view id, bool create) override
    {
        answer<void>("selectKeyStore", type, id, create);
    }
    void clearKeyStoreCache() override { answer<void>("clearKeyStoreCache"); }
    void forgetKeyStore() override { answer<void>("forgetKeyStore"); }
    std::string getKeyStoreId() override { return answer<std::string>("getKeyStoreId"); }
    KeyStoreInfo getKeyStoreInfo() override { return answer<KeyStoreInfo>("getKeyStoreInfo"); }
    void initPin(std::wstring_view adminPin, std::wstring_view userPin) override { answer<void>("initPin", adminPin, userPin); }
    void setPin(std::wstring_view pin) override { answer<void>("setPin", pin); }
    void changePin(std::wstring_view pin) override { answer<void>("changePin", pin); }
    bool needInitRND() override { return answer<bool>("needInitRND"); }
    void initRND(int (*callback)(int, int, int, void*)) override { answer<void>("initRND", callback); }
    void createNewKey(const KeyInfo& key, std::wstring_view password) override { answer<void>("createNewKey", key, password); }
    std::vector<KeyInfo> getKeys() override { return answer<std::vector<KeyInfo>>("getKeys"); }
    KeyInfo setKey(std::string_view alias) override { return answer<KeyInfo>("setKey", alias); }
    void clearKeyCache() override { answer<void>("clearKeyCache"); }
    void forgetKey() override { answer<void>("forgetKey"); }
    KeyInfo getKeyInfo() override { return answer<KeyInfo>("getKeyInfo"); }
    void setKeyPassword(std::wstring_view password) override { answer<void>("setKeyPassword", password); }
    std::wstring getKeyPassword() override { return answer<std::wstring>("getKeyPassword"); }
    void setKeyExternalId(std::uint64_t externalId) override { answer<void>("setKeyExternalId", externalId); }
    void changeKeyAlias(std::string_view alias) override { answer<void>("changeKeyAlias", alias); }
    void changeKeyPassword(std::wstring_view password) override { answer<void>("changeKeyPassword", password); }
    void deleteKey() override { answer<void>("deleteKey"); }
    std::vector<std::string> listReaders() override { return answer<std::vector<std::string>>("listReaders"); }
    bool setTrustSignFontSize(std::uint8_t size) override { return answer<bool>("setTrustSignFontSize", size); }
    void createCryptoProContainer() override { answer<void>("createCryptoProContainer"); }

  private:
    struct Outcome {
        std::any value;
        std::exception_ptr error;
    };
    struct Script {
        std::deque<Outcome> queued;
        std::optional<Outcome> standing;
        std::function<void()> hook;
    };

    template <class T> static std::any stored(T value)
    {
        if constexpr (std::is_convertible_v<T, std::string_view> && !std::is_same_v<T, std::string>)
            return std::string(std::string_view(value));
        else
            return std::any(std::move(value));
    }

    void queue(const std::string& operation, Outcome outcome);
    void stand(const std::string& operation, Outcome outcome);
    // Records the call and hands out its outcome (empty when none was set), after running the hook.
    Outcome take(std::string operation, std::vector<std::string> arguments);

    template <class R, class... A> R answer(const char* operation, const A&... arguments)
    {
        const Outcome outcome = take(operation, {describe(arguments)...});
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<R>) {
            if (!outcome.value.has_value())
                return R{};
            return std::any_cast<R>(outcome.value);
        }
    }

    template <class T> static std::string describe(const T& value)
    {
        if constexpr (std::is_convertible_v<const T&, std::string_view>)
            return std::string(std::string_view(value));
        else if constexpr (std::is_convertible_v<const T&, std::wstring_view>)
            return wideText(value);
        else if constexpr (std::is_same_v<T, bool>)
            return value ? "true" : "false";
        else if constexpr (std::is_arithmetic_v<T>)
            return std::to_string(value);
        else if constexpr (std::is_same_v<T, KeyInfo>)
            return value.keyAlias;
        else if constexpr (requires { value.begin(); value.end(); }) {
            std::string joined;
            for (const auto& element : value)
                joined += (joined.empty() ? "" : ",") + describe(element);
            return joined;
        } else
            return "-";
    }
    static std::string wideText(std::wstring_view text);

    mutable std::mutex mutex_;
    std::map<std::string, Script, std::less<>> scripts_;
    std::vector<Call> calls_;
};

} // namespace fake
