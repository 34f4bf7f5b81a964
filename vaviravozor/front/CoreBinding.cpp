#include "vaviravozor/front/CoreBinding.h"

#include "base/archive/ZipLocalization.h"
#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "base/l10n/BaseTexts.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/system/SignalStack.h"
#include "base/text/Encoding.h"
#include "base/text/LocalInfo.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/cms/CmsErrors.h"
#include "pki/x509/X509Errors.h"
#include "dialogs/toolkit/remote/HostProcess.h"
#include "dialogs/toolkit/remote/RemoteToolkit.h"
#include "vaviravozor/crash/CrashHandler.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/Wait.h"
#include "vaviravozor/update/Layout.h"
#include "vaviravozor/update/OldFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace orvex_signer
{

std::shared_ptr<DynamicLibrary> m_orvexSigner;

namespace
{

// Overlapping first requests of one worker must not load the library twice.
std::mutex& loadMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The queue folder the core library shows its card waits in; empty: none (not the request process).
// Guarded by loadMutex().
std::string& cardWaitFolder()
{
    static std::string folder;
    return folder;
}

// The call the core library makes between the items of a long request; none: not the request process.
// Guarded by loadMutex().
std::pair<void (*)(void*), void*>& betweenItems()
{
    static std::pair<void (*)(void*), void*> call{nullptr, nullptr};
    return call;
}

void tellBetweenItems(const DynamicLibrary& library)
{
    using ServeBetweenItems = void (*)(void (*)(void*), void*);
    try {
        reinterpret_cast<ServeBetweenItems>(library.getFunction("QS_serveBetweenItems"))(
            betweenItems().first, betweenItems().second);
    } catch (const std::runtime_error&) {
    }
}

// The core library's own call for it (a stand-in core without it shows nothing).
void tellCardWaitFolder(const DynamicLibrary& library, const std::string& folder)
{
    using ShowCardWaits = void (*)(const char*);
    try {
        reinterpret_cast<ShowCardWaits>(library.getFunction("QS_showCardWaits"))(folder.c_str());
    } catch (const std::runtime_error&) {
    }
}

// The sweep of an update's leftovers that a load of the core starts beside the requests. It may wait
// for a file for many seconds: a later load stops it and starts its own, and the process's exit stops
// it and waits for it before the statics it reads (the installation's paths, the catalogues its errors
// take their texts from) are destroyed. Those are made before the sweep object, so they go after it.
class OldFileSweep
{
  public:
    OldFileSweep()
    {
        try {
            (void)update::Layout::current();
            (void)qs::localization();
            (void)localization();
        } catch (...) {
        }
    }
    ~OldFileSweep() { stop(); }
    OldFileSweep(const OldFileSweep&) = delete;
    OldFileSweep& operator=(const OldFileSweep&) = delete;

    // Under loadMutex().
    void start(const std::string& folder)
    {
        stop();
        stop_ = std::stop_source();
        thread_ = std::thread(withSignalStack([folder, stop = stop_.get_token()] {
            waitRemoveOldFile(folder, std::chrono::seconds(20), stop);
        }));
    }

  private:
    void stop()
    {
        stop_.request_stop();
        if (thread_.joinable())
            thread_.join();
    }

    std::stop_source stop_;
    std::thread thread_;
};

OldFileSweep& oldFileSweep()
{
    static OldFileSweep sweep;
    return sweep;
}

} // namespace

void showCardWaitsIn(const std::string& queueFolder)
{
    std::lock_guard lock(loadMutex());
    cardWaitFolder() = queueFolder;
    if (m_orvexSigner)
        tellCardWaitFolder(*m_orvexSigner, queueFolder);
}

void release()
{
    std::lock_guard lock(loadMutex());
    m_orvexSigner.reset();
}

void serveBetweenItems(void (*call)(void*), void* context)
{
    std::lock_guard lock(loadMutex());
    betweenItems() = {call, context};
    if (m_orvexSigner)
        tellBetweenItems(*m_orvexSigner);
}

std::shared_ptr<DynamicLibrary> get()
{
    std::lock_guard lock(loadMutex());
    if (m_orvexSigner)
        return m_orvexSigner;
    try {
        m_orvexSigner = std::make_shared<DynamicLibrary>(host::coreLibraryPath());
    } catch (const LoadLibraryError&) {
        throw BasicException(106, localization().message("QS-010012"), "");
    }
    if (!cardWaitFolder().empty())
        tellCardWaitFolder(*m_orvexSigner, cardWaitFolder());
    if (betweenItems().first != nullptr)
        tellBetweenItems(*m_orvexSigner);
    oldFileSweep().start(host::folderPath());
    return m_orvexSigner;
}

} // namespace orvex_signer

void setLanguageOfCatalogues(Language language)
{
    qs::localization().setLanguage(language);
    zip::localization().setLanguage(language);
    asn1::localization().setLanguage(language);
    x509::localization().setLanguage(language);
    pkcs::localization().setLanguage(language);
    orvex_signer::localization().setLanguage(language);
}

Language resetLanguage()
{
    const Language language = orvex_signer::language();
    setLanguageOfCatalogues(language);
    return language;
}

void waitRemoveOldFile(const std::string& folder, std::chrono::seconds wait, const std::stop_token& stop)
{
    try {
        update::sweepOldFiles(update::Layout::current(), folder, wait, stop);
    } catch (...) {
    }
}

namespace utils
{

std::function<void()> alertCallback(const std::string& title, const std::string& text)
{
    auto alert = std::make_shared<const crash::DetachedStart>(
        toolkit::remote::installedHostPath(),
        std::vector<std::string>{toolkit::remote::HOST_ALERT_OPTION, encoding::cp1251_to_utf8(title),
                                 encoding::cp1251_to_utf8(text)},
        toolkit::remote::hostEnvironment());
    return crash::alertNotice(host::makeHostPath("logs/error.log"), title, text, std::move(alert));
}

std::function<void()> crashNotice()
{
    return alertCallback("ORVEXSigner", orvex_signer::localization().message("QS-011001"));
}

void showMessageBox(const std::string& title, const std::string& text, int, int)
{
    try {
        alertCallback(title, text)();
    } catch (...) {
    }
}

} // namespace utils

void to_json(nlohmann::json& target, const JsonAnswer& answer)
{
    if (!answer.addedInfo.empty())
        target["result"] = nlohmann::json{{"result", answer.result}, {"addedInfo", answer.addedInfo}};
    else
        target["result"] = answer.result;
    if (answer.error.code() != 0)
        to_json(target["error"], answer.error);
}

void to_json(nlohmann::json& target, const BasicException& error)
{
    target = nlohmann::json{
        {"code", error.code()}, {"message", encoding::cp1251_to_utf8(error.what())}, {"data", error.data()}};
}
