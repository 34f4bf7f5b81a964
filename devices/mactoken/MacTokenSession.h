#pragma once

#include "devices/pcsc/SCardProvider.h"
#include "devices/pcsc/SCardTransaction.h"
#include "pki/asn1/ByteVector.h"

#include <memory>
#include <string>
#include <string_view>

// One PIN-protected exchange with a MAC token: connect, begin a transaction, open the session with
// the PIN; on the way out close the session, end the transaction and release the connection.
class MacTokenSession
{
  public:
    // InvalidPassword with the tries left (KeyBlocked at none) when the token refuses the PIN.
    MacTokenSession(const std::string& readerName, std::wstring_view pin);
    // A failing close (a pulled token) never replaces the operation's result or exception.
    ~MacTokenSession();
    MacTokenSession(const MacTokenSession&) = delete;
    MacTokenSession& operator=(const MacTokenSession&) = delete;

    const ByteVector& data() const { return data_; }
    apdu::Response execute(const apdu::Command& command);

  private:
    std::shared_ptr<SCardProvider> provider_;
    std::unique_ptr<SCardTransaction> transaction_;
    ByteVector data_;
};
