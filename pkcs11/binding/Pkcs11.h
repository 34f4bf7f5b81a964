#pragma once

#include "pkcs11/binding/LoadedModule.h"
#include "pkcs11/binding/ModuleCall.h"
#include "pkcs11/binding/PinBytes.h"
#include "pkcs11/binding/Pkcs11Types.h"
#include "pki/asn1/ByteVector.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using Pkcs11Template = std::vector<CK_ATTRIBUTE>;

// The binding to one PKCS#11 module: loading, a current slot and one thin method per call the token
// layer needs. Every return value goes through pkcs11::ENSURE_SUCCESS unless a method says otherwise.
class Pkcs11
{
  public:
    // The shared object of a module path. With reuse cleared the path's entry is replaced by a fresh
    // object; holders of the old one go on using it. A failed load leaves no entry.
    static std::shared_ptr<Pkcs11> instance(const std::string& path, bool reuse);

    explicit Pkcs11(const std::string& path);
    ~Pkcs11();
    Pkcs11(const Pkcs11&) = delete;
    Pkcs11& operator=(const Pkcs11&) = delete;

    // An exported symbol of the module (std::runtime_error when it is not exported).
    void* getFunction(const std::string& name) const;
    // The module's functions for one call: ModuleCall marks this process as waiting for a token while it
    // lives, which for module->get()->C_Xxx(...) is the call's whole expression.
    ModuleCall get() const;
    // Changes whenever the module is initialised again; handles from an earlier epoch are void.
    std::uint64_t epoch() const { return module_->epoch(); }

    std::vector<CK_MECHANISM_TYPE> getMechanismList(CK_SLOT_ID slot) const;
    // The slots; the system's own module is finalised, initialised and asked once more when it fails.
    std::vector<CK_SLOT_ID> slotList(bool tokenPresent) const;
    std::vector<CK_SLOT_ID> getSlotListImpl(bool tokenPresent) const;
    // True for the system's own module, recognised by "orvkcs11" in its library description.
    bool isZuvovi() const;
    CK_SLOT_ID slot() const { return slot_; }
    void selectSlot(CK_SLOT_ID slot) { slot_ = slot; }
    // The first slot whose token serial, trimmed, upper-cased and left-padded with '0' to the length of
    // the requested serial, equals it; DeviceNotFound with the serial when none does.
    CK_SLOT_ID findtSlot(const std::string& serial) const;

    CK_SESSION_HANDLE openSession(CK_FLAGS flags) const;
    void closeSession(CK_SESSION_HANDLE session) const;
    void closeAllSessions() const;
    void loginUser(CK_SESSION_HANDLE session, const PinBytes& pin) const;
    void loginAdmin(CK_SESSION_HANDLE session, const PinBytes& pin) const;
    // PinLengthRange when the PIN is shorter or longer than the current slot's token allows.
    void checkPinLength(const PinBytes& pin) const;
    void logout(CK_SESSION_HANDLE session) const;

    CK_OBJECT_HANDLE createObject(CK_SESSION_HANDLE session, Pkcs11Template& attributes) const;
    void deleteObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) const;
    // Every object found, in the module's order, fetched 256 at a time until the module has no more.
    std::vector<CK_OBJECT_HANDLE> findObjects(CK_SESSION_HANDLE session, Pkcs11Template& attributes) const;
    ByteVector getAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    void setAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, const ByteVector& value,
                      CK_ATTRIBUTE_TYPE type) const;

    // Templates private first; the pair comes back as (public key, private key). A token without room
    // gives CardIsFull.
    std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> generateKeyPair(CK_SESSION_HANDLE session,
                                                                  CK_MECHANISM_TYPE mechanism,
                                                                  Pkcs11Template& privateTemplate,
                                                                  Pkcs11Template& publicTemplate) const;
    ByteVector sign(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
                    const ByteVector& data) const;
    ByteVector encrypt(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key,
                       const ByteVector& data) const;
    ByteVector decrypt(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key,
                       const ByteVector& data) const;
    CK_OBJECT_HANDLE deriveKey(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE baseKey,
                               Pkcs11Template& attributes) const;
    ByteVector wrapKey(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE wrappingKey,
                       CK_OBJECT_HANDLE key) const;
    CK_OBJECT_HANDLE unwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE unwrappingKey,
                               const ByteVector& wrapped, Pkcs11Template& attributes) const;

  private:
    void login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const PinBytes& pin) const;

    static std::map<std::string, std::shared_ptr<Pkcs11>> m_instances;

    std::shared_ptr<pkcs11::LoadedModule> module_;
    CK_FUNCTION_LIST_PTR functions_;
    CK_SLOT_ID slot_ = 0;
};
