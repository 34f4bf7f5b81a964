/*
 * Wraps a PKCS#11 module and one slot on it behind calls that throw instead of returning status
 * codes. Objects are cached by path, and those that reach the same library image share one
 * LoadedModule, so sessions, logins and a restart of the module concern them all. The usual order
 * is to find the slot, open a session, log in, work with objects and keys, and close the session.
 * The caller keeps the session and object handles; a restart of the module inside slotList makes
 * them void.
 */
#include "pkcs11/binding/Pkcs11.h"

#include "base/text/Strings.h"
#include "pkcs11/binding/EnsureSuccess.h"
#include "pkcs11/binding/TwoCallOutput.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace
{

constexpr std::string_view kOwnModuleMark = "orvkcs11";
constexpr CK_ULONG kObjectsPerFetch = 256;
// No token holds this many objects: a module that keeps answering is stopped here.
constexpr std::size_t kMaxObjectsPerSearch = 1 << 16;
// A vendor value of a token that has no room for another key.
constexpr CK_RV kVendorCardFull = 0x80009108;

// Some of these codes are general ones, so this reading is meant for key generation alone; from
// other calls CKR_GENERAL_ERROR becomes a plain pkcs11::Exception.
bool meansCardIsFull(CK_RV rv)
{
    return rv == CKR_HOST_MEMORY || rv == CKR_GENERAL_ERROR || rv == CKR_FUNCTION_FAILED ||
           rv == CKR_DEVICE_MEMORY || rv == kVendorCardFull;
}

// The C interface takes no const pointers; the cast fits only buffers that the module reads and
// does not write, such as input data and values to be set.
CK_BYTE_PTR mutableData(const ByteVector& data)
{
    return const_cast<CK_BYTE_PTR>(data.data());
}

std::string tokenSerial(const CK_TOKEN_INFO& info)
{
    // The field has a fixed width, blank padding and no closing zero, so its size has to bound the
    // text.
    std::string serial = qs::trim(std::string_view(reinterpret_cast<const char*>(info.serialNumber),
                                                   sizeof(info.serialNumber)));
    std::transform(serial.begin(), serial.end(), serial.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return serial;
}

} // namespace

std::map<std::string, std::shared_ptr<Pkcs11>> Pkcs11::m_instances;

// With reuse, the object cached under this exact path string is shared. Without it the old entry
// goes before the new object is built: if nothing else held that module, it is finalised first and
// starts afresh, otherwise LoadedModule::open hands back the running one. When the constructor
// throws, no entry is left for the path.
std::shared_ptr<Pkcs11> Pkcs11::instance(const std::string& path, bool reuse)
{
    if (reuse) {
        if (const auto found = m_instances.find(path); found != m_instances.end())
            return found->second;
    } else {
        m_instances.erase(path);
    }
    auto module = std::make_shared<Pkcs11>(path);
    m_instances[path] = module;
    return module;
}

Pkcs11::Pkcs11(const std::string& path)
    : module_(pkcs11::LoadedModule::open(path)), functions_(module_->functions())
{
}

Pkcs11::~Pkcs11()
{
    // Sessions on the slot belong to every object on this module: only the last one closes them.
    if (module_.use_count() == 1)
        get()->C_CloseAllSessions(slot_);
}

void* Pkcs11::getFunction(const std::string& name) const
{
    return module_->getFunction(name);
}

ModuleCall Pkcs11::get() const
{
    return ModuleCall(functions_);
}

std::vector<CK_MECHANISM_TYPE> Pkcs11::getMechanismList(CK_SLOT_ID slot) const
{
    CK_ULONG count = 0;
    pkcs11::ENSURE_SUCCESS(get()->C_GetMechanismList(slot, nullptr, &count));
    std::vector<CK_MECHANISM_TYPE> mechanisms(count, 0);
    pkcs11::ENSURE_SUCCESS(get()->C_GetMechanismList(slot, mechanisms.data(), &count));
    return mechanisms;
}

// Asks a second time after a failure, but only for the system's own module; another module's error
// goes on unchanged, and so does a second failure. The restart voids the handles of every object
// sharing the module, so earlier sessions must be opened again.
std::vector<CK_SLOT_ID> Pkcs11::slotList(bool tokenPresent) const
{
    try {
        return getSlotListImpl(tokenPresent);
    } catch (...) {
        if (!isZuvovi())
            throw;
    }
    // The system's own module recovers from a lost PC/SC service by starting over.
    module_->reinitialize();
    return getSlotListImpl(tokenPresent);
}

std::vector<CK_SLOT_ID> Pkcs11::getSlotListImpl(bool tokenPresent) const
{
    const CK_BBOOL present = tokenPresent ? CK_TRUE : CK_FALSE;
    CK_ULONG count = 0;
    pkcs11::ENSURE_SUCCESS(get()->C_GetSlotList(present, nullptr, &count));
    std::vector<CK_SLOT_ID> slots(count, 0);
    // An empty vector may give a null pointer, which would make the next call just another count
    // query.
    if (count == 0)
        return slots;
    CK_ULONG filled = count;
    pkcs11::ENSURE_SUCCESS(get()->C_GetSlotList(present, slots.data(), &filled));
    return slots;
}

bool Pkcs11::isZuvovi() const
{
    CK_INFO info{};
    // A module that cannot describe itself is not ours.
    if (get()->C_GetInfo(&info) != CKR_OK)
        return false;
    // Only the description itself: the bytes after it are the library version, not text.
    const std::string_view description(reinterpret_cast<const char*>(info.libraryDescription),
                                       sizeof(info.libraryDescription));
    return description.substr(0, description.find('\0')).find(kOwnModuleMark) != std::string_view::npos;
}

// Returns the first match and leaves slot_ as it is. The token's serial is trimmed and upper-cased
// while the wanted one is used as given, so its letters must be upper case. A token that cannot be
// read before the match is reached ends the search with its error.
CK_SLOT_ID Pkcs11::findtSlot(const std::string& serial) const
{
    for (const CK_SLOT_ID slot : slotList(true)) {
        CK_TOKEN_INFO info{};
        pkcs11::ENSURE_SUCCESS(get()->C_GetTokenInfo(slot, &info));
        if (qs::addLeadingZero(tokenSerial(info), serial.size()) == serial)
            return slot;
    }
    throw DeviceNotFound(serial);
}

CK_SESSION_HANDLE Pkcs11::openSession(CK_FLAGS flags) const
{
    CK_SESSION_HANDLE session = 0;
    pkcs11::ENSURE_SUCCESS(get()->C_OpenSession(slot_, flags, nullptr, nullptr, &session));
    return session;
}

void Pkcs11::closeSession(CK_SESSION_HANDLE session) const
{
    pkcs11::ENSURE_SUCCESS(get()->C_CloseSession(session));
}

// Also closes the sessions that other Pkcs11 objects on this module hold on the same slot, and
// ends the login with them.
void Pkcs11::closeAllSessions() const
{
    pkcs11::ENSURE_SUCCESS(get()->C_CloseAllSessions(slot_));
}

void Pkcs11::loginUser(CK_SESSION_HANDLE session, const PinBytes& pin) const
{
    login(session, CKU_USER, pin);
}

void Pkcs11::loginAdmin(CK_SESSION_HANDLE session, const PinBytes& pin) const
{
    login(session, CKU_SO, pin);
}

// The length is checked first, so a PIN outside the token's limits never reaches C_Login. The
// login then holds for all sessions this process has on the token, not just the one given.
void Pkcs11::login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const PinBytes& pin) const
{
    checkPinLength(pin);
    pkcs11::ENSURE_SUCCESS(
        get()->C_Login(session, user, const_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()));
}

