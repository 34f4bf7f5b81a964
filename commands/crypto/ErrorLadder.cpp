/*
 * Turns whatever a command case threw into the one error answer the page receives: a code, the
 * exception's own text and a short data string. The exception is thrown again to recover its type;
 * ready-made answers and absent devices are handled first, and the rest walks a table whose first
 * matching row decides. Each row pairs a type test with a function that builds the data, and that
 * function relies on the test having passed. What is not a standard exception ends as the unknown
 * error.
 */
#include "commands/crypto/ErrorLadder.h"

#include "base/errors/CommandErrors.h"
#include "base/fs/FileIOError.h"
#include "base/json/JsonNumbers.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Random.h"
#include "base/text/Hex.h"
#include "crypto/gost/IcryptoErrors.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/cms/CmsErrors.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace crypto_command
{

namespace
{

using DataOf = std::string (*)(const std::exception&);

// One row: which exceptions it takes, the answer code and how the data text is made.
struct Row {
    // Has to accept only exceptions that the row's data function can cast, since data is called
    // right after a match.
    bool (*matches)(const std::exception&);
    std::uint16_t code;
    DataOf data;
};

// Tests the dynamic type, so a row also takes classes derived from E. For std::exception the
// answer is true without a cast, which makes that row the catch-all; it must stay last, or the
// rows after it would never be reached.
template <class E> bool is(const std::exception& error)
{
    if constexpr (std::is_same_v<E, std::exception>)
        return true;
    else
        return dynamic_cast<const E*>(&error) != nullptr;
}

// The reference cast throws std::bad_cast on a mismatch. Thrown while an answer is being built,
// that would leave errorAnswer, so use this only for a type the row has already matched.
template <class E> const E& as(const std::exception& error)
{
    return dynamic_cast<const E&>(error);
}

std::string noData(const std::exception&)
{
    return {};
}

std::string triesLeft(const std::exception& error)
{
    const std::int32_t tries = as<InvalidPassword>(error).tries();
    // A count of 3 gives "3" and 0 gives "0", so an empty text means unknown and not that no tries
    // are left.
    return tries == 16 ? std::string() : std::to_string(tries); // 16: the store does not know the count
}

// E must be the type the row tests for, or a base of it; it is named separately in the row, so
// change both together.
template <class E> std::string codeInHex(const std::exception& error)
{
    return conv::uint32_to_hex(as<E>(error).code());
}

template <class E> std::string fileName(const std::exception& error)
{
    return as<E>(error).file();
}

std::string pkcs11Name(const std::exception& error)
{
    const auto& failure = as<pkcs11::Exception>(error);
    const std::string name = failure.name();
    // An error without a known name still reaches the page as its number in hex, so two unnamed
    // failures stay distinguishable.
    return name == "UNKNOWN" ? conv::int32_to_hex(failure.code()) : name;
}

std::string cspName(const std::exception& error)
{
    const auto& failure = as<CryptoApiError>(error);
    const std::string name = failure.name();
    // Same fallback as for PKCS#11, but this code is converted as an unsigned number.
    return name == "UNKNOWN" ? conv::uint32_to_hex(failure.code()) : name;
}

std::string certificateNumber(const std::exception& error)
{
    // Casts to the class the certificate check errors share, so one function serves all six of
    // their rows.
    return std::to_string(as<VerifyCertError>(error).certNum());
}

// In the order they are tried: a class derived from a later row's class is taken by its own row.
// BasicException and DeviceNotFound are answered before this table.
const Row LADDER[] = {
    {is<ScardNoService>, 302, noData},
    {is<CryptoComLoadError>, 312, noData},
    {is<UnknownCryptoType>, 316, noData},
    {is<UnsupportedCryptoType>, 317,
     [](const std::exception& e) { return as<UnsupportedCryptoType>(e).cryptoType(); }},
    {is<CardIsFull>, 313, noData},
    {is<PinBlocked>, 323, noData},
    {is<KeyBlocked>, 314, noData},
    {is<InvalidPassword>, 315, triesLeft},
    {is<FunctionNotImplemented>, 324, noData},
    {is<FunctionCanceled>, 325, noData},
    {is<PinLengthRange>, 326, noData},
    {is<PinRequired>, 300, noData},
    {is<PasswordRequired>, 300, noData},
    {is<qs::GetRandomError>, 304, noData},
    {is<ScardException>, 318, codeInHex<ScardException>},
    {is<DeviceError>, 322, codeInHex<DeviceError>},
    {is<CryptoComError>, 306, codeInHex<CryptoComError>},
    {is<Gost3410ECParamsUnsupported>, 307,
     [](const std::exception& e) { return as<Gost3410ECParamsUnsupported>(e).oid(); }},
    {is<Gost3410ECParamsEmpty>, 308, noData},
    {is<Gost3410ECParamsUnknown>, 309, noData},
    {is<Gost3410ECParamsIncompatible>, 353, noData},
    {is<IncorrectPKCS9Attribute>, 310, noData},
    {is<ParseCmsContainerError>, 311, noData},
    {is<pkcs11::Exception>, 333, pkcs11Name},
    {is<Pkcs11LoadError>, 372, noData},
    {is<icrypto::Gost3411Error>, 327, noData},
    {is<icrypto::Gost28147CTRError>, 328, noData},
    {is<icrypto::Gost28147MACError>, 329, noData},
    {is<icrypto::PrngError>, 330, noData},
    {is<icrypto::Gost3410Error>, 370, noData},
    {is<icrypto::Gost3410VerifyError>, 371, noData},
    {is<XMLParseError>, 331, noData},
    {is<InvalidDevice>, 332, noData},
    {is<KeyStoreNotSelected>, 347, noData},
    {is<OldVersionKeyError>, 351, noData},
    {is<NotFileKeyStoreError>, 352, noData},
    {is<OldVersionFileKeyStoreError>, 350, noData},
    {is<KeyNotSelected>, 375, noData},
    {is<EmptyExtKeyId>, 378, noData},
    {is<KeyIdAlreadyExist>, 379, noData},
    {is<EmptyKeyAlias>, 336, noData},
    {is<InvalidKeyAlias>, 337, noData},
    {is<KeyAliasAlreadyExist>, 338, noData},
    {is<KeyIdAlreadySet>, 339, noData},
    {is<UnknownAlgorithm>, 334, noData},
    {is<UnsupportedAlgorithm>, 335,
     [](const std::exception& e) { return as<UnsupportedAlgorithm>(e).algorithm(); }},
    {is<KeyNotFound>, 366, noData},
    {is<filesys::ReadFolderError>, 603, fileName<filesys::ReadFolderError>},
    {is<filesys::ReadFileError>, 601, fileName<filesys::ReadFileError>},
    {is<filesys::WriteFileError>, 602, fileName<filesys::WriteFileError>},
    {is<CryptoApiError>, 340, cspName},
    {is<CryptoProCSPLoadError>, 341, noData},
    {is<CryptoProRndNotSetted>, 390, noData},
    {is<SignalComCSPLoadError>, 348, noData},
    {is<ViPNetCSPLoadError>, 342, noData},
    {is<CertificateNotFound>, 343, noData},
    {is<MacTokenCryptoComPackageError>, 376, noData},
    {is<NeedReconnectMacToken>, 377, noData},
    {is<CryptoTypeNotAllowed>, 305, noData},
    {is<PublicKeyEmpty>, 354, noData},
    {is<Asn1DecodingError>, 367, noData},
    {is<X509ParseError>, 368, noData},
    {is<VerifyCertDecodeError>, 384, certificateNumber},
    {is<VerifyCertValidityError>, 385, certificateNumber},
    {is<VerifyCertSignatureError>, 386, certificateNumber},
    {is<VerifyCertCrlDecodeError>, 387, certificateNumber},
    {is<VerifyCertRevokedError>, 388, certificateNumber},
    {is<VerifyCertMissedError>, 389, certificateNumber},
    {is<ParsePkcs10Error>, 373, noData},
    {is<InvalidKeyForPkcs10>, 391, noData},
    {is<InvalidPkcs10Sign>, 392, noData},
    {is<std::invalid_argument>, 203, noData},
    {is<std::exception>, 300, noData},
};

} // namespace

// Also called directly by the command's setDeviceNotFoundError, so both ways of meeting an absent
// device give the same answer. A serial "123" gives code 301 with "123" passed to the text and
// repeated as data; an empty serial gives 355 and empty data.
BasicException deviceNotFoundError(std::string_view serial)
{
    const Localization& texts = orvex_signer::localization();
    if (serial.empty())
        return BasicException(355, texts.message("QS-008006"), "");
    // The copy supplies the terminating zero that c_str() promises and a string_view does not.
    const std::string name(serial);
    return BasicException(301, texts.message("QS-008005", name.c_str()), name);
}

// Needs a pointer that holds an exception: processCommand passes std::current_exception() from
// inside its handler. Rethrowing a null one is undefined.
BasicException errorAnswer(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BasicException& e) {
        // Keeps the code a case chose itself: the 319 thrown for InvalidTokenCPC arrives here as
        // BasicException and is answered as 319, without a look at the table.
        return BasicException(e.code(), e.what(), e.data());
    } catch (const DeviceNotFound& e) {
        return deviceNotFoundError(e.serial());
    } catch (const std::exception& e) {
        // The first match ends the walk. An InvalidPassword with 3 tries left fails the earlier
        // tests, stops at its own row and gives code 315 with data "3".
        for (const Row& row : LADDER)
            if (row.matches(e))
                return BasicException(row.code, e.what(), row.data(e));
        // Not reached while the table ends with the std::exception row; it gives the same code,
        // 300, should that row go.
        return BasicException(300, e.what(), "");
    } catch (...) {
    }
    // Reached when something other than the types above was thrown: the empty handler swallows it
    // and control falls through to here.
    return UnknownError();
}

} // namespace crypto_command
