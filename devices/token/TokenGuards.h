#pragma once

#include <cstdint>
#include <string_view>

class AbstractToken;

// Scope guards for one token operation. Each holds a plain pointer (null: the guard does nothing),
// is never copied, and its destructor never throws.

// The PC/SC connection: connect now, disconnect at the end (also when connecting failed).
class TokenConnection
{
  public:
    explicit TokenConnection(AbstractToken* token);
    ~TokenConnection();
    TokenConnection(const TokenConnection&) = delete;
    TokenConnection& operator=(const TokenConnection&) = delete;

  private:
    AbstractToken* token_;
};

// A login: PinLengthRange for an empty PIN on a PIN-protected store, PinRequired when no PIN is cached
// (both before anything reaches the device); a failed login is logged out before it propagates.
class TokenSession
{
  public:
    // The cached PIN when the store has one, else none.
    explicit TokenSession(AbstractToken* token);
    TokenSession(AbstractToken* token, std::wstring_view pin);
    ~TokenSession();
    TokenSession(const TokenSession&) = delete;
    TokenSession& operator=(const TokenSession&) = delete;

  private:
    void open(std::wstring_view pin);

    AbstractToken* token_;
};

// A security environment for signing (forVerification false) or verifying with a key reference; the
// environment is restored at the end and when setting it failed.
class TokenEnvironment
{
  public:
    TokenEnvironment(AbstractToken* token, std::uint8_t keyReference, bool forVerification);
    ~TokenEnvironment();
    TokenEnvironment(const TokenEnvironment&) = delete;
    TokenEnvironment& operator=(const TokenEnvironment&) = delete;

  private:
    AbstractToken* token_;
};
