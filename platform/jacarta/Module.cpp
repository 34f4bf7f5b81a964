// The JaCarta PKCS#11 stand-in: the frame's function list with the slot, session, login, object and
// cryptographic functions replaced by ones that work on the card. The card keeps the objects and the
// PIN and signs; hashing is done here in software.
#include "platform/jacarta/EntryPoints.h"
#include "testing/p11frame/frame.h"

#include <cstring>

// The C linkage keeps the name unmangled so that a loader can look it up, and the visibility holds
// even in a build that hides symbols by default.
#define JC_EXPORT extern "C" __attribute__((visibility("default")))

namespace p11frame
{

std::unique_ptr<Frame> makeFrame()
{
    auto frame = std::make_unique<Frame>();
    // PKCS#11 wants these fields padded with blanks and without a terminating zero, so they are
    // filled first, and the copy lengths, 14 and 19, leave out the literal's zero byte. A changed
    // text needs its length changed too.
    std::memset(frame->info.manufacturerID, ' ', sizeof(frame->info.manufacturerID));
    std::memcpy(frame->info.manufacturerID, "Orvex stand-in", 14);
    std::memset(frame->info.libraryDescription, ' ', sizeof(frame->info.libraryDescription));
    std::memcpy(frame->info.libraryDescription, "jcPKCS11-2 stand-in", 19);
    // Listing a mechanism here does not make it work: C_GenerateKeyPair and startKeyOperation
    // compare with their own constants.
    frame->mechanisms = {CKM_GOSTR3410_KEY_PAIR_GEN, CKM_GOSTR3410, CKM_GOSTR3411, 0xD4321012};
    return frame;
}

} // namespace p11frame

namespace
{

CK_FUNCTION_LIST list;

// The explicit argument types at each use give the stub the signature of its field in the table.
// It takes no lock and ignores its arguments.
template <class... Args> CK_RV notSupported(Args...)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_FUNCTION_LIST makeList()
{
    // Starts as a copy of the frame's table, so a function not assigned below, such as
    // C_Initialize or C_DigestUpdate, stays the frame's own.
    CK_FUNCTION_LIST l = jc::entry::base();
    l.C_Finalize = &jc::entry::C_Finalize;
    l.C_GetSlotList = &jc::entry::C_GetSlotList;
    l.C_GetSlotInfo = &jc::entry::C_GetSlotInfo;
    l.C_GetTokenInfo = &jc::entry::C_GetTokenInfo;
    l.C_OpenSession = &jc::entry::C_OpenSession;
    l.C_CloseSession = &jc::entry::C_CloseSession;
    l.C_CloseAllSessions = &jc::entry::C_CloseAllSessions;
    l.C_Login = &jc::entry::C_Login;
    l.C_Logout = &jc::entry::C_Logout;
    l.C_SetPIN = &jc::entry::C_SetPIN;
    l.C_InitPIN = &notSupported<CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG>;
    l.C_CreateObject = &jc::entry::C_CreateObject;
    l.C_DestroyObject = &jc::entry::C_DestroyObject;
    l.C_GetAttributeValue = &jc::entry::C_GetAttributeValue;
    l.C_SetAttributeValue = &jc::entry::C_SetAttributeValue;
    l.C_FindObjectsInit = &jc::entry::C_FindObjectsInit;
    l.C_GenerateKeyPair = &jc::entry::C_GenerateKeyPair;
    l.C_SignInit = &jc::entry::C_SignInit;
    l.C_Sign = &jc::entry::C_Sign;
    l.C_VerifyInit = &jc::entry::C_VerifyInit;
    l.C_Verify = &jc::entry::C_Verify;
    l.C_DigestInit = &jc::entry::C_DigestInit;
    l.C_Digest = &jc::entry::C_Digest;
    l.C_DigestFinal = &jc::entry::C_DigestFinal;
    l.C_EncryptInit = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE>;
    l.C_DecryptInit = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE>;
    l.C_DeriveKey = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                                  CK_OBJECT_HANDLE_PTR>;
    l.C_WrapKey = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                                CK_ULONG_PTR>;
    l.C_UnwrapKey = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR>;
    return l;
}

} // namespace

JC_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR functions)
{
    if (functions == nullptr)
        return CKR_ARGUMENTS_BAD;
    // The table is filled once, on the first call, and C++ makes other threads wait for that. Its
    // C_GetFunctionList field is replaced too, so a caller who asks again through the table gets
    // this list.
    static const bool made = [] {
        list = makeList();
        list.C_GetFunctionList = &C_GetFunctionList;
        return true;
    }();
    (void)made;
    *functions = &list;
    return CKR_OK;
}
