#pragma once

// Names of every JSON key that requests, answers, stored records and queued requests use.
namespace json_api
{

namespace command
{
inline constexpr char SESSION_ID[] = "sessionId";
inline constexpr char ID[] = "id";
inline constexpr char PARAMS[] = "params";
inline constexpr char REQUEST_ID[] = "requestId";
inline constexpr char TAB_ID[] = "tabId";
inline constexpr char ADDED_INFO[] = "addedInfo";
} // namespace command

namespace answer
{
inline constexpr char RESULT[] = "result";
inline constexpr char ERROR_INFO[] = "error";
inline constexpr char ADDED_INFO[] = "addedInfo";
inline constexpr char SESSION_ID[] = "sessionId";
inline constexpr char REQUEST_ID[] = "requestId";
inline constexpr char TAB_ID[] = "tabId";
inline constexpr char PART[] = "part";
inline constexpr char PART_NUMBER[] = "partNumber";
inline constexpr char PARTS_COUNT[] = "partsCount";
} // namespace answer

namespace answer::error
{
inline constexpr char CODE[] = "code";
inline constexpr char MESSAGE[] = "message";
inline constexpr char DATA[] = "data";
} // namespace answer::error

namespace plugin
{
inline constexpr char NAME[] = "name";
inline constexpr char VERSION[] = "version";
inline constexpr char TYPE[] = "type";
inline constexpr char OS_FAMILY[] = "osFamily";
inline constexpr char BIT[] = "bit";
inline constexpr char ID[] = "id";
} // namespace plugin

namespace osFamily
{
inline constexpr char WINDOWS[] = "windows";
inline constexpr char LINUX[] = "linux";
inline constexpr char MACOSX[] = "macosx";
inline constexpr char MACOSX_ARM[] = "macosx-arm";
} // namespace osFamily

namespace version
{
inline constexpr char MAJOR[] = "major";
inline constexpr char MINOR[] = "minor";
inline constexpr char PATCH[] = "patch";
inline constexpr char BUILD[] = "build";
} // namespace version

namespace crash
{
inline constexpr char CRASH_COUNT[] = "crashCount";
inline constexpr char LAST_CRASH_DATE[] = "lastCrashDate";
} // namespace crash

namespace session
{
inline constexpr char ROOT[] = "root";
inline constexpr char HOST[] = "host";
inline constexpr char IS_PELMO[] = "isPelmo";
inline constexpr char CFC_SESSION_ID[] = "cfcSessionId";
inline constexpr char PASSWORD_POLICY[] = "passwordPolicy";
} // namespace session

namespace password_policy
{
inline constexpr char MIN_LENGTH[] = "minLength";
inline constexpr char MAX_LENGTH[] = "maxLength";
inline constexpr char REGEX[] = "regex";
inline constexpr char UPPER_CASE[] = "upperCase";
inline constexpr char LOWER_CASE[] = "lowerCase";
inline constexpr char DIGIT[] = "digit";
inline constexpr char SPECIAL[] = "special";
inline constexpr char DUPLICATED_SYMBOLS[] = "duplicatedSymbols";
inline constexpr char PREDEFINED_SEQUENCES[] = "predefinedSequences";
inline constexpr char DUPLICATED_COMBINATIONS[] = "duplicatedCombinations";
inline constexpr char PREDEFINED_SEQUENCES_SEQUENCES[] = "sequences";
inline constexpr char PREDEFINED_SEQUENCES_SUBSTR_LENGTH[] = "substrLength";
} // namespace password_policy

namespace crypto
{
inline constexpr char DEVICE_ID[] = "deviceId";
inline constexpr char PIN_CODE[] = "pinCode";
inline constexpr char NEW_PIN[] = "newPin";
inline constexpr char ADMIN_PIN[] = "adminPin";
inline constexpr char ENCRYPTED_PATH[] = "encryptedPath";
inline constexpr char CREATE_NEW_STORE[] = "createNewStore";
inline constexpr char PASSWORD[] = "password";
inline constexpr char NEW_KEY_PASSWORD[] = "newKeyPassword";
inline constexpr char NEW_KEY_ALIAS[] = "newKeyAlias";
inline constexpr char DATA_FOR_SIGN[] = "dataForSign";
inline constexpr char DATA_FOR_XML_SIGN[] = "dataForXmlSign";
inline constexpr char SIGNED_XML[] = "signedXml";
inline constexpr char GROUP_DATA_FOR_SIGN[] = "groupDataForSign";
inline constexpr char RSA_HASH_ALGORITHMS[] = "rsaHashAlgorithms";
inline constexpr char PACK[] = "pack";
inline constexpr char COUNT_BYTES[] = "countBytes";
inline constexpr char CRYPTO_TYPES_FILTER[] = "filter";
inline constexpr char KEY_STORE_INFO[] = "keyStoreInfo";
inline constexpr char KEY_STORE[] = "keystore";
inline constexpr char KEY_INFO[] = "keyInfo";
inline constexpr char DIGEST[] = "digest";
inline constexpr char X509_LIST[] = "x509List";
inline constexpr char ENCRYPT_ALGORITHM_OID[] = "encryptAlgorithmOid";
inline constexpr char DATA_FOR_ENCRYPT[] = "dataForEncrypt";
inline constexpr char DATA_FOR_DECRYPT[] = "dataForDecrypt";
inline constexpr char ALGORITHM_OID[] = "algorithmOid";
inline constexpr char CRYPTO_TYPE[] = "cryptoType";
inline constexpr char CRYPTO_NAME[] = "cryptoName";
inline constexpr char CMS_SIGN[] = "cmsSign";
inline constexpr char PUBLIC_KEY[] = "publicKey";
inline constexpr char GOST3410_PARAMS_OID[] = "gost3410ParamsOid";
inline constexpr char PARAM_SET[] = "paramSet";
inline constexpr char CERTIFICATES[] = "certificates";
inline constexpr char CERTIFICATE_PROPERTIES[] = "certificateProperties";
inline constexpr char CHALLENGE[] = "challenge";
inline constexpr char CERTIFICATE_CHAIN[] = "certificateChain";
inline constexpr char TRUSTED_CERTIFICATES[] = "trustedCertificates";
inline constexpr char CRLS[] = "crls";
} // namespace crypto

namespace key_store_info
{
inline constexpr char TYPE[] = "type";
inline constexpr char ID[] = "id";
inline constexpr char CHIP_TYPE[] = "chipType";
inline constexpr char IS_TRUST_SIGN_SUPPORTED[] = "isTrustSignSupported";
inline constexpr char IS_USER_PIN_LOCKED[] = "isUserPinLocked";
inline constexpr char IS_ADMIN_PIN_LOCKED[] = "isAdminPinLocked";
inline constexpr char IS_USER_PIN_DEFAULT[] = "isUserPinDefault";
inline constexpr char SHORT_NAME[] = "shortName";
inline constexpr char LOGIN_REQUIRED[] = "loginRequired";
} // namespace key_store_info

namespace key_info
{
inline constexpr char KEY_ALIAS[] = "keyAlias";
inline constexpr char SYSTEM_ID[] = "systemId";
inline constexpr char EXT_KEY_ID[] = "externalKeyId";
inline constexpr char SIGN_ALG_OID[] = "signAlgorithmOid";
inline constexpr char OID[] = "oid";
inline constexpr char DIGEST_ALG_OID[] = "digestAlgorithmOid";
inline constexpr char SIGN_ALG_NAME[] = "algName";
inline constexpr char OID_NAME[] = "oidName";
inline constexpr char DIGEST_ALG_NAME[] = "digestAlgorithmName";
inline constexpr char HAS_PASSWORD[] = "hasPassword";
inline constexpr char SIZE[] = "size";
} // namespace key_info

namespace crypto_type_info
{
inline constexpr char FULL_NAME[] = "fullName";
inline constexpr char SHORT_NAME[] = "shortName";
inline constexpr char KEY_STORE_PROTOCOL[] = "keystoreProtocol";
inline constexpr char CHIP_TYPE[] = "chipType";
inline constexpr char KEY_STORE_TYPES[] = "keystoreTypes";
} // namespace crypto_type_info

namespace rsa_public_key
{
inline constexpr char MODULUS[] = "modulus";
inline constexpr char EXPONENT[] = "exponent";
} // namespace rsa_public_key

namespace rnd_gen
{
inline constexpr char CODE[] = "code";
inline constexpr char REQUESTED_CHAR[] = "requestedChar";
inline constexpr char CURRENT_CHAR_NUM[] = "currentCharNum";
} // namespace rnd_gen

namespace cms
{
inline constexpr char OID[] = "oid";
inline constexpr char TAG[] = "tag";
inline constexpr char VALUE[] = "value";
inline constexpr char FONT_SIZE[] = "fontSize";
inline constexpr char ATTRIBUTES[] = "attributes";
inline constexpr char SIGNED_ATTRIBUTES[] = "signedAttributes";
inline constexpr char ADD_SIGNING_TIME[] = "addSigningTime";
inline constexpr char ADD_SIGNING_CERT_V2[] = "addSigningCertificateV2";
inline constexpr char ADD_CONTENT_ID[] = "addContentIdentifier";
inline constexpr char CMS_SIGN[] = "cmsSign";
inline constexpr char CONTENT[] = "dataForSign";
inline constexpr char COMPUTE_DIGEST[] = "computeDigest";
inline constexpr char ADD_USER_CERTIFICATE[] = "addUserCertificate";
inline constexpr char CMS_REFERENCES[] = "cmsReferences";
inline constexpr char ATTACHED[] = "attached";
inline constexpr char SIGNED_CONTENT[] = "content";
inline constexpr char SIGNER_INFOS[] = "signerInfos";
inline constexpr char SERIAL_NUMBER[] = "serialNumber";
inline constexpr char SIGN_ALG_NAME[] = "signAlgorithmName";
inline constexpr char DIGEST_ALG_NAME[] = "digestAlgorithmName";
inline constexpr char DIGEST_ALG_OID[] = "digestAlgorithmOid";
inline constexpr char SIGNATURE[] = "signature";
inline constexpr char RSA_HASH_ALGORITHM[] = "rsaHashAlgorithm";
} // namespace cms

namespace cert_info
{
inline constexpr char SUBJECT_NAME[] = "subjectName";
inline constexpr char CERT_ID[] = "certId";
inline constexpr char CERT_TYPE[] = "certType";
inline constexpr char X509[] = "x509";
inline constexpr char KEY_STORE_TYPE[] = "keyStoreType";
inline constexpr char KEY_STORE_ID[] = "keyStoreId";
inline constexpr char SUBJECT_DN[] = "subjectDN";
inline constexpr char COUNTRY[] = "country";
inline constexpr char STATE_OR_PROVINCE[] = "stateOrProvince";
inline constexpr char LOCALITY[] = "locality";
inline constexpr char ORGANIZATION[] = "organization";
inline constexpr char ORGANIZATIONAL_UNIT[] = "organizationalUnit";
inline constexpr char TITLE[] = "title";
inline constexpr char COMMON_NAME[] = "commonName";
inline constexpr char EMAIL_ADDRESS[] = "emailAddress";
inline constexpr char SERIAL_NUMBER[] = "serialNumber";
inline constexpr char PSEUDONYM[] = "pseudonym";
inline constexpr char POSTAL_ADDRESS[] = "postalAddress";
inline constexpr char UNSTRUCTED_NAME[] = "unstructedName";
inline constexpr char SURNAME[] = "surname";
inline constexpr char GIVEN_NAME[] = "givenName";
inline constexpr char STREET_ADDRESS[] = "streetAddress";
inline constexpr char INN[] = "inn";
inline constexpr char RNS_FSS[] = "rnsFss";
inline constexpr char KP_FSS[] = "kpFss";
inline constexpr char OGRN[] = "ogrn";
inline constexpr char SNILS[] = "snils";
inline constexpr char OGRN_IP[] = "ogrnIp";
} // namespace cert_info

namespace cert_property
{
inline constexpr char VERSION[] = "version";
inline constexpr char SUBJECT_NAME[] = "subject";
inline constexpr char ISSUER_NAME[] = "issuer";
inline constexpr char NOT_BEFORE[] = "notBefore";
inline constexpr char NOT_AFTER[] = "notAfter";
inline constexpr char SERIAL_NUMBER[] = "serialNumber";
inline constexpr char SIGN_ALG_NAME[] = "algName";
inline constexpr char SIGN_ALG_OID[] = "algOid";
inline constexpr char ALG_PARAMS_NAME[] = "paramsName";
inline constexpr char ALG_PARAMS_OID[] = "paramsOid";
inline constexpr char THUMBPRINT[] = "thumbprint";
} // namespace cert_property

namespace cert_request_info
{
inline constexpr char CERTIFICATE_REQUEST[] = "certificateRequest";
inline constexpr char CERTIFICATE_REQUEST_INFO[] = "certificateRequestInfo";
inline constexpr char CERTIFICATE_REQUEST_PARAMS[] = "certificateRequestParams";
inline constexpr char EXTENSIONS[] = "extensions";
inline constexpr char CRITICAL[] = "critical";
inline constexpr char KEY_USAGE[] = "keyUsage";
inline constexpr char DIGITAL_SIGNATURE[] = "digitalSignature";
inline constexpr char NON_REPUDIATION[] = "nonRepudiation";
inline constexpr char KEY_ENCIPHERMENT[] = "keyEncipherment";
inline constexpr char DATA_ENCIPHERMENT[] = "dataEncipherment";
inline constexpr char KEY_AGREEMENT[] = "keyAgreement";
inline constexpr char KEY_CERT_SIGN[] = "keyCertSign";
inline constexpr char CRL_SIGN[] = "cRLSign";
inline constexpr char ENCIPHER_ONLY[] = "encipherOnly";
inline constexpr char DECIPHER_ONLY[] = "decipherOnly";
inline constexpr char ENCODE_TYPE_DER[] = "encodeTypeDer";
inline constexpr char CERTIFICATE_POLICY[] = "certificatePolicy";
inline constexpr char INCLUDE_SUBJ_SIGN_TOOL[] = "includeSubjSignTool";
inline constexpr char OIDS[] = "oids";
inline constexpr char OID[] = "oid";
inline constexpr char BASIC_CONSTRAINTS[] = "basicConstraints";
inline constexpr char IS_CA[] = "isCa";
inline constexpr char EXTENDED_KEY_USAGE[] = "extendedKeyUsage";
inline constexpr char CUSTOM_EXTENSIONS[] = "customExtensions";
inline constexpr char VALUE[] = "value";
} // namespace cert_request_info

namespace file
{
inline constexpr char NAME[] = "name";
inline constexpr char SIZE[] = "size";
inline constexpr char DATA[] = "data";
inline constexpr char SIGN[] = "sign";
inline constexpr char ARCHIVE[] = "archive";
} // namespace file

namespace binary
{
inline constexpr char FORMAT[] = "format";
inline constexpr char HEX[] = "hex";
inline constexpr char BASE64[] = "base64";
inline constexpr char BASE64_URL_SAFE[] = "base64UrlSafe";
} // namespace binary

namespace digest
{
inline constexpr char DATA[] = "data";
} // namespace digest

namespace gui
{
inline constexpr char PATH[] = "path";
inline constexpr char ENCRYPTED[] = "encrypted";
inline constexpr char FILTER_TEXT[] = "text";
inline constexpr char FILTER_PATTERN[] = "pattern";
inline constexpr char FILE_MUST_EXIST[] = "fileMustExist";
inline constexpr char TITLE[] = "title";
inline constexpr char FILTERS[] = "filters";
inline constexpr char ADD_DATA[] = "addData";
inline constexpr char DIALOG_TYPE[] = "dialogType";
inline constexpr char CHOOSE_FILES[] = "chooseFiles";
inline constexpr char CHOOSE_DIRECTORIES[] = "chooseDirectories";
inline constexpr char MULTIPLE_SELECTION[] = "multipleSelection";
inline constexpr char ROOT_FOLDER[] = "rootFolder";
inline constexpr char DEFAULT_NAME[] = "defaultName";
inline constexpr char DATA[] = "data";
inline constexpr char SAVE_MODE[] = "saveMode";
inline constexpr char OVERWRITE_PROMPT[] = "overwritePrompt";
} // namespace gui

namespace pelmo
{
inline constexpr char PROPERTY_KEY[] = "propertyKey";
inline constexpr char PROPERTY_VALUE[] = "propertyValue";
inline constexpr char PROPERTIES_KEYS[] = "propertiesKeys";
inline constexpr char ZIP_ARCHIVE[] = "zipArchive";
inline constexpr char ENTRIES[] = "entries";
inline constexpr char MAX_TOTAL_SIZE[] = "maxTotalSize";
inline constexpr char WITH_FOLDERS[] = "withFolders";
} // namespace pelmo

namespace property
{
inline constexpr char KEY[] = "key";
inline constexpr char VALUE[] = "value";
inline constexpr char PROPERTIES[] = "properties";
inline constexpr char KEYS[] = "keys";
} // namespace property

namespace detector
{
inline constexpr char COMMAND_IDS[] = "commandIds";
inline constexpr char EXT_COMMANDS[] = "1";
inline constexpr char PROTOCOL_VERSION[] = "2";
inline constexpr char PROTOCOL_1_1[] = "1.1";
inline constexpr char ERRORSTRING[] = "ERROR";
inline constexpr char COMPNAME[] = "compName";
inline constexpr char USERNAME[] = "userName";
inline constexpr char LOCAL_IP[] = "localIp";
inline constexpr char MAC_ADRESSES[] = "macs";
inline constexpr char OS_TYPE[] = "type";
inline constexpr char OS_VERSION[] = "version";
inline constexpr char OS_BITNESS[] = "bitness";
inline constexpr char IS_ADMIN[] = "isAdmin";
inline constexpr char DFP[] = "DFP";
inline constexpr char OPEN_DFP[] = "oDFP";
} // namespace detector

namespace ngx_vaviravozor
{
inline constexpr char DATA[] = "data";
inline constexpr char ORIGIN[] = "origin";
inline constexpr char PORT[] = "port";
inline constexpr char URI[] = "uri";
} // namespace ngx_vaviravozor

} // namespace json_api
