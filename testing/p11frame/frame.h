#pragma once

// A PKCS#11 module frame for tests: the function list, slots with token fields, sessions, objects
// with their attributes and searches, all in memory, with a record of every call and its arguments
// and a return value that can be forced per function and call. A module built on it decides what its
// two-call outputs (signatures, ciphertexts, wrapped keys) hold; the scripted module takes them from
// its control API, a vendor stand-in can compute them over a simulated card.
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace p11frame
{

using Bytes = std::vector<unsigned char>;

struct Slot {
    CK_SLOT_ID id = 0;
    bool tokenPresent = true;
    CK_TOKEN_INFO token{};
    Bytes extendedInfo;
};

struct Object {
    CK_SLOT_ID slot = 0;
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
};

enum class Operation { None, Sign, Encrypt, Decrypt, Digest, Verify };

struct Session {
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    bool searching = false;
    std::vector<CK_OBJECT_HANDLE> found;
    std::size_t cursor = 0;
    Operation operation = Operation::None;
    CK_MECHANISM_TYPE mechanism = 0;
    CK_OBJECT_HANDLE key = 0;
    // The data of a digest operation so far.
    Bytes input;
};

// One call: the function's name and its arguments as "name=value" texts.
struct Call {
    std::string function;
    std::vector<std::string> arguments;
};

// What a two-call output function answers: the length given to the length query, then the bytes.
struct ScriptedOutput {
    CK_ULONG announcedLength = 0;
    Bytes bytes;
};

class Frame
{
  public:
    Frame();
    virtual ~Frame() = default;

    // The module's one frame, made by makeFrame() on first use.
    static Frame& current();

    // Records the call and answers a forced value for it, or CKR_OK to go on.
    CK_RV enter(const std::string& function, std::vector<std::string> arguments);
    void reset();

    // The bytes a two-call output function gives for the input of the session's operation.
    virtual Bytes output(const std::string& function, Session& session, const Bytes& input);
    // The length the function reports to the length query.
    virtual CK_ULONG announcedLength(const std::string& function, Session& session, const Bytes& input);

    CK_SLOT_ID addSlot(const CK_TOKEN_INFO& token, bool tokenPresent);
    CK_OBJECT_HANDLE addObject(CK_SLOT_ID slot, const CK_ATTRIBUTE* attributes, CK_ULONG count);
    Slot* findSlot(CK_SLOT_ID id);
    Session* findSession(CK_SESSION_HANDLE handle);

    std::recursive_mutex mutex;
    bool initialized = false;
    CK_INFO info{};
    std::vector<Slot> slots;
    std::map<CK_OBJECT_HANDLE, Object> objects;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    std::vector<Call> calls;
    // function -> call number (1 = the first call, 0 = every call) -> value to return.
    std::map<std::string, std::map<unsigned long, CK_RV>> forced;
    std::map<std::string, ScriptedOutput> outputs;
    std::vector<CK_MECHANISM_TYPE> mechanisms;
    CK_OBJECT_HANDLE nextObject = 1;
    CK_SESSION_HANDLE nextSession = 1;
};

// Defined by each module built on the frame.
std::unique_ptr<Frame> makeFrame();

// The standard function list over the frame.
CK_FUNCTION_LIST* functionList();
// Takes an entry ("C_Initialize", "C_SetPIN", ...) out of the list, or puts it back; false for unknown names.
bool setListed(const std::string& function, bool listed);

// Call-record helpers.
std::string hex(const void* data, std::size_t length);
std::string argument(const char* name, unsigned long value);
std::string pointerArgument(const char* name, const void* pointer);

} // namespace p11frame
