#pragma once

#include "base/json/CommandId.h"

#include <string>
#include <unordered_map>

// REST paths of the JSON protocol, each after the version prefix.
namespace rest_api
{

namespace versions
{
inline constexpr char V1[] = "/v1";
} // namespace versions

namespace sessions
{
inline constexpr char OPEN[] = "/session/open";
inline constexpr char CLOSE[] = "/session/close";
inline constexpr char PING[] = "/session/ping";
inline constexpr char MC_OPEN[] = "/multiclient/session/open";
inline constexpr char SET_PELMO_MODE[] = "/session/mode/pelmo";
} // namespace sessions

namespace certificates
{
inline constexpr char LIST[] = "/certificates/list";
} // namespace certificates

namespace certificate
{
inline constexpr char IMPORT[] = "/certificate/import";
inline constexpr char DEL[] = "/certificate/delete";
inline constexpr char KEYSET[] = "/certificate/key/set";
inline constexpr char PARSE_CERTIFICATE[] = "/certificate/parse";
inline constexpr char VERIFY_CERTIFICATE[] = "/certificate/verify";
inline constexpr char INSTALL_CERTIFICATE_TO_SYSTEM_STORE[] = "/certificate/installToSystemStore";
inline constexpr char CREATE_SELF_SIGNED_CERTIFICATE[] = "/certificate/createSelfSigned";
} // namespace certificate

namespace x509
{
inline constexpr char LIST[] = "/x509/list";
inline constexpr char AUTHENTICATE[] = "/x509/authenticate";
inline constexpr char SIGN[] = "/x509/sign";
inline constexpr char ENCRYPT[] = "/x509/encrypt";
inline constexpr char DECRYPT[] = "/x509/decrypt";
} // namespace x509

namespace keystores
{
inline constexpr char LIST[] = "/keystores/list";
inline constexpr char SET_CURRENT[] = "/keystores/current/set";
} // namespace keystores

namespace keystore
{
inline constexpr char INFO[] = "/keystore/info";
inline constexpr char LOGIN[] = "/keystore/login";
inline constexpr char CHANGEPIN[] = "/keystore/pin/change";
inline constexpr char FORGET[] = "/keystore/forget";
} // namespace keystore

namespace keys
{
inline constexpr char SET_CURRENT[] = "/keys/current/set";
inline constexpr char CREATE[] = "/keys/create";
inline constexpr char LIST[] = "/keys/list";
} // namespace keys

namespace key
{
inline constexpr char INFO[] = "/key/info";
inline constexpr char LOGIN[] = "/key/login";
inline constexpr char SIGN[] = "/key/sign";
inline constexpr char RAW_SIGN[] = "/key/rawSign";
inline constexpr char GROUP_SIGN[] = "/key/groupsign";
inline constexpr char FORGET[] = "/key/forget";
inline constexpr char GETPUBLIC[] = "/key/public/get";
inline constexpr char SETEXTERNALID[] = "/key/externalid/set";
inline constexpr char CHANGE_PASSWORD[] = "/key/password/change";
inline constexpr char SET_ALIAS[] = "/key/alias/set";
inline constexpr char DEL[] = "/key/delete";
inline constexpr char CREATE_PKCS10[] = "/key/pkcs10/create";
inline constexpr char SIGN_PKCS10[] = "/key/pkcs10/sign";
inline constexpr char XML_SIGN[] = "/key/xmlSign";
} // namespace key

namespace sign
{
inline constexpr char VERIFY[] = "/sign/verify";
inline constexpr char PARSE[] = "/pkcs7/parse";
} // namespace sign

namespace pkcs10
{
inline constexpr char VERIFY_SIGN[] = "/pkcs10/verify";
inline constexpr char PARSE[] = "/pkcs10/parse";
} // namespace pkcs10

namespace cryptotypes
{
inline constexpr char LIST[] = "/cryptotypes/list";
} // namespace cryptotypes

namespace cryptotype
{
inline constexpr char VERSION[] = "/cryptotype/version";
inline constexpr char INFO[] = "/cryptotype/info";
} // namespace cryptotype

inline constexpr char PLUGININFO[] = "/info";
inline constexpr char UPDATE[] = "/update";
inline constexpr char ENVIRONMENT[] = "/environment";
inline constexpr char SET_VIZOREL_FONTSIZE[] = "/vizorel/fontsize";
inline constexpr char KVDOC_CREATE_CONTAINER[] = "/kv_doc/crypto_pro_container/create";
inline constexpr char CCOM_PSE[] = "/ccom/pse";

namespace crash
{
inline constexpr char INFO[] = "/crash/info";
} // namespace crash

namespace mactoken
{
inline constexpr char CONFIRM[] = "/mactoken/confirm";
} // namespace mactoken

namespace properties
{
inline constexpr char GET[] = "/properties/get";
inline constexpr char SET[] = "/properties/set";
} // namespace properties

namespace files
{
inline constexpr char SAVE[] = "/files/save";
inline constexpr char READ[] = "/files/read";
inline constexpr char FIND[] = "/files/find";
inline constexpr char DEL[] = "/files/delete";
inline constexpr char PROPERTIES[] = "/files/properties/get";
} // namespace files

namespace gui
{
inline constexpr char SELECT_FILE[] = "/gui/select_file";
inline constexpr char SAVE_FILE[] = "/gui/save_file";
inline constexpr char SELECT_FOLDER[] = "/gui/select_folder";
inline constexpr char SHOW_CERTIFICATE_INFO[] = "/gui/show_certificate_info";
} // namespace gui

namespace digest
{
inline constexpr char GET[] = "/digest";
inline constexpr char INIT[] = "/digest/init";
inline constexpr char UPDATE[] = "/digest/update";
inline constexpr char FINAL[] = "/digest/final";
} // namespace digest

namespace xml
{
inline constexpr char VERIFY[] = "/xml/verifySign";
} // namespace xml

namespace random
{
inline constexpr char GET[] = "/random/get";
} // namespace random

namespace csp
{
inline constexpr char READERS_LIST[] = "/csp/readers/list";
} // namespace csp

namespace tovra
{
inline constexpr char CA_IMPORT[] = "/tovra/ca/import";
inline constexpr char CA_FIND[] = "/tovra/ca/find";
} // namespace tovra
} // namespace rest_api

// Path after "/v1" -> command number; exact byte comparison (no case folding, no trailing-slash or query
// handling). Built during static initialisation and constant afterwards: not for use from other static
// initialisers.
extern const std::unordered_map<std::string, json_api::CommandId> REST_API_TABLE;
