#pragma once

// The control functions of the scripted PKCS#11 module; tests find them with dlsym in the module they
// loaded, so that they drive the very state the module under test answers from.
#include <p11-kit/pkcs11.h>

#include <cstddef>

extern "C" {
// Back to no slots, no objects, no record, no scripts; the library description "scripted module".
void p11script_reset(void);
// A slot with a token (or an empty slot): the serial and model are copied blank-padded to 16 bytes.
CK_SLOT_ID p11script_add_slot(const char* serial, const char* model, CK_ULONG minPin, CK_ULONG maxPin,
                              int tokenPresent);
// The 32 bytes of the library description, taken as they are, and the library version after them.
void p11script_set_library_description(const unsigned char* description32, unsigned char versionMajor,
                                       unsigned char versionMinor);
CK_OBJECT_HANDLE p11script_add_object(CK_SLOT_ID slot, const CK_ATTRIBUTE* attributes, CK_ULONG count);
// The value the call-th call of the function returns (1 the first; 0 every call) without running it.
void p11script_force_return(const char* function, unsigned long call, CK_RV value);
// What a two-call output function answers: the length for the length query, then these bytes. For
// "C_FindObjects": the count every fetch answers, without end.
void p11script_set_output(const char* function, CK_ULONG announcedLength, const unsigned char* bytes,
                          std::size_t length);
// The 240 bytes of the slot's extended token information.
void p11script_set_extended_info(CK_SLOT_ID slot, const unsigned char* info240);
// Takes an entry ("C_Initialize", "C_SetPIN", ...) out of the function list (listed 0) or puts it back (1).
void p11script_set_listed(const char* function, int listed);
// The handle the next new object gets (a module may hand out the handle of a destroyed object again).
void p11script_set_next_object(CK_OBJECT_HANDLE handle);
// The call record, one call a line: "C_Login session=1 user=1 pin=31323334". Returns the length the
// whole record needs; fills the buffer as far as it goes, NUL-terminated.
std::size_t p11script_call_record(char* buffer, std::size_t size);
}
