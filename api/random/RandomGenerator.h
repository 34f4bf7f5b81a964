#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class ICryptoProvider;

// Raised when no key-press seeding runs (text "QS-005001").
class RandomGeneratorNotInitialized : public std::exception
{
  public:
    const char* what() const noexcept override;
};

// Carries key presses between the page's commands and the seeding thread. At most one instance exists;
// it lives while a seeding runs. Both sides hold it by shared pointer, so the end of a seeding never
// pulls it from under a command that is polling it.
class RandomGenerator
{
  public:
    // Creates the instance when none exists.
    static void init();
    // The instance; RandomGeneratorNotInitialized when none exists.
    static std::shared_ptr<RandomGenerator> getInstance();
    // Ends the instance when it is still the given one.
    static void release(const std::shared_ptr<RandomGenerator>& instance);

    bool needKeyTyped() const { return requestedKey_ != -1; }
    int requestedKey() const { return requestedKey_; }
    int step() const { return step_; }
    int keyTyped() const { return keyTyped_; }
    bool isKeyTyped() const { return isKeyTyped_; }
    void setKeyTyped(int key);
    void requestKey(int key, int step);
    void reset();

    // The seeding's callback: asks for a key and waits, without limit, for the page to type it.
    static int callback(int key, int step, int, void*);

  private:
    // The step is written before the requested key, and the typed key before its flag: the second write
    // announces the first.
    std::atomic<int> requestedKey_{-1};
    std::atomic<int> step_{0};
    std::atomic<int> keyTyped_{-1};
    std::atomic<bool> isKeyTyped_{false};

    static std::shared_ptr<RandomGenerator> mp_instance;
    static std::mutex m_instanceMutex;
};

namespace cryptoprovider
{

// The body of the seeding thread: runs the provider's seeding with RandomGenerator::callback, then ends
// the instance. Every error ends the seeding silently.
void initRandomGenerator(std::shared_ptr<ICryptoProvider> provider);

// The command "/ccom/pse": {"requestedChar", "currentCharNum"}, -1 and 0 when no seeding is needed or
// runs. A "code" starts nothing; its absence (or an empty text) starts a seeding when none runs, after
// checking with a fresh provider (makeProvider) that a ccom crypto type is available (CryptoComLoadError).
nlohmann::json keyPressHandle(const nlohmann::json& params, const std::shared_ptr<ICryptoProvider>& provider,
                              const std::function<std::shared_ptr<ICryptoProvider>()>& makeProvider = {});

} // namespace cryptoprovider
