#pragma once

#include "api/commands/AbstractCommand.h"
#include "api/properties/ClientProperties.h"
#include "crypto/gost/Endian.h"
#include "dialogs/auth/DialogTypes.h"
#include "provider/types/KeyStoreType.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class ICryptoProvider;
struct CertificatesInfo;
struct DataForSign;
class PinRequired;
class PasswordRequired;

// The command object of every id served through the session's crypto provider. Commands of all sessions
// run one at a time, dialogs included; a missing PIN or key password opens its dialog and the whole
// command runs again (in legacy mode it is answered instead); every failure ends as an error answer.
class CryptoProviderCommand : public AbstractCommand
{
  public:
    // The provider may be empty: such a command answers 300 "context not initialized".
    CryptoProviderCommand(json_api::CommandId id, nlohmann::json params,
                          std::shared_ptr<ICryptoProvider> provider, const ClientProperties& properties,
                          bool endian, bool legacyMode);
    ~CryptoProviderCommand() override;

    // Never throws.
    void execute() override;

    // The session's internet-banking flag as a byte order: 1 when set.
    Endian endian() const;

    // Always false. Outside legacy mode, for the ids that act on the current key store (and, when signing,
    // for the signing ids), asks the provider for the store so that a missing selection or a failing
    // device surfaces here, from the caller.
    bool isKeyAccessRequired(const std::vector<std::uint8_t>& data, bool signing);

    // Answers that the device is not present (301 naming the serial, 355 without one).
    void setDeviceNotFoundError(std::string_view serial);

    // Actions for the PIN and password dialogs, bound to this command's provider.
    login::Callable checkLoginPinCallback();
    login::Callable checkLoginPasswordCallback();
    // With login, the current PIN is given to the store before the new one is set.
    change::Callable checkChangePinCallback(bool login);
    change::Callable checkChangePasswordCallback();

  private:
    void processCommand(bool& done, std::thread& worker);
    // Runs the case of the id; an id without one raises UnknownCommand.
    void dispatch();
    void pinRequired(const PinRequired& request, bool& done, std::thread& worker);
    void passwordRequired(const PasswordRequired& request, bool& done, std::thread& worker);

    // Selects the key store the params name ("id", else "deviceId"; "type"; "createNewStore"). A device
    // that is not present leaves its answer in the command instead: callers check error() afterwards.
    void selectKeystore();
    // The provider's id of a store the page named by kind and id.
    std::string providerStoreId(KeyStoreType type, const std::string& id) const;

    // Cases of the key-store commands.
    void keyStoreIds();
    void keyStoreSelect();
    void keyStoreChipType();
    void keyStoreNoLogin();
    void keyStoreLogin();
    void keyStoreChangePin();
    void keyStoreForget();
    void keyStoreInfo();
    void keyStoreSetCurrent();
    void keyStoresList();
    void cspReadersList();
    void pcscReadersList();

    // Cases of the key commands.
    void keysList();
    void keySetCurrentByExternalId();
    void keySetCurrent();
    void keyPasswordKnown();
    void keyLogin();
    void keyPublic();
    void keyForget();
    void keyInfo();
    void keyCreate();
    void keySetExternalId();
    void keyChangePassword();
    void keySetAlias();
    void keyDelete();

    // Cases of the signing commands.
    void keyRawSign();
    void rawSignHex();
    void trustSignSupported();
    void keySign();
    void groupSignWithConfirmation();
    // Signs the items with the key of params "certId", else with the CSP key of params "x509", else with
    // the current key, and answers their CMS in format: the whole array, or its first element.
    void sign(const std::vector<DataForSign>& items, const std::string& format, bool wholeArray);

    // Cases of the request, verification and parsing commands.
    void createPkcs10();
    void signPkcs10();
    void verifyPkcs10();
    void parsePkcs10();
    void verifySignature();
    void parseCms();
    void xmlSign();
    void verifyXmlSignature();

    // Cases of the digest, random and crypto-type commands.
    void digestInit();
    void digestUpdate();
    void digestFinal();
    void digestGet();
    void randomGet();
    void cryptoTypesList();
    void currentState();
    void cryptoTypeVersion();
    void cryptoTypeInfo();

    // Cases of the device-specific commands.
    void ccomPse();
    void setVizorelFontSize();
    void macTokenConfirm();
    void tovraCaImport();
    void tovraCaFind();
    void createCryptoProContainer();

    // Cases of the certificate commands.
    void certificateImport();
    void certificateDelete();
    void certificatesList();
    void certificateParse();
    void certificateKeySet();
    void certificateVerify();
    void certificateInstallToSystemStore();
    void certificateCreateSelfSigned();

    // Cases of the certificate-addressed commands.
    void x509List();
    void x509Sign();
    void x509Encrypt();
    void x509Decrypt();
    void x509Authenticate();
    // Every store of the kinds that hold keys with certificates, each with its user certificates; with a
    // filter only the stores of that crypto type. A store that fails, or whose PIN dialog is cancelled, is
    // left out; the walk itself never fails and leaves the last store visited selected.
    std::vector<CertificatesInfo> certificatesInfoList(const std::string& filter);
    // Selects the store of params "keyStoreType" and "keyStoreId" (a "certId" member must be present). A
    // device that is not present leaves its answer in the command instead: callers check error().
    void selectCertStore();

    std::shared_ptr<ICryptoProvider> provider_;
    ClientProperties properties_;
    bool endian_;

    static std::mutex m_cryptoProviderMutex;
};
