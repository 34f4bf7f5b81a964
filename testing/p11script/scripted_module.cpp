// The scripted PKCS#11 module: the frame's plain behaviour, steered through the control functions.
#include "testing/p11frame/frame.h"
#include "testing/p11script/control.h"

#include <cstring>
#include <string>

// C linkage keeps the names unmangled for dlsym, and default visibility exports them even when the
// rest is built hidden.
#define P11SCRIPT_EXPORT extern "C" __attribute__((visibility("default")))

namespace p11frame
{

std::unique_ptr<Frame> makeFrame()
{
    // The base class is enough here: its outputs are the scripted ones, or the input echoed back.
    return std::make_unique<Frame>();
}

} // namespace p11frame

namespace
{

using p11frame::Frame;

void blankPadded(unsigned char* field, std::size_t size, const char* text)
{
    // Text that fills the field exactly leaves neither a blank nor a NUL, and text must not be
    // null because strlen reads it.
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

} // namespace

#ifndef P11SCRIPT_WITHOUT_FUNCTION_LIST
P11SCRIPT_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    if (list == nullptr)
        return CKR_ARGUMENTS_BAD;
    *list = p11frame::functionList();
    return CKR_OK;
}
#endif

#ifdef P11SCRIPT_WITH_EXTENSION
// The vendor extension that fills the extended token information of a slot.
P11SCRIPT_EXPORT CK_RV C_EX_GetTokenInfoExtended(CK_SLOT_ID id, unsigned char* info)
{
    Frame& frame = Frame::current();
    std::lock_guard lock(frame.mutex);
    // The caller states the buffer's size in its first bytes; memcpy reads it without asking for
    // alignment. A null buffer is recorded as size 0.
    CK_ULONG size = 0;
    if (info != nullptr)
        std::memcpy(&size, info, sizeof(size));
    // Recorded before the arguments are checked, so calls that fail below also show up in the
    // record. The frame's recursive mutex allows enter() to lock again here.
    if (const CK_RV forced = frame.enter("C_EX_GetTokenInfoExtended",
                                         {p11frame::argument("slot", id), p11frame::argument("size", size)});
        forced != CKR_OK)
        return forced;
    const p11frame::Slot* slot = frame.findSlot(id);
    if (slot == nullptr)
        return CKR_SLOT_ID_INVALID;
    if (info == nullptr || size != slot->extendedInfo.size())
        return CKR_ARGUMENTS_BAD;
    // The caller's size field is left as it was: with an 8-byte CK_ULONG and 240 bytes, the 232
    // bytes from offset 8 are copied.
    std::memcpy(info + sizeof(size), slot->extendedInfo.data() + sizeof(size), size - sizeof(size));
    return CKR_OK;
}
#endif

P11SCRIPT_EXPORT void p11script_reset(void)
{
    Frame::current().reset();
}

P11SCRIPT_EXPORT CK_SLOT_ID p11script_add_slot(const char* serial, const char* model, CK_ULONG minPin,
                                               CK_ULONG maxPin, int tokenPresent)
{
    // Fields not set below stay zero.
    CK_TOKEN_INFO token{};
    blankPadded(token.label, sizeof(token.label), "scripted token");
    blankPadded(token.manufacturerID, sizeof(token.manufacturerID), "Orvex tests");
    blankPadded(token.model, sizeof(token.model), model);
    blankPadded(token.serialNumber, sizeof(token.serialNumber), serial);
    token.flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    token.ulMinPinLen = minPin;
    token.ulMaxPinLen = maxPin;
    return Frame::current().addSlot(token, tokenPresent != 0);
}

P11SCRIPT_EXPORT void p11script_set_library_description(const unsigned char* description32,
                                                        unsigned char versionMajor, unsigned char versionMinor)
{
    Frame& frame = Frame::current();
    std::lock_guard lock(frame.mutex);
    std::memcpy(frame.info.libraryDescription, description32, sizeof(frame.info.libraryDescription));
    frame.info.libraryVersion = {versionMajor, versionMinor};
}

P11SCRIPT_EXPORT CK_OBJECT_HANDLE p11script_add_object(CK_SLOT_ID slot, const CK_ATTRIBUTE* attributes,
                                                       CK_ULONG count)
{
    return Frame::current().addObject(slot, attributes, count);
}

P11SCRIPT_EXPORT void p11script_force_return(const char* function, unsigned long call, CK_RV value)
{
    Frame& frame = Frame::current();
    std::lock_guard lock(frame.mutex);
    // The number counts from the last reset, not from this line, because enter() counts the whole
    // record: after two calls of the function, 3 means the next one. Setting the same number again
    // replaces its value.
    frame.forced[function][call] = value;
}

P11SCRIPT_EXPORT void p11script_set_output(const char* function, CK_ULONG announcedLength,
                                           const unsigned char* bytes, std::size_t length)
{
    Frame& frame = Frame::current();
    std::lock_guard lock(frame.mutex);
    // The bytes are copied, and a second script for the function replaces the first.
    frame.outputs[function] = {announcedLength, p11frame::Bytes(bytes, bytes + length)};
}

P11SCRIPT_EXPORT void p11script_set_extended_info(CK_SLOT_ID id, const unsigned char* info240)
{
    Frame& frame = Frame::current();
    std::lock_guard lock(frame.mutex);
    // An unknown slot is ignored; otherwise 240 bytes must be readable at info240.
    if (p11frame::Slot* slot = frame.findSlot(id))
        slot->extendedInfo.assign(info240, info240 + 240);
}

P11SCRIPT_EXPORT void p11script_set_listed(const char* function, int listed)
{
    Frame& frame = Frame::current();
    std::lock_guard lock(frame.mutex);
    p11frame::setListed(function, listed != 0);
}

P11SCRIPT_EXPORT void p11script_set_next_object(CK_OBJECT_HANDLE handle)
{
    Frame& frame = Frame::current();
    std::lock_guard lock(frame.mutex);
    // Counting goes on from here: after 7 the following object gets 8. A handle still in use has
    // its object replaced by the new one.
    frame.nextObject = handle;
}

P11SCRIPT_EXPORT std::size_t p11script_call_record(char* buffer, std::size_t size)
{
    Frame& frame = Frame::current();
    std::lock_guard lock(frame.mutex);
    std::string record;
    for (const p11frame::Call& call : frame.calls) {
        record += call.function;
        for (const std::string& argument : call.arguments)
            record += " " + argument;
        record += "\n";
    }
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the NUL, so a short buffer gets the start of the record.
        const std::size_t n = std::min(size - 1, record.size());
        std::memcpy(buffer, record.data(), n);
        buffer[n] = '\0';
    }
    // Counts the NUL and does not depend on the buffer: the record "C_Login session=1" with its
    // newline is 18 characters and gives 19, an empty record gives 1. A caller can therefore ask
    // with a null buffer first, then allocate.
    return record.size() + 1;
}
