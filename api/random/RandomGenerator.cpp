#include "api/random/RandomGenerator.h"

#include "api/json/Members.h"

#include "base/l10n/SignerTexts.h"
#include "base/system/SignalStack.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"

#include <chrono>
#include <string>
#include <thread>

namespace
{

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);

nlohmann::json answer(int requestedChar, int currentCharNum)
{
    return {{"requestedChar", requestedChar}, {"currentCharNum", currentCharNum}};
}

} // namespace

const char* RandomGeneratorNotInitialized::what() const noexcept
{
    try {
        return orvex_signer::localization().message("QS-005001");
    } catch (...) {
        return "QS-005001";
    }
}

std::shared_ptr<RandomGenerator> RandomGenerator::mp_instance;
std::mutex RandomGenerator::m_instanceMutex;

void RandomGenerator::init()
{
    std::lock_guard lock(m_instanceMutex);
    if (!mp_instance)
        mp_instance = std::make_shared<RandomGenerator>();
}

std::shared_ptr<RandomGenerator> RandomGenerator::getInstance()
{
    std::lock_guard lock(m_instanceMutex);
    if (!mp_instance)
        throw RandomGeneratorNotInitialized();
    return mp_instance;
}

void RandomGenerator::release(const std::shared_ptr<RandomGenerator>& instance)
{
    std::lock_guard lock(m_instanceMutex);
    if (mp_instance == instance)
        mp_instance.reset();
}

void RandomGenerator::setKeyTyped(int key)
{
    keyTyped_ = key;
    isKeyTyped_ = true;
    requestedKey_ = -1;
}

void RandomGenerator::requestKey(int key, int step)
{
    step_ = step;
    requestedKey_ = key;
}

void RandomGenerator::reset()
{
    requestedKey_ = -1;
    step_ = 0;
    keyTyped_ = -1;
    isKeyTyped_ = false;
}

int RandomGenerator::callback(int key, int step, int, void*)
{
    const std::shared_ptr<RandomGenerator> generator = getInstance();
    generator->requestKey(key, step);
    while (!generator->isKeyTyped())
        std::this_thread::sleep_for(POLL_INTERVAL);
    const int typed = generator->keyTyped();
    generator->reset();
    return typed;
}

namespace cryptoprovider
{

void initRandomGenerator(std::shared_ptr<ICryptoProvider> provider)
{
    if (!provider)
        return;
    std::shared_ptr<RandomGenerator> generator;
    try {
        generator = RandomGenerator::getInstance();
    } catch (const RandomGeneratorNotInitialized&) {
        return;
    }
    try {
        provider->initRND(&RandomGenerator::callback);
    } catch (...) {
    }
    RandomGenerator::release(generator);
}

nlohmann::json keyPressHandle(const nlohmann::json& params, const std::shared_ptr<ICryptoProvider>& provider,
                              const std::function<std::shared_ptr<ICryptoProvider>()>& makeProvider)
{
    if (!provider->needInitRND())
        return answer(-1, 0);

    const nlohmann::json code = json_members::memberOrNull(params, "code");
    try {
        if (code.is_number()) {
            RandomGenerator::getInstance()->setKeyTyped(code.get<int>());
        } else if (code.is_string() && !code.get<std::string>().empty()) {
            const int key = std::stoi(code.get<std::string>()); // invalid_argument / out_of_range reach the caller
            RandomGenerator::getInstance()->setKeyTyped(key);
        } else {
            bool running = true;
            try {
                RandomGenerator::getInstance();
            } catch (const RandomGeneratorNotInitialized&) {
                running = false;
            }
            // A start while a seeding runs answers that seeding's next request: two seeding threads must
            // never share one instance.
            if (!running) {
                const auto fresh = makeProvider ? makeProvider() : getCryptoProvider();
                if (fresh->availableCrypto({"ccom33", "ccom33_40_41", "ccom34", "ccom341"}).empty())
                    throw CryptoComLoadError();
                RandomGenerator::init();
                std::thread(withSignalStack([provider] { initRandomGenerator(provider); })).detach();
            }
        }
        for (;;) {
            const auto generator = RandomGenerator::getInstance();
            if (generator->needKeyTyped())
                return answer(generator->requestedKey(), generator->step());
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
    } catch (const RandomGeneratorNotInitialized&) {
        return answer(-1, 0);
    }
}

} // namespace cryptoprovider
