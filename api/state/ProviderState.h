#pragma once

#include "provider/types/ValueTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ICryptoProvider;

namespace cryptoprovider
{

// Saves the provider's current store and key at construction and selects them again at destruction, so
// that a command walking over many stores or keys leaves the page's selection as it found it. Neither
// step ever throws; a part that cannot be read or restored is skipped.
class State
{
  public:
    explicit State(const std::shared_ptr<ICryptoProvider>& provider);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

  private:
    const std::shared_ptr<ICryptoProvider>& provider_;
    KeyStoreInfo store_;
    std::string keyAlias_;
};

} // namespace cryptoprovider

// Joins the referenced thread, when joinable, at destruction; it neither starts nor owns it.
class ThreadGuard
{
  public:
    explicit ThreadGuard(std::thread& thread) : thread_(thread) {}
    ~ThreadGuard()
    {
        if (thread_.joinable())
            thread_.join();
    }
    ThreadGuard(const ThreadGuard&) = delete;
    ThreadGuard& operator=(const ThreadGuard&) = delete;

  private:
    std::thread& thread_;
};

// True when the bytes begin with a DER SEQUENCE whose first element is the OID of CMS signed data
// (1.2.840.113549.1.7.2); never throws.
bool isCmsSign(const std::vector<std::uint8_t>& data);
