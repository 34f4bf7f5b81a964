/*
 * Verifies signatures on the card and runs the applet's self tests. Verification needs the public
 * key as a card object, so verifySign fills a scratch object, has the card check the hash and
 * signature against it, and deletes it again. validate runs four tests over one connection: three
 * compare the answer with a known one, the fourth expects a PIN to be refused. In both methods a
 * refusal by the card can be a plain false, while a transport failure during the check itself is
 * thrown.
 */
#include "devices/jacarta/JaCarta.h"

#include "devices/apdu/ApduErrors.h"
#include "devices/jacarta/JaCartaKnownAnswers.h"
#include "devices/token/TokenGuards.h"
#include "devices/token/TransportFailure.h"
#include "pki/algorithms/Gost3410Params.h"
#include "provider/errors/ProviderErrors.h"

using namespace jacarta_attributes;

namespace
{

constexpr std::uint8_t INS_SIGNATURE = 0x14;
constexpr std::uint8_t INS_SELF_TEST = 0x18;
const ByteVector TEMP_MARK{'t', 'e', 'm', 'p'};

} // namespace

bool JaCarta::verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                         const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian)
{
    // The length attribute written below is a single byte, in which 256 would become 0. The check
    // precedes the session, so nothing is sent for such a key.
    if (publicKey.size() > 0xFF)
        throw std::invalid_argument("public key too long for the card");
    TokenSession session(this);
    const auto left = getObjectsIds(JACARTA_PUBLIC_KEY, ATTR_PUBLIC_KEY_IS_TEMP);
    // A marked key left by an earlier run is taken over and its attributes are overwritten; a new
    // object is made only if there is none.
    const std::uint8_t scratch = left.empty() ? createPublicKey() : left.front();
    bool valid = false;
    try {
        const std::uint8_t code = getGost3410AlgParamsId(paramSetOid, getGost3410AlgParams());
        // The DER form of 1.2.643.2.2.35.x: tag 06, length 7, 2A for 1.2, 85 03 for 643 (5 * 128 +
        // 3), 02 02, 23 for 35, then the parameter set as x.
        writeAttribute(scratch, ATTR_PUBLIC_KEY_OID,
                       ByteVector{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, code});
        writeAttribute(scratch, ATTR_PUBLIC_KEY_DATA, publicKey);
        writeAttribute(scratch, ATTR_PUBLIC_KEY_VALUE_LEN,
                       ByteVector{static_cast<std::uint8_t>(publicKey.size())});
        // Once this mark is on the card, the lookup above can find the key again if the run is cut
        // short.
        writeAttribute(scratch, ATTR_PUBLIC_KEY_IS_TEMP, TEMP_MARK);
        const ByteVector hash =
            digest(data, getDigestAlgorithm(algorithm), ENDIAN_1, gost3411::paramSet(endian));
        ByteVector command{0x00, scratch};
        command.insert(command.end(), hash.begin(), hash.end());
        command.insert(command.end(), signature.begin(), signature.end());
        appletCommand(INS_SIGNATURE, 0x20, command);
        // Reached only when the command did not throw; the card reports a bad signature as
        // WrongSign, which is an answer and not a failure.
        valid = true;
    } catch (const apdu::jacarta::WrongSign&) {
        valid = false;
    } catch (...) {
        try {
            deleteObject(scratch, true);
        } catch (...) {
            // the card is gone: the first failure is the one to report
        }
        throw;
    }
    try {
        deleteObject(scratch, true);
    } catch (...) {
        // the answer is known; a scratch key left behind is found by its mark and reused next time
    }
    return valid;
}

// The tests stop at the first that fails. A refusal by the card counts as a failed test, but a
// lost connection says nothing about the card and is thrown.
bool JaCarta::validate()
{
    TokenConnection connection(this);
    try {
        return checkSign() && checkCrypt() && checkRandom() && checkAuthentication();
    } catch (...) {
        if (isTransportFailure(std::current_exception()))
            throw;
        return false;
    }
}

bool JaCarta::knownAnswer(std::uint8_t p1, const ByteVector& input, const ByteVector& expected)
{
    // Selecting again starts each test from a freshly selected applet, whatever the one before it
    // did.
    selectApplet();
    return appletCommand(INS_SELF_TEST, p1, input) == expected;
}

bool JaCarta::checkSign()
{
    const auto& values = jacartaKnownAnswers();
    return knownAnswer(0x10, values.signInput, values.signAnswer);
}

bool JaCarta::checkCrypt()
{
    const auto& values = jacartaKnownAnswers();
    return knownAnswer(0x30, values.cryptInput, values.cryptAnswer);
}

bool JaCarta::checkRandom()
{
    const auto& values = jacartaKnownAnswers();
    return knownAnswer(0x40, values.randomInput, values.randomAnswer);
}

// Passes only on IncorrectPin: a card that accepts the PIN fails, and other errors go up to
// validate.
bool JaCarta::checkAuthentication()
{
    // A PIN no genuine card may accept, put together here so that it is no constant of the library.
    ByteVector input{6};
    // i = 0 gives 3, i = 1 gives 10 % 10 = 0, and so on to the digits 307418. With the length byte
    // before and the 8-byte tail after, the input is 15 bytes.
    for (std::uint8_t i = 0; i < 6; ++i)
        input.push_back(static_cast<std::uint8_t>('0' + (i * 7 + 3) % 10));
    const auto& tail = jacartaKnownAnswers().authenticationTail;
    input.insert(input.end(), tail.begin(), tail.end());
    selectApplet();
    try {
        appletCommand(INS_SELF_TEST, 0x50, input);
    } catch (const apdu::jacarta::IncorrectPin&) {
        return true;
    }
    return false;
}