void Pkcs11::checkPinLength(const PinBytes& pin) const
{
    CK_TOKEN_INFO info{};
    pkcs11::ENSURE_SUCCESS(get()->C_GetTokenInfo(slot_, &info));
    // Both limits are themselves allowed and count bytes, not characters: with limits 4 and 8,
    // sizes 4 and 8 pass while 3 and 9 throw, and a letter of two UTF-8 bytes counts twice.
    if (pin.size() < info.ulMinPinLen || pin.size() > info.ulMaxPinLen)
        throw PinLengthRange();
}

void Pkcs11::logout(CK_SESSION_HANDLE session) const
{
    get()->C_Logout(session);
}

CK_OBJECT_HANDLE Pkcs11::createObject(CK_SESSION_HANDLE session, Pkcs11Template& attributes) const
{
    CK_OBJECT_HANDLE object = 0;
    pkcs11::ENSURE_SUCCESS(get()->C_CreateObject(session, attributes.data(), attributes.size(), &object));
    return object;
}

void Pkcs11::deleteObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) const
{
    pkcs11::ENSURE_SUCCESS(get()->C_DestroyObject(session, object));
}

std::vector<CK_OBJECT_HANDLE> Pkcs11::findObjects(CK_SESSION_HANDLE session, Pkcs11Template& attributes) const
{
    pkcs11::ENSURE_SUCCESS(get()->C_FindObjectsInit(session, attributes.data(), attributes.size()));
    // Every match is fetched: a search cut short would hide keys and hand out ids already in use.
    // The search is ended on every way out, or the session's next search would find it still active.
    std::vector<CK_OBJECT_HANDLE> objects;
    std::vector<CK_OBJECT_HANDLE> batch(kObjectsPerFetch, 0);
    CK_RV rv = CKR_OK;
    for (;;) {
        CK_ULONG found = 0;
        rv = get()->C_FindObjects(session, batch.data(), batch.size(), &found);
        // Only an empty batch ends a successful search; a short one does not. With 300 matches the
        // batches may be 256, 44 and 0.
        if (rv != CKR_OK || found == 0)
            break;
        // A module that claims more than the buffer holds gave only what fits.
        objects.insert(objects.end(), batch.begin(),
                       batch.begin() + static_cast<std::ptrdiff_t>(std::min<CK_ULONG>(found, batch.size())));
        if (objects.size() > kMaxObjectsPerSearch) {
            rv = CKR_GENERAL_ERROR; // a search that never ends is the module's fault
            break;
        }
    }
    // The statuses are checked only after the search is ended, rv before finalRv, so the error
    // that stopped the search is the one reported.
    const CK_RV finalRv = get()->C_FindObjectsFinal(session);
    pkcs11::ENSURE_SUCCESS(rv);
    pkcs11::ENSURE_SUCCESS(finalRv);
    return objects;
}

