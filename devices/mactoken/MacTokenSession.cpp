#include "devices/mactoken/MacTokenSession.h"

#include "base/text/SecureZero.h"
#include "devices/mactoken/MacTokenApdu.h"
#include "provider/errors/ProviderErrors.h"

MacTokenSession::MacTokenSession(const std::string& readerName, std::wstring_view pin)
    : provider_(std::make_shared<SCardProvider>(readerName)),
      transaction_(std::make_unique<SCardTransaction>(provider_))
{
    const mactoken::WipedBytes pinData(mactoken::getPasswordData(pin));
    try {
        data_ = execute(apdu::Command(0x00, 0x20, 0x01, 0x01, pinData.bytes, 0x04)).getData();
    } catch (const KeyBlocked&) {
        // The status word alone may overstate it: the device information has the real count.
        throw InvalidPassword(mactoken::pinTries(provider_));
    }
}

MacTokenSession::~MacTokenSession()
{
    try {
        execute(apdu::Command(0x00, 0x20, 0x02, 0x01, data_));
    } catch (...) {
        // the transaction is ended and the connection released all the same
    }
    qs::secureZero(&data_);
    transaction_.reset();
    provider_->disconnect();
}

apdu::Response MacTokenSession::execute(const apdu::Command& command)
{
    return provider_->executeCommand(command, false);
}
