/*
 * Keeps the in-memory state of a PKCS#11 test module and answers from it. An entry point calls
 * enter() first, which records the call and may hand back a scripted return value; the lookups and
 * output functions then supply the normal answer. The mutex is recursive, so code that holds it
 * can still call the methods that lock it themselves. The lookups and output functions take no
 * lock and rely on the caller's.
 */
#include "testing/p11frame/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace p11frame
{

namespace
{

// The field gets no terminating NUL, and longer text is cut: the 11 characters of "Orvex tests"
// leave 21 blanks in a 32-byte field.
void blankPadded(unsigned char* field, std::size_t size, const char* text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

} // namespace

Frame::Frame()
{
    reset();
}

Frame& Frame::current()
{
    // Never destroyed: a caller may still finalise the module while the process ends.
    static Frame* frame = makeFrame().release();
    return *frame;
}

void Frame::reset()
{
    std::lock_guard lock(mutex);
    info = CK_INFO{};
    info.cryptokiVersion = {2, 20};
    blankPadded(info.manufacturerID, sizeof(info.manufacturerID), "Orvex tests");
    blankPadded(info.libraryDescription, sizeof(info.libraryDescription), "scripted module");
    info.libraryVersion = {1, 0};
    slots.clear();
    objects.clear();
    sessions.clear();
    calls.clear();
    forced.clear();
    outputs.clear();
    mechanisms.clear();
    // Handles start at 1 because 0 is CK_INVALID_HANDLE.
    nextObject = 1;
    nextSession = 1;
    setListed("C_InitPIN", true);
    setListed("C_SetPIN", true);
}

CK_RV Frame::enter(const std::string& function, std::vector<std::string> arguments)
{
    std::lock_guard lock(mutex);
    // Recorded before the lookup, so the count below includes this call and the first one is
    // number 1.
    calls.push_back({function, std::move(arguments)});
    const auto script = forced.find(function);
    if (script == forced.end())
        return CKR_OK;
    unsigned long number = 0;
    for (const Call& call : calls)
        number += call.function == function ? 1 : 0;
    // An exact call number wins over the entry for 0, which covers the remaining calls.
    if (const auto value = script->second.find(number); value != script->second.end())
        return value->second;
    if (const auto every = script->second.find(0); every != script->second.end())
        return every->second;
    return CKR_OK;
}

Bytes Frame::output(const std::string& function, Session&, const Bytes& input)
{
    const auto scripted = outputs.find(function);
    return scripted == outputs.end() ? input : scripted->second.bytes;
}

CK_ULONG Frame::announcedLength(const std::string& function, Session& session, const Bytes& input)
{
    const auto scripted = outputs.find(function);
    // Without a script the length comes from the virtual output(), so a module that overrides only
    // output() still announces a matching length.
    return scripted == outputs.end() ? output(function, session, input).size() : scripted->second.announcedLength;
}

CK_SLOT_ID Frame::addSlot(const CK_TOKEN_INFO& token, bool tokenPresent)
{
    std::lock_guard lock(mutex);
    Slot slot;
    slot.id = slots.empty() ? 0 : slots.back().id + 1;
    slot.tokenPresent = tokenPresent;
    slot.token = token;
    slot.extendedInfo.assign(240, 0);
    slots.push_back(slot);
    return slot.id;
}

CK_OBJECT_HANDLE Frame::addObject(CK_SLOT_ID slot, const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    std::lock_guard lock(mutex);
    Object object;
    object.slot = slot;
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto* value = static_cast<const unsigned char*>(attributes[i].pValue);
        // The bytes are copied, so the caller's template may go; a repeated type keeps its last
        // value.
        object.attributes[attributes[i].type] = Bytes(value, value + attributes[i].ulValueLen);
    }
    const CK_OBJECT_HANDLE handle = nextObject++;
    objects[handle] = std::move(object);
    return handle;
}

Slot* Frame::findSlot(CK_SLOT_ID id)
{
    // The pointer leads into a vector: a later addSlot() or reset() can invalidate it.
    for (Slot& slot : slots) {
        if (slot.id == id)
            return &slot;
    }
    return nullptr;
}

Session* Frame::findSession(CK_SESSION_HANDLE handle)
{
    const auto found = sessions.find(handle);
    return found == sessions.end() ? nullptr : &found->second;
}

std::string hex(const void* data, std::size_t length)
{
    // Null gives "null" but a non-null buffer of length 0 gives an empty text, so the record tells
    // them apart.
    if (data == nullptr)
        return "null";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

std::string argument(const char* name, unsigned long value)
{
    return std::string(name) + "=" + std::to_string(value);
}

std::string pointerArgument(const char* name, const void* pointer)
{
    return std::string(name) + "=" + (pointer == nullptr ? "null" : "buffer");
}

} // namespace p11frame
