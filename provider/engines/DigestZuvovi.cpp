/*
 * Hashes through one PKCS#11 session shared by the engines of the process, so the running hash
 * lives in the module and not in the object. One engine's init, update and doFinal must finish
 * before another engine starts.
 */
#include "provider/engines/DigestZuvovi.h"

#include "pkcs11/locations/ModuleLocations.h"
#include "provider/engines/Pkcs11DigestCalls.h"
#include "provider/errors/ProviderErrors.h"

namespace
{

constexpr CK_SLOT_ID kSoftwareSlot = 0;

// The one session of the process on the software slot; 0 until the first engine opens it. The
// module's epoch it was opened in: after a re-initialisation the handle may name another session.
CK_SESSION_HANDLE m_softwareSession = 0;
std::uint64_t m_softwareSessionEpoch = 0;

} // namespace

DigestZuvovi::DigestZuvovi() : module_(Pkcs11::instance(pkcs11Vuder(), true))
{
    if (m_softwareSession != 0 && m_softwareSessionEpoch == module_->epoch())
        return;
    module_->slotList(false);
    openSharedSession();
}

void DigestZuvovi::openSharedSession()
{
    // Cleared first: if selecting or opening throws, the 0 makes the next constructor try again.
    m_softwareSession = 0;
    module_->selectSlot(kSoftwareSlot);
    m_softwareSession = module_->openSession(CKF_SERIAL_SESSION);
    m_softwareSessionEpoch = module_->epoch();
}

CK_SESSION_HANDLE DigestZuvovi::sharedSession() const
{
    // A new session would lack the data hashed so far, so a changed epoch is an error here, while
    // init simply opens another session.
    if (m_softwareSessionEpoch != module_->epoch())
        throw DigestContextNotInitialized();
    return m_softwareSession;
}

void DigestZuvovi::init(const AlgorithmId& algorithm, std::string_view paramSetOid)
{
    pkcs11_digest::refuseTestParamSet(algorithm, paramSetOid);
    if (m_softwareSessionEpoch != module_->epoch())
        openSharedSession();
    try {
        pkcs11_digest::init(*module_, m_softwareSession, algorithm);
    } catch (const pkcs11::Exception& error) {
        if (error.code() != CKR_SESSION_HANDLE_INVALID)
            throw;
        // Retried once, outside the try, so a second failure reaches the caller. No data has been
        // fed yet, so nothing is lost.
        openSharedSession();
        pkcs11_digest::init(*module_, m_softwareSession, algorithm);
    }
}

void DigestZuvovi::update(const ByteVector& data)
{
    pkcs11_digest::update(*module_, sharedSession(), data);
}

ByteVector DigestZuvovi::doFinal(Endian endian)
{
    return pkcs11_digest::doFinal(*module_, sharedSession(), endian);
}