ByteVector Pkcs11::getAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const
{
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    // Asks for the length alone. A refused attribute has to throw here, since the length reported
    // for it is no usable buffer size.
    pkcs11::ENSURE_SUCCESS(get()->C_GetAttributeValue(session, object, &attribute, 1));
    ByteVector value(attribute.ulValueLen, 0);
    attribute.pValue = value.data();
    pkcs11::ENSURE_SUCCESS(get()->C_GetAttributeValue(session, object, &attribute, 1));
    // The second call may report less than the first announced: with 72 bytes announced and 70
    // written, 70 remain.
    value.resize(attribute.ulValueLen, 0);
    return value;
}

void Pkcs11::setAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, const ByteVector& value,
                          CK_ATTRIBUTE_TYPE type) const
{
    CK_ATTRIBUTE attribute{type, mutableData(value), value.size()};
    pkcs11::ENSURE_SUCCESS(get()->C_SetAttributeValue(session, object, &attribute, 1));
}

// The private template comes first in the parameters, but C_GenerateKeyPair takes the public one
// first and the result is public, then private; swapping them would still compile.
std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> Pkcs11::generateKeyPair(CK_SESSION_HANDLE session,
                                                                      CK_MECHANISM_TYPE mechanismType,
                                                                      Pkcs11Template& privateTemplate,
                                                                      Pkcs11Template& publicTemplate) const
{
    CK_MECHANISM mechanism{mechanismType, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    const CK_RV rv = get()->C_GenerateKeyPair(session, &mechanism, publicTemplate.data(), publicTemplate.size(),
                                                   privateTemplate.data(), privateTemplate.size(), &publicKey,
                                                   &privateKey);
    // Has to come before ENSURE_SUCCESS, which would throw a plain pkcs11::Exception for these
    // codes.
    if (meansCardIsFull(rv))
        throw CardIsFull();
    pkcs11::ENSURE_SUCCESS(rv);
    return {publicKey, privateKey};
}

ByteVector Pkcs11::sign(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE mechanismType, CK_OBJECT_HANDLE key,
                        const ByteVector& data) const
{
    CK_MECHANISM mechanism{mechanismType, nullptr, 0};
    pkcs11::ENSURE_SUCCESS(get()->C_SignInit(session, &mechanism, key));
    // A C_Sign that only asks for the length leaves the operation active, so one C_SignInit is
    // enough for both steps.
    return pkcs11::twoCallOutput([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
        return get()->C_Sign(session, mutableData(data), data.size(), out, length);
    });
}

ByteVector Pkcs11::encrypt(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key,
                           const ByteVector& data) const
{
    pkcs11::ENSURE_SUCCESS(get()->C_EncryptInit(session, &mechanism, key));
    return pkcs11::twoCallOutput([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
        return get()->C_Encrypt(session, mutableData(data), data.size(), out, length);
    });
}

ByteVector Pkcs11::decrypt(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key,
                           const ByteVector& data) const
{
    pkcs11::ENSURE_SUCCESS(get()->C_DecryptInit(session, &mechanism, key));
    return pkcs11::twoCallOutput([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
        return get()->C_Decrypt(session, mutableData(data), data.size(), out, length);
    });
}

CK_OBJECT_HANDLE Pkcs11::deriveKey(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE baseKey,
                                   Pkcs11Template& attributes) const
{
    CK_OBJECT_HANDLE key = 0;
    pkcs11::ENSURE_SUCCESS(
        get()->C_DeriveKey(session, &mechanism, baseKey, attributes.data(), attributes.size(), &key));
    return key;
}

// Needs no init step: C_WrapKey is complete in itself, so each run of the lambda passes the
// mechanism and both keys again.
ByteVector Pkcs11::wrapKey(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE wrappingKey,
                           CK_OBJECT_HANDLE key) const
{
    return pkcs11::twoCallOutput([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
        return get()->C_WrapKey(session, &mechanism, wrappingKey, key, out, length);
    });
}

// The wrapped bytes are only read; the template describes the key to be made, and the handle
// returned for it is void once the module is reinitialised.
CK_OBJECT_HANDLE Pkcs11::unwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM& mechanism,
                                   CK_OBJECT_HANDLE unwrappingKey, const ByteVector& wrapped,
                                   Pkcs11Template& attributes) const
{
    CK_OBJECT_HANDLE key = 0;
    pkcs11::ENSURE_SUCCESS(get()->C_UnwrapKey(session, &mechanism, unwrappingKey, mutableData(wrapped),
                                                   wrapped.size(), attributes.data(), attributes.size(), &key));
    return key;
}
