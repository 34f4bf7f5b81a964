#pragma once

#include "devices/pcsc/SCardProvider.h"

#include <memory>

// Holds a PC/SC transaction open on a connected provider for the guard's lifetime.
class SCardTransaction
{
  public:
    explicit SCardTransaction(std::shared_ptr<SCardProvider> provider);
    ~SCardTransaction();
    SCardTransaction(const SCardTransaction&) = delete;
    SCardTransaction& operator=(const SCardTransaction&) = delete;

  private:
    std::shared_ptr<SCardProvider> provider_;
};
