/*
 * Scope guards that pair connecting with disconnecting, login with logout, and setting a security
 * environment with restoring it. Constructors undo a failed start themselves, because C++ runs no
 * destructor for an object whose constructor threw. A null token makes both ends do nothing.
 */
#include "devices/token/TokenGuards.h"

#include "devices/token/AbstractToken.h"
#include "provider/errors/ProviderErrors.h"

TokenConnection::TokenConnection(AbstractToken* token) : token_(token)
{
    if (token_ == nullptr)
        return;
    try {
        token_->connect();
    } catch (...) {
        token_->disconnect();
        throw;
    }
}

TokenConnection::~TokenConnection()
{
    if (token_ != nullptr)
        token_->disconnect();
}

TokenSession::TokenSession(AbstractToken* token) : token_(token)
{
    if (token_ == nullptr)
        return;
    if (!token_->hasPinCode()) {
        open({});
        return;
    }
    // Throws when no PIN is cached, before login is tried.
    const SecretWString pin = token_->getCachedPin();
    open(pin.view());
}

TokenSession::TokenSession(AbstractToken* token, std::wstring_view pin) : token_(token)
{
    if (token_ != nullptr)
        open(pin);
}

void TokenSession::open(std::wstring_view pin)
{
    // Stands outside the try block: nothing was sent, so there is nothing to log out from.
    if (token_->hasPinCode() && pin.empty())
        throw PinLengthRange();
    try {
        token_->login(pin);
    } catch (...) {
        token_->logout();
        throw;
    }
}

TokenSession::~TokenSession()
{
    if (token_ != nullptr)
        token_->logout();
}

TokenEnvironment::TokenEnvironment(AbstractToken* token, std::uint8_t keyReference, bool forVerification)
    : token_(token)
{
    if (token_ == nullptr)
        return;
    try {
        token_->setSecurityEnvironment(keyReference, forVerification);
    } catch (...) {
        token_->restoreEnvironment();
        throw;
    }
}

TokenEnvironment::~TokenEnvironment()
{
    if (token_ != nullptr)
        token_->restoreEnvironment();
}
