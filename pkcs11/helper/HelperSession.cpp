// The helper's session and the plain object operations on it.
#include "pkcs11/helper/Helper.h"

#include "base/errors/Logger.h"
#include "pkcs11/binding/EnsureSuccess.h"
#include "provider/errors/ProviderErrors.h"

#include <exception>

namespace pkcs11
{

Helper::Helper(std::shared_ptr<Pkcs11> module, CK_SLOT_ID slot, SessionMode mode, const PinBytes& pin)
    : module_(std::move(module)), mode_(mode)
{
    open(slot, pin);
}

Helper::Helper(std::shared_ptr<Pkcs11> module, const std::string& serial, SessionMode mode, const PinBytes& pin)
    : module_(std::move(module)), mode_(mode)
{
    open(module_->findtSlot(serial), pin);
}

void Helper::open(CK_SLOT_ID slot, const PinBytes& pin)
{
    if (mode_ == SessionMode::NoLoginAllSlots)
        module_->slotList(false);
    module_->selectSlot(slot);
    session_ = module_->openSession(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    epoch_ = module_->epoch();
    if (pin.empty())
        return;
    try {
        if (mode_ == SessionMode::Admin)
            module_->loginAdmin(session_, pin);
        else if (mode_ == SessionMode::User)
            module_->loginUser(session_, pin);
        loggedIn_ = mode_ == SessionMode::Admin || mode_ == SessionMode::User;
    } catch (...) {
        module_->get()->C_CloseSession(session_);
        session_ = 0;
        throw;
    }
}

Helper::~Helper()
{
    // After a re-initialisation of the module the handle may name another client's session: it is
    // neither logged out nor closed (the module closed it when it was finalised).
    if (session_ == 0 || epoch_ != module_->epoch())
        return;
    // A login is shared by every session of the token: only the helper that made it ends it.
    if (loggedIn_)
        module_->logout(session_);
    // A token pulled out mid-operation takes its sessions with it: nothing to end the process for.
    try {
        module_->closeSession(session_);
    } catch (const std::exception& error) {
        qs::Logger("pkcs11::Helper::~Helper").warning(error.what());
    }
}

CK_SESSION_HANDLE Helper::liveSession() const
{
    if (epoch_ != module_->epoch())
        throw Exception(CKR_SESSION_HANDLE_INVALID);
    return session_;
}

void Helper::initPin(const PinBytes& pin)
{
    // A module without C_InitPIN answers CKR_FUNCTION_NOT_SUPPORTED through the binding's checked list.
    ENSURE_SUCCESS(
        module_->get()->C_InitPIN(liveSession(), const_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()));
}

void Helper::changePin(const PinBytes& oldPin, const PinBytes& newPin)
{
    ENSURE_SUCCESS(module_->get()->C_SetPIN(liveSession(), const_cast<CK_UTF8CHAR_PTR>(oldPin.data()),
                                             oldPin.size(), const_cast<CK_UTF8CHAR_PTR>(newPin.data()),
                                             newPin.size()));
}

ByteVector Helper::readAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    return module_->getAttribute(liveSession(), object, type);
}

std::string Helper::readStringAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    try {
        const ByteVector value = readAttribute(object, type);
        return std::string(value.begin(), value.end());
    } catch (...) {
        return {};
    }
}

void Helper::writeAttribute(CK_OBJECT_HANDLE object, const ByteVector& value, CK_ATTRIBUTE_TYPE type)
{
    module_->setAttribute(liveSession(), object, value, type);
}

CK_OBJECT_HANDLE Helper::createObject(Pkcs11Template& attributes)
{
    return module_->createObject(liveSession(), attributes);
}

std::vector<CK_OBJECT_HANDLE> Helper::findObjects(Pkcs11Template& attributes)
{
    return module_->findObjects(liveSession(), attributes);
}

void Helper::deleteObject(CK_OBJECT_HANDLE object)
{
    module_->deleteObject(liveSession(), object);
    // The module may give the handle to the next object it makes: a cached search must not answer
    // with it.
    std::erase_if(keyCache_, [object](const auto& entry) { return entry.second == object; });
}

} // namespace pkcs11
