/*
 * Declares the C interface shared by the CSP libraries and their callers: fixed-width types,
 * records, numeric constants and functions. A caller acquires a provider context, gets keys and
 * hashes from it as handles and gives each back with its own release call; the message and
 * certificate functions work on records and certificate contexts instead. Functions returning BOOL
 * report failure as 0, with the reason in GetLastError. The record layouts are a binary contract,
 * which the static assertions check in part.
 */
#pragma once

// The CryptoAPI 1.0 and 2.0 types, constants and entry points that the CSP libraries export and the
// binding calls, for LP64 Linux: DWORD and ALG_ID are 32-bit, handles pointer-sized, and wide texts
// are arrays of wchar_t that each hold one UTF-16 code unit, ended by a zero unit.

#include <cstddef>
#include <cstdint>

extern "C" {

// unsigned long has 64 bits on LP64 Linux, so the 32-bit width is spelled out; the record layouts
// below depend on it.
typedef std::uint32_t DWORD;
typedef std::uint32_t ALG_ID;
typedef int BOOL;
typedef std::uint8_t BYTE;
typedef const char* LPCSTR;
typedef char* LPSTR;
// On Linux a wchar_t has 32 bits, yet a character beyond U+FFFF still takes two elements here,
// U+1F600 being D83D and DE00. Libc's wide-character functions do not join such a pair.
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;
// These handle types are the same integer type, so the compiler does not notice a hash handle
// passed where a key handle belongs.
typedef std::uintptr_t HCRYPTPROV;
typedef std::uintptr_t HCRYPTKEY;
typedef std::uintptr_t HCRYPTHASH;
typedef std::uintptr_t HCRYPTPROV_LEGACY;
typedef void* HCERTSTORE;

// One record under four names. The length counts bytes, and 4 bytes of padding put the pointer at
// offset 8, for 16 bytes in all.
typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} CRYPT_INTEGER_BLOB, CRYPT_OBJID_BLOB, CRYPT_DATA_BLOB, CERT_NAME_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

// Opaque here: the stand-in leaves CERT_CONTEXT::pCertInfo null; callers read the encoded bytes.
typedef struct _CERT_INFO CERT_INFO, *PCERT_INFO;

// pbCertEncoded is not ended by a zero, so its length has to come from cbCertEncoded. Whoever
// receives a context gives it back with CertFreeCertificateContext.
typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;

// Offsets: two pointers at 0 and 8, three DWORDs at 16, 20 and 24, 4 bytes of padding, the pointer
// at 32 and dwKeySpec at 40, padded to 48.
typedef struct _CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    PCRYPT_KEY_PROV_PARAM rgProvParam;
    DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

// The caller sets cbSize to the size of the record. The nested algorithm record takes 24 bytes,
// from 16 to 40, and the last two DWORDs fill the record to 56 without padding at the end.
typedef struct _CRYPT_ENCRYPT_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
    void* pvEncryptionAuxInfo;
    DWORD dwFlags;
    DWORD dwInnerContentType;
} CRYPT_ENCRYPT_MESSAGE_PARA, *PCRYPT_ENCRYPT_MESSAGE_PARA;

typedef struct _CRYPT_DECRYPT_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    DWORD cCertStore;
    HCERTSTORE* rghCertStore;
} CRYPT_DECRYPT_MESSAGE_PARA, *PCRYPT_DECRYPT_MESSAGE_PARA;

// The verifying call hands pvGetArg from CRYPT_VERIFY_MESSAGE_PARA back as the first argument,
// which is how a callback reaches its caller's own data.
typedef PCCERT_CONTEXT (*PFN_CRYPT_GET_SIGNER_CERTIFICATE)(void* pvGetArg, DWORD dwCertEncodingType,
                                                           PCERT_INFO pSignerId, HCERTSTORE hMsgCertStore);

typedef struct _CRYPT_VERIFY_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
    void* pvGetArg;
} CRYPT_VERIFY_MESSAGE_PARA, *PCRYPT_VERIFY_MESSAGE_PARA;

// A build with another data model stops here: with 32-bit pointers CERT_CONTEXT would take 20
// bytes, not 40.
static_assert(sizeof(DWORD) == 4 && sizeof(ALG_ID) == 4, "32-bit DWORD and ALG_ID");
static_assert(sizeof(HCRYPTPROV) == sizeof(void*), "pointer-sized handles");
static_assert(sizeof(CRYPT_ENCRYPT_MESSAGE_PARA) == 56, "encryption parameter record");
static_assert(sizeof(CRYPT_DECRYPT_MESSAGE_PARA) == 24, "decryption parameter record");
static_assert(sizeof(CERT_CONTEXT) == 40, "certificate context");
static_assert(sizeof(CRYPT_KEY_PROV_INFO) == 48, "key-provider information");
// The size alone misses a swap: exchanging dwKeySpec and cProvParam keeps 48 bytes but moves
// dwKeySpec to 24.
static_assert(offsetof(CRYPT_KEY_PROV_INFO, dwKeySpec) == 40, "key-provider information layout");

// Provider types.
#define PROV_RSA_AES 24
#define PROV_GOST_2001_DH 75
#define PROV_GOST_2012_256 80
#define PROV_GOST_2012_512 81

// Context flags.
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_SILENT 0x00000040u
// Four bits at once, so a test for this flag compares the masked value with the whole constant;
// the flags above are single bits.
#define CRYPT_VERIFYCONTEXT 0xF0000000u

// Enumeration flags of CryptGetProvParam.
#define CRYPT_FIRST 1u
#define CRYPT_NEXT 2u
// Combined with either value above, giving 0x11 or 0x12. CRYPT_DELETEKEYSET has the same value, so
// a flag has a meaning only together with the function it is passed to.
#define CRYPT_FQCN 0x10u

