/*
 * Keeps the provider alive from begin to end.
 */
#include "devices/pcsc/SCardTransaction.h"

SCardTransaction::SCardTransaction(std::shared_ptr<SCardProvider> provider) : provider_(std::move(provider))
{
    // If this throws, the destructor never runs, so no end follows.
    provider_->beginTransaction();
}

SCardTransaction::~SCardTransaction()
{
    provider_->endTransaction();
}
