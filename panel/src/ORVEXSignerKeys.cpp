// The key-management operations of the panel's core-library client: key stores, keys, signing and the
// core library's own dialogs.

#include "panel/src/ORVEXSigner.h"

#include "base/errors/BasicException.h"
#include "panel/src/CryptoTypes.h"
#include "panel/src/PanelDialogs.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/TextViews.h"

#include <limits>
#include <optional>
#include <stdexcept>

namespace control_panel
{
namespace
{

constexpr std::uint16_t USER_CANCELLED = 325;
constexpr char MESSAGE_TITLE[] = "ORVEX Darezu";
constexpr char USED_FILE_KEYSTORE[] = "USED_FILE_KEYSTORE";
constexpr char USED_MESSAGEPRO_KEYSTORE[] = "USED_MESSAGEPRO_KEYSTORE";
constexpr std::uint16_t PUBLIC_KEY_LINE = 32;

nlohmann::json fileFilter(const std::string& text, const std::string& pattern)
{
    return {{"text", text}, {"pattern", pattern}};
}

// Runs an operation the user started: a cancel passes silently, any other error is shown; nothing
// when it failed.
template <typename Operation>
auto reported(Operation&& operation) -> std::optional<decltype(operation())>
{
    // The operation must return a value, since std::optional<void> does not exist; hence the
    // "return true" in sign(). The result tells success by holding a value, even a null JSON one.
    // BasicException is caught first because the std::exception handler would show a cancel too.
    try {
        return operation();
    } catch (const BasicException& error) {
        if (error.code() != USER_CANCELLED)
            utils::showMessageBox(MESSAGE_TITLE, error.what(), 0, 0);
    } catch (const std::exception& error) {
        utils::showMessageBox(MESSAGE_TITLE, error.what(), 0, 0);
    }
    return std::nullopt;
}

// The first signature of a signing command's answer (an array for the group commands).
std::string signatureText(const nlohmann::json& answer)
{
    // An empty array throws in at(), so a missing signature is an error and not an empty text.
    const nlohmann::json& signature = answer.is_array() ? answer.at(0) : answer;
    return signature.get<std::string>();
}

} // namespace

nlohmann::json ORVEXSigner::openFileDialog(const std::string& title, const std::string& propertyKey,
                                           const nlohmann::json& filters, const std::string& format,
                                           bool fileMustExist)
{
    nlohmann::json allFilters = filters.is_array() ? filters : nlohmann::json::array();
    allFilters.push_back(fileFilter("All files", "*.*"));
    return transmit(json_api::GUI_SELECT_FILE, {{"title", title},
                                                {"filters", allFilters},
                                                {"fileMustExist", fileMustExist},
                                                {"propertyKey", propertyKey},
                                                {"addData", true},
                                                {"format", format}});
}

nlohmann::json ORVEXSigner::selectFolder(const std::string& title, const std::string& propertyKey,
                                         const std::string& rootFolder)
{
    return transmit(json_api::GUI_SELECT_FOLDER,
                    {{"title", title}, {"propertyKey", propertyKey}, {"rootFolder", rootFolder}});
}

void ORVEXSigner::saveFileDialog(const std::string& data, const std::string& pattern)
{
    const nlohmann::json filters = nlohmann::json::array(
        {fileFilter(panelText("QSCP-010001") + " (" + pattern + ")", pattern), fileFilter("All files", "*.*")});
    transmit(json_api::GUI_SAVE_FILE, {{"defaultName", ""},
                                       {"data", data},
                                       {"title", panelText("QSCP-010003")},
                                       {"overwritePrompt", true},
                                       {"saveMode", 0},
                                       {"filters", filters},
                                       {"format", "base64"}});
}

std::string ORVEXSigner::rawSign(const nlohmann::json& groupDataForSign)
{
    return signatureText(
        transmit(json_api::KEY_RAW_SIGN, {{"groupDataForSign", groupDataForSign}, {"format", "base64"}}));
}

std::string ORVEXSigner::pkcs7Sign(const nlohmann::json& dataForSign, bool attached, const std::string& certId)
{
    return signatureText(transmit(
        json_api::KEY_SIGN,
        {{"dataForSign", dataForSign}, {"attached", attached}, {"format", "base64"}, {"certId", certId}}));
}

void ORVEXSigner::sign(const nlohmann::json& cert, const nlohmann::json& key, int signFormat)
{
    // One reported() covers all steps, so the first failure ends the operation and nothing after
    // it runs: no save dialog opens for a signature that was not made.
    reported([&] {
        const nlohmann::json file =
            openFileDialog(panelText("QSCP-010002"), "", nlohmann::json::array(), "base64", true);
        // Without a choice the answer holds no "data", so the path is tested before at() below.
        // Returning true ends the operation without a message.
        if (file.value("path", std::string()).empty())
            return true;
        const nlohmann::json data = file.at("data");
        const std::string certId = cert.is_string() ? cert.get<std::string>() : "";
        // The key becomes the current one before the signing command, which then has no
        // certificate id to go by. It stays current afterwards.
        if (certId.empty())
            setKey(key);
        const std::string signature = signFormat == RAW_SIGN_FORMAT
                                          ? rawSign(nlohmann::json::array({data}))
                                          : pkcs7Sign(data, signFormat == ATTACHED_SIGN_FORMAT, certId);
        saveFileDialog(signature, "*.sig");
        return true;
    });
}

nlohmann::json ORVEXSigner::getStoreList(const std::string& cryptoType)
{
    // The lookup runs before any dialog, so an unlisted type throws without asking the user
    // anything.
    const int type = KEYSTORE_TYPE_BY_CRYPTO.at(cryptoType);
    if (isCryptoTypeUsingClientProperty(cryptoType)) {
        const bool file = isFileCryptoType(cryptoType);
        const nlohmann::json chosen =
            file ? openFileDialog("Select keystore", "", nlohmann::json::array({fileFilter("Keystore (*.dat)", "*.dat")}),
                                  "hex", true)
                 : selectFolder("Select keystore", "", "");
        // The file dialog answers with an object and the folder dialog with a plain string; both
        // give an empty path when the user chose nothing.
        const std::string path =
            chosen.is_object() ? chosen.value("path", std::string()) : chosen.get<std::string>();
        if (path.empty())
            return nlohmann::json::array();
        // Has to precede the list command, for which the core library reads the path from this
        // property. Sent directly and not through setProperties(), which hides failures: the list
        // could then show the stores of an earlier path. A chosen "/k/a.dat" goes out as [{"key":
        // "USED_FILE_KEYSTORE", "value": "/k/a.dat"}] for a file crypto type.
        transmit(json_api::PROPERTIES_SET,
                 {{"properties", nlohmann::json::array({{{"key", file ? USED_FILE_KEYSTORE : USED_MESSAGEPRO_KEYSTORE},
                                                          {"value", path}}})}});
    }
    const nlohmann::json stores = transmit(json_api::KEYSTORES_LIST, {{"type", type}});
    // The command is asked by numeric store type, so the records are still matched against the
    // crypto type's name here; a record without "cryptoType" is left out.
    nlohmann::json ofType = nlohmann::json::array();
    for (const auto& store : stores)
        if (store.is_object() && store.value("cryptoType", std::string()) == cryptoType)
            ofType.push_back(store);
    return ofType;
}

void ORVEXSigner::selectKeystore(const nlohmann::json& store)
{
    // The core library's store records carry the encrypted path as "encryptedPath".
    const auto encrypted = store.contains("encrypted") ? store.find("encrypted") : store.find("encryptedPath");
    // "encrypted" wins when a record has both names, and null is sent when it has neither; a
    // missing "id" or "type" throws before anything is sent.
    transmit(json_api::KEYSTORES_SET_CURRENT,
             {{"id", store.at("id")},
              {"type", store.at("type")},
              {"encrypted", encrypted != store.end() ? *encrypted : nlohmann::json()}});
}

nlohmann::json ORVEXSigner::getKeystoreInfo()
{
    return reported([&] { return transmit(json_api::KEYSTORE_INFO, nlohmann::json::object()); })
        .value_or(nlohmann::json());
}

void ORVEXSigner::changePin()
{
    // Tests that the command succeeded and not what it answered: a null answer still brings the
    // message, a cancel does not.
    if (reported([&] { return transmit(json_api::KEYSTORE_CHANGEPIN, nlohmann::json::object()); }))
        utils::showMessageBox(MESSAGE_TITLE, localization().message("QSCP-009105"), 0, 0);
}

void ORVEXSigner::changePassword()
{
    if (reported([&] { return transmit(json_api::KEY_CHANGE_PASSWORD, nlohmann::json::object()); }))
        utils::showMessageBox(MESSAGE_TITLE, localization().message("QSCP-010004"), 0, 0);
}

nlohmann::json ORVEXSigner::getCertificateList()
{
    nlohmann::json all = nlohmann::json::array();
    // 1 asks for the user's own certificates, which come first, and 0 for the others. An error in
    // the second request goes to the caller, and the first part is lost with it.
    for (const int certType : {1, 0})
        for (const auto& certificate : transmit(json_api::CERTIFICATES_LIST, {{"certType", certType}}))
            all.push_back(certificate);
    return all;
}

void ORVEXSigner::showCertificateInfo(const std::string& cert)
{
    reported([&] {
        return transmit(json_api::GUI_SHOW_CERTIFICATE_INFO, {{"x509", cert}, {"format", "base64"}});
    });
}

nlohmann::json ORVEXSigner::setKeyByCertificate(const nlohmann::json& params)
{
    return reported([&] { return transmit(json_api::CERTIFICATE_KEYSET, params); }).value_or(nlohmann::json());
}

nlohmann::json ORVEXSigner::getKeyList()
{
    return transmit(json_api::KEYS_LIST, nlohmann::json::object());
}

void ORVEXSigner::setKey(const nlohmann::json& params)
{
    // Errors go to the caller, and sign() depends on that: it must stop instead of signing with
    // the key that was current before.
    transmit(json_api::KEYS_SET_CURRENT, params);
}

std::string ORVEXSigner::getPublicKey()
{
    const nlohmann::json key = transmit(json_api::KEY_GETPUBLIC, nlohmann::json::object());
    // The key comes as plain text or as an object whose "modulus" is shown; an object without it
    // gives an empty text.
    const std::string text = key.is_string() ? key.get<std::string>() : key.value("modulus", std::string());
    // hexView() takes a 16-bit length: 65535 characters still fit, while 65536 would become 0 in
    // the cast.
    if (text.size() > std::numeric_limits<std::uint16_t>::max())
        throw std::length_error("public key");
    return hexView(text.c_str(), static_cast<std::uint16_t>(text.size()), PUBLIC_KEY_LINE);
}

bool ORVEXSigner::renameKey(const std::string& newAlias)
{
    // Success means that no error was raised; the answer itself is not looked at.
    return reported([&] { return transmit(json_api::KEY_SET_ALIAS, {{"newKeyAlias", newAlias}}); }).has_value();
}

void ORVEXSigner::deleteKey()
{
    // Not wrapped in reported(), so the caller has to handle errors, a cancel by the user
    // included.
    transmit(json_api::KEY_DEL, nlohmann::json::object());
}

} // namespace control_panel