// Provider parameters.
#define PP_ENUMCONTAINERS 2
#define PP_NAME 4
#define PP_VERSION 5
#define PP_UI_PROMPT 21
#define PP_KEYEXCHANGE_PIN 32
#define PP_SIGNATURE_PIN 33
#define PP_UNIQUE_CONTAINER 36
#define PP_KEYSPEC 39
#define PP_HASHOID 94
#define PP_CIPHEROID 95
#define PP_SELECT_CONTAINER 110
#define PP_FQCN 111
#define PP_ENUMREADERS 114

// Key specs, key and hash parameters, blob types.
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2
#define KP_ALGID 7
#define KP_CERTIFICATE 26
#define KP_HASHOID 103
#define KP_SIGNATUREOID 105
#define HP_ALGID 1
#define HP_HASHVAL 2
#define HP_HASHSIZE 4
#define HP_OID 10
#define PUBLICKEYBLOB 6
#define CUR_BLOB_VERSION 2
#define GOST_BLOB_VERSION 0x20
#define GOST_PUBLICKEY_MAGIC 0x3147414Du
#define RSA_PUBLICKEY_MAGIC 0x31415352u

// Algorithm numbers.
#define CALG_GR3411 0x801E
#define CALG_GR3411_2012_256 0x8021
#define CALG_GR3411_2012_512 0x8022
#define CALG_SHA1 0x8004
#define CALG_SHA_256 0x800C
#define CALG_SHA_384 0x800D
#define CALG_SHA_512 0x800E
#define CALG_GR3410EL 0x2E23
#define CALG_GR3410_12_256 0x2E49
#define CALG_GR3410_12_512 0x2E3D
#define CALG_RSA_KEYX 0xA400

// Certificates and stores.
#define X509_ASN_ENCODING 0x00000001u
// The two encodings use different bits and can be joined, as in 0x00010001.
#define PKCS_7_ASN_ENCODING 0x00010000u
// This number travels in the LPCSTR parameter of CertOpenStore by a cast, so that parameter must
// not be read as text before its value is looked at.
#define CERT_STORE_PROV_SYSTEM_W 10
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_FIND_ANY 0
#define CERT_FIND_PUBLIC_KEY 0x00060000u
#define CERT_FIND_EXISTING 0x000D0000u

// Messages: the content-encryption algorithm of GOST 28147-89.
#define szOID_CP_GOST_28147 "1.2.643.2.2.21"

// Error codes the libraries set.
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_CANCELLED 1223u
#define NTE_BAD_UID 0x80090001u
#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_LEN 0x80090004u
#define NTE_BAD_DATA 0x80090005u
#define NTE_BAD_SIGNATURE 0x80090006u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_HASH_STATE 0x8009000Cu
#define NTE_NO_KEY 0x8009000Du
#define NTE_NO_MEMORY 0x8009000Eu
#define NTE_EXISTS 0x8009000Fu
#define NTE_PERM 0x80090010u
#define NTE_BAD_PUBLIC_KEY 0x80090015u
#define NTE_BAD_KEYSET 0x80090016u
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u
#define NTE_KEYSET_ENTRY_BAD 0x8009001Au
#define NTE_BAD_KEYSET_PARAM 0x8009001Fu
#define NTE_FAIL 0x80090020u
#define NTE_SILENT_CONTEXT 0x80090022u
#define NTE_NOT_SUPPORTED 0x80090029u
#define CRYPT_E_UNKNOWN_ALGO 0x80091002u
#define CRYPT_E_RECIPIENT_NOT_FOUND 0x8009100Bu
#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_EXISTS 0x80092005u
#define CRYPT_E_UNEXPECTED_MSG_TYPE 0x8009200Au
#define CRYPT_E_NO_DECRYPT_CERT 0x8009200Cu
#define CRYPT_E_ASN1_BADTAG 0x8009310Bu
#ifndef SCARD_W_WRONG_CHV
// PC/SC headers define this name too, and the guard keeps a definition that is already there.
#define SCARD_W_WRONG_CHV 0x8010006Bu
#endif
#ifndef SCARD_W_CANCELLED_BY_USER
#define SCARD_W_CANCELLED_BY_USER 0x8010006Eu
#endif

// The 31 entry points.
BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
// Calls that fill a buffer take its size in pdwDataLen and put the length of the data there; a
// null pbData asks for the length alone. The enumerations keep their position in the context
// between calls.
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey);
BOOL CryptDestroyKey(HCRYPTKEY hKey);
BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen);
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptDestroyHash(HCRYPTHASH hHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen);
BOOL CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                           LPCSTR szDescription, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// The value belongs to the calling thread and later calls may overwrite it, so read it right after
// the failure.
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                         PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                         BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob);
BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA pDecryptPara, const BYTE* pbEncryptedBlob,
                         DWORD cbEncryptedBlob, BYTE* pbDecrypted, DWORD* pcbDecrypted,
                         PCCERT_CONTEXT* ppXchgCert);
// The signed content may come in cToBeSigned pieces, with rgcbToBeSigned[i] the length of
// rgpbToBeSigned[i]; their order counts, since they are hashed as one content.
BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                         const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                         DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                                         DWORD rgcbToBeSigned[], PCCERT_CONTEXT* ppSignerCert);
BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                 const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded,
                                 DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert);
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                         DWORD dwFlags, const void* pvPara);
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext);
// For CERT_KEY_PROV_INFO_PROP_ID, pvData points to a CRYPT_KEY_PROV_INFO.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void* pvData);
// pPrevCertContext is released by the call, even when nothing more is found, so a search loop
// passes each result back and frees only one it stops at.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);

} // extern "C"
