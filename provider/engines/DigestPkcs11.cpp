/*
 * Streams a hash through a PKCS#11 session that belongs to one engine object. init opens the
 * session and notes the module's epoch; update and doFinal go on only while that epoch is current.
 * doFinal leaves the session open, and the next init or the destructor closes it.
 */
#include "provider/engines/DigestPkcs11.h"

#include "base/errors/Logger.h"
#include "provider/engines/Pkcs11DigestCalls.h"
#include "provider/errors/ProviderErrors.h"

#include <exception>

DigestPkcs11::DigestPkcs11(const std::string& modulePath, CK_SLOT_ID slot, pkcs11::SessionMode mode)
    : module_(Pkcs11::instance(modulePath, true)), mode_(mode)
{
    module_->selectSlot(slot);
}

DigestPkcs11::~DigestPkcs11()
{
    closeSession();
}

void DigestPkcs11::closeSession() noexcept
{
    // A session of an earlier initialisation of the module is gone, and its handle may be another's.
    if (session_ == 0 || epoch_ != module_->epoch()) {
        session_ = 0;
        return;
    }
    // A token pulled out takes its sessions with it: nothing to stop for.
    try {
        module_->closeSession(session_);
    } catch (const std::exception& error) {
        qs::Logger("DigestPkcs11::closeSession").warning(error.what());
    }
    session_ = 0;
}

void DigestPkcs11::init(const AlgorithmId& algorithm, std::string_view paramSetOid)
{
    pkcs11_digest::refuseTestParamSet(algorithm, paramSetOid);
    // Closing first keeps a repeated init from piling up sessions. It also leaves session_ at 0,
    // so if openSession throws, a later update reports a missing context and does not feed the old
    // hash.
    closeSession();
    session_ = module_->openSession(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    epoch_ = module_->epoch();
    pkcs11_digest::init(*module_, session_, algorithm);
}

void DigestPkcs11::update(const ByteVector& data)
{
    if (session_ == 0 || epoch_ != module_->epoch())
        throw DigestContextNotInitialized();
    pkcs11_digest::update(*module_, session_, data);
}

ByteVector DigestPkcs11::doFinal(Endian endian)
{
    if (session_ == 0 || epoch_ != module_->epoch())
        throw DigestContextNotInitialized();
    return pkcs11_digest::doFinal(*module_, session_, endian);
}
