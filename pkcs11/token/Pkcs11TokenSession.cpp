/*
 * Keeps the single module session that a PKCS#11 token works through and turns PIN failures into
 * the errors callers handle. login goes through openSession, which builds a new helper first and
 * stores it in session_ once that has succeeded; helper() then lends it to the operations and
 * throws while there is none. initPin works on an officer session of its own and leaves session_
 * alone. A factory PIN found or made obsolete is recorded per module and serial, and
 * factoryPinInForce weighs that record against what the token reports.
 */
#include "pkcs11/token/Pkcs11Token.h"

#include "base/text/SecureZero.h"
#include "devices/pcsc/SCardProvider.h"
#include "devices/token/TokenGuards.h"
#include "pkcs11/binding/EnsureSuccess.h"
#include "pkcs11/token/FactoryPinRecord.h"
#include "provider/errors/ProviderErrors.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace
{

constexpr CK_RV PIN_INCORRECT = 0xA0;
// The passes follow each other without a wait; the reader counts as absent after the tenth.
constexpr int TOKEN_INFO_PASSES = 10;

// A module whose PC/SC service went away lists no token at all: the token is then not missing, the
// service is, and that is what the caller hears.
void throwIfNoPcscService()
{
    // Just ScardNoService leaves this function. Any other failure of the probe is swallowed, so
    // the caller can rethrow its own error.
    try {
        SCardProvider().listReaders();
    } catch (const ScardNoService&) {
        throw;
    } catch (...) {
    }
}

} // namespace

PinBytes Pkcs11Token::encodedPin(std::wstring_view pin) const
{
    ByteVector encoded = makePasswordHash(pin);
    PinBytes bytes(encoded.begin(), encoded.end());
    // The returned PinBytes is a separate copy, so this intermediate one has to be wiped here.
    qs::secureZero(&encoded);
    return bytes;
}

Pkcs11Token::Pkcs11Token(const std::string& readerName, const std::string& modulePath)
    : AbstractToken(readerName), modulePath_(modulePath)
{
    Pkcs11::instance(modulePath_, true);
}

Pkcs11Token::~Pkcs11Token()
{
    session_.reset();
}

pkcs11::Helper& Pkcs11Token::helper() const
{
    if (!session_)
        throw std::logic_error("no pkcs11 session");
    return *session_;
}

void Pkcs11Token::openSession(pkcs11::SessionMode mode, std::wstring_view pin)
{
    PinBytes bytes;
    // In NoLoginAllSlots mode, or on a token without a PIN code, the pin is ignored and bytes
    // stays empty; an empty pin is refused only where a login would use it.
    if (mode != pkcs11::SessionMode::NoLoginAllSlots && hasPinCode()) {
        if (pin.empty())
            throw PinLengthRange();
        bytes = encodedPin(pin);
    }
    std::shared_ptr<pkcs11::Helper> opened;
    try {
        opened = std::make_shared<pkcs11::Helper>(Pkcs11::instance(modulePath_, true), pkcs11Serial(), mode, bytes);
    } catch (const pkcs11::Exception& error) {
        // The factory PIN bookkeeping has to come first, because handlePinError leaves by an
        // exception on both of its paths.
        if (error.code() == PIN_INCORRECT) {
            // The token said "to be changed" but has another PIN (an SO reset): never again with this one.
            if (isUserPinDefault() && !bytes.empty() && bytes == encodedPin(defaultUserPin().view())) {
                factory_pin::markGone(modulePath_, pkcs11Serial());
                setIsUserPinDefault(false);
            }
            handlePinError();
        }
        throw;
    } catch (const DeviceNotFound&) {
        throwIfNoPcscService();
        throw;
    }
    // Reached only after a successful open, so a failed one leaves the earlier session in place.
    session_ = std::move(opened);
}

bool Pkcs11Token::factoryPinInForce(bool tokenSaysDefault)
{
    return tokenSaysDefault && !factory_pin::knownGone(modulePath_, pkcs11Serial());
}

void Pkcs11Token::closeSession() noexcept
{
    session_.reset();
}

void Pkcs11Token::handlePinError()
{
    // A count of 0 gives PinBlocked, while 3 gives InvalidPassword(3).
    const int tries = pinTries();
    if (tries < 1)
        throw PinBlocked();
    throw InvalidPassword(tries);
}

void Pkcs11Token::login(std::wstring_view pin)
{
    openSession(pkcs11::SessionMode::User, pin);
}

void Pkcs11Token::logout() noexcept
{
    session_.reset();
}

void Pkcs11Token::initPin(std::wstring_view adminPin, std::wstring_view userPin)
{
    if (adminPin.empty() || userPin.empty())
        throw PinLengthRange();
    pkcs11::Helper officer(Pkcs11::instance(modulePath_, true), pkcs11Serial(), pkcs11::SessionMode::Admin,
                           encodedPin(adminPin));
    officer.initPin(encodedPin(userPin));
    // The user PIN is the SO's now, whatever "to be changed" the token reports until its owner changes it.
    factory_pin::markGone(modulePath_, pkcs11Serial());
    setIsUserPinDefault(false);
}

void Pkcs11Token::changePin(std::wstring_view pin)
{
    TokenSession session(this);
    helper().changePin(encodedPin(getCachedPin().view()), encodedPin(pin));
    // Cached last, so a change that throws leaves the old PIN in the cache.
    setCachedPin(pin);
}

CK_TOKEN_INFO Pkcs11Token::tokenInfo()
{
    const auto module = Pkcs11::instance(modulePath_, true);
    const std::string reader = name();
    for (int pass = 0; pass < TOKEN_INFO_PASSES; ++pass) {
        for (const CK_SLOT_ID slot : module->slotList(true)) {
            CK_SLOT_INFO slotInfo{};
            pkcs11::ENSURE_SUCCESS(module->get()->C_GetSlotInfo(slot, &slotInfo));
            // The description is a fixed-size field without a terminator, hence the explicit
            // length. The reader name may stand anywhere in it, and the first slot that matches
            // wins.
            const std::string_view description(reinterpret_cast<const char*>(slotInfo.slotDescription),
                                               sizeof slotInfo.slotDescription);
            if (description.find(reader) == std::string_view::npos)
                continue;
            CK_TOKEN_INFO info;
            std::memset(&info, 0, sizeof info);
            pkcs11::ENSURE_SUCCESS(module->get()->C_GetTokenInfo(slot, &info));
            return info;
        }
    }
    throw DeviceNotFound();
}
