#pragma once

#include "provider/facade/ICryptoProvider.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fake
{

// One call the fake received: the operation's name, its arguments as text (wide texts in UTF-8, key
// records by alias, byte strings and items to sign in upper-case hexadecimal, algorithms by OID, lists
// joined by ",", other records as "-"), and its place among the calls of every fake of the process.
struct Call {
    std::string operation;
    std::vector<std::string> arguments;
    std::uint64_t sequence = 0;
};

// A crypto provider for command tests. Each operation answers from its own queue of set outcomes (a value
// to return or an exception to throw), then from its standing outcome, then with an empty value; every
// call is recorded first. A hook set for an operation runs on the caller's thread before the outcome is
// used, outside the fake's lock, so a test can hold a call where it wants.
class FakeCryptoProvider : public ICryptoProvider
{
  public:
    // Queued outcomes, used once each in the order set.
    template <class T> void returns(const std::string& operation, T value)
    {
        queue(operation, Outcome{stored(std::move(value)), nullptr});
    }
    template <class E> void throws(const std::string& operation, E error)
    {
        queue(operation, Outcome{{}, std::make_exception_ptr(std::move(error))});
    }
    void throws(const std::string& operation, std::exception_ptr error)
    {
        queue(operation, Outcome{{}, std::move(error)});
    }
    // The outcome once the queue is used up.
    template <class T> void alwaysReturns(const std::string& operation, T value)
    {
        stand(operation, Outcome{stored(std::move(value)), nullptr});
    }
    template <class E> void alwaysThrows(const std::string& operation, E error)
    {
        stand(operation, Outcome{{}, std::make_exception_ptr(std::move(error))});
    }
    void onCall(const std::string& operation, std::function<void()> hook);

    std::vector<Call> calls() const;
    std::vector<Call> calls(std::string_view operation) const;
    std::vector<std::string> operations() const;
    std::size_t count(std::string_view operation) const;

    void clearCache() override { answer<void>("clearCache"); }
    std::vector<std::string> availableCrypto(const std::vector<std::string>& requested) override
    {
        return answer<std::vector<std::string>>("availableCrypto", requested);
    }
    void setAllowedCrypto(const std::vector<std::string>& allowed) override
    {
        answer<void>("setAllowedCrypto", allowed);
    }
    std::string cryptoTypeVersion(std::string_view type) override
    {
        return answer<std::string>("cryptoTypeVersion", type);
    }
    CryptoTypeInfo getCryptoTypeInfo(std::string_view type) override
    {
        return answer<CryptoTypeInfo>("getCryptoTypeInfo", type);
    }
    std::vector<std::string> keyStoreList(KeyStoreType type) override
    {
        return answer<std::vector<std::string>>("keyStoreList", type);
    }
    void selectKeyStore(KeyStoreType type, std::string_view id, bool create) override
    {
        answer<void>("selectKeyStore", type, id, create);
    }
    void clearKeyStoreCache() override { answer<void>("clearKeyStoreCache"); }
    void forgetKeyStore() override { answer<void>("forgetKeyStore"); }
    std::string getKeyStoreId() override { return answer<std::string>("getKeyStoreId"); }
    KeyStoreInfo getKeyStoreInfo() override { return answer<KeyStoreInfo>("getKeyStoreInfo"); }
    void initPin(std::wstring_view adminPin, std::wstring_view userPin) override
    {
        answer<void>("initPin", adminPin, userPin);
    }
    void setPin(std::wstring_view pin) override { answer<void>("setPin", pin); }
    void changePin(std::wstring_view pin) override { answer<void>("changePin", pin); }
    bool needInitRND() override { return answer<bool>("needInitRND"); }
    void initRND(int (*callback)(int, int, int, void*)) override { answer<void>("initRND", callback); }
    void createNewKey(const KeyInfo& key, std::wstring_view password) override
    {
        answer<void>("createNewKey", key, password);
    }
    std::vector<KeyInfo> getKeys() override { return answer<std::vector<KeyInfo>>("getKeys"); }
    KeyInfo setKey(std::string_view alias) override { return answer<KeyInfo>("setKey", alias); }
    void clearKeyCache() override { answer<void>("clearKeyCache"); }
    void forgetKey() override { answer<void>("forgetKey"); }
    KeyInfo getKeyInfo() override { return answer<KeyInfo>("getKeyInfo"); }
    void setKeyPassword(std::wstring_view password) override { answer<void>("setKeyPassword", password); }
    std::wstring getKeyPassword() override { return answer<std::wstring>("getKeyPassword"); }
    void setKeyExternalId(std::uint64_t externalId) override { answer<void>("setKeyExternalId", externalId); }
    void changeKeyAlias(std::string_view alias) override { answer<void>("changeKeyAlias", alias); }
    void changeKeyPassword(std::wstring_view password) override
    {
        answer<void>("changeKeyPassword", password);
    }
    void deleteKey() override { answer<void>("deleteKey"); }
    std::vector<std::string> listReaders() override
    {
        return answer<std::vector<std::string>>("listReaders");
    }
    bool setTrustSignFontSize(std::uint8_t size) override
    {
        return answer<bool>("setTrustSignFontSize", size);
    }
    void createCryptoProContainer() override { answer<void>("createCryptoProContainer"); }

    std::vector<ByteVector> rawSign(const std::vector<ByteVector>& data, bool isPelmo,
                                    const std::vector<AlgorithmId>& digests) override
    {
        return answer<std::vector<ByteVector>>("rawSign", data, isPelmo, digests);
    }
    std::vector<ByteVector> cmsSign(const std::vector<DataForSign>& items, bool isPelmo) override
    {
        return answer<std::vector<ByteVector>>("cmsSign", items, isPelmo);
    }
    std::vector<ByteVector> signByCertificate(const ByteVector& certificateId,
                                              const std::vector<DataForSign>& items, bool isPelmo) override
    {
        return answer<std::vector<ByteVector>>("signByCertificate", certificateId, items, isPelmo);
    }
    std::string xmlSign(const ByteVector& certificateId, const std::string& xml) override
    {
        return answer<std::string>("xmlSign", certificateId, xml);
    }
    ByteVector confirm(const ByteVector& data, const std::vector<Pkcs9Attribute>& attributes) override
    {
        return answer<ByteVector>("confirm", data, attributes);
    }
    PublicKey getPublicKey(bool endian) override { return answer<PublicKey>("getPublicKey", endian); }
    bool verifyRawSign(const ByteVector& data, const ByteVector& signature, const PublicKey& key,
                       std::string_view signAlgorithmOid, std::string_view paramSetOid,
                       std::string_view cryptoType, bool isPelmo) override
    {
        return answer<bool>("verifyRawSign", data, signature, key, signAlgorithmOid, paramSetOid, cryptoType,
                            isPelmo);
    }
    bool verifyDetachedSign(const ByteVector& data, const ByteVector& cms, std::string_view cryptoType,
                            bool isPelmo, const PublicKey& key, std::string_view paramSetOid) override
    {
        return answer<bool>("verifyDetachedSign", data, cms, cryptoType, isPelmo, key, paramSetOid);
    }
    bool verifyAttachedSign(const ByteVector& cms, std::string_view cryptoType, bool isPelmo,
                            const PublicKey& key, std::string_view paramSetOid) override
    {
        return answer<bool>("verifyAttachedSign", cms, cryptoType, isPelmo, key, paramSetOid);
    }
    bool verifyXmlSignature(const std::string& xml, std::string_view cryptoType) override
    {
        return answer<bool>("verifyXmlSignature", xml, cryptoType);
    }
    void initDigestEngine(std::string_view cryptoType) override
    {
        answer<void>("initDigestEngine", cryptoType);
    }
    std::shared_ptr<DigestEngine> digestEngine() override
    {
        return answer<std::shared_ptr<DigestEngine>>("digestEngine");
    }
    ByteVector createPkcs10(const SubjectDN& subject, Extensions& extensions, bool der,
                            const AlgorithmId& digest) override
    {
        return answer<ByteVector>("createPkcs10", subject, extensions, der, digest);
    }
    ByteVector pkcs10Sign(const ByteVector& requestInfo, bool der, const AlgorithmId& digest) override
    {
        return answer<ByteVector>("pkcs10Sign", requestInfo, der, digest);
    }
    bool verifyPkcs10Sign(const ByteVector& request, std::string_view cryptoType) override
    {
        return answer<bool>("verifyPkcs10Sign", request, cryptoType);
    }
    X509 getCertificate() override { return answer<X509>("getCertificate"); }
    void verifyCertificate(const std::vector<ByteVector>& chain, const std::vector<ByteVector>& trusted,
                           const std::vector<ByteVector>& crls) override
    {
        answer<void>("verifyCertificate", chain, trusted, crls);
    }
    X509 createSelfSignedCertificate(const ByteVector& request, std::uint64_t serial,
                                     const ValidityPeriod& validity) override
    {
        return answer<X509>("createSelfSignedCertificate", request, serial, validity);
    }
    void installCertificateToSystemStore() override { answer<void>("installCertificateToSystemStore"); }
    ByteVector importCertificate(const ByteVector& encoding, CertType type) override
    {
        return answer<ByteVector>("importCertificate", encoding, type);
    }
    void deleteCertificate(const ByteVector& certificateId, CertType type) override
    {
        answer<void>("deleteCertificate", certificateId, type);
    }
    std::vector<X509> certificates(CertType type) override
    {
        return answer<std::vector<X509>>("certificates", type);
    }
    KeyInfo setKeyByCertificate(const ByteVector& certificateId) override
    {
        return answer<KeyInfo>("setKeyByCertificate", certificateId);
    }
    std::vector<ByteVector> cmsEncrypt(const std::vector<ByteVector>& certificates,
                                       const std::vector<ByteVector>& data, std::string_view algorithmOid,
                                       std::string_view cryptoType) override
    {
        return answer<std::vector<ByteVector>>("cmsEncrypt", certificates, data, algorithmOid, cryptoType);
    }
    std::vector<ByteVector> cmsDecrypt(const std::vector<ByteVector>& messages,
                                       std::string_view cryptoType) override
    {
        return answer<std::vector<ByteVector>>("cmsDecrypt", messages, cryptoType);
    }

  private:
    struct Outcome {
        std::any value;
        std::exception_ptr error;
    };
    struct Script {
        std::deque<Outcome> queued;
        std::optional<Outcome> standing;
        std::function<void()> hook;
    };

    template <class T> static std::any stored(T value)
    {
        if constexpr (std::is_convertible_v<T, std::string_view> && !std::is_same_v<T, std::string>)
            return std::string(std::string_view(value));
        else
            return std::any(std::move(value));
    }

    void queue(const std::string& operation, Outcome outcome);
    void stand(const std::string& operation, Outcome outcome);
    // Records the call and hands out its outcome (empty when none was set), after running the hook.
    Outcome take(std::string operation, std::vector<std::string> arguments);

    template <class R, class... A> R answer(const char* operation, const A&... arguments)
    {
        const Outcome outcome = take(operation, {describe(arguments)...});
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<R>) {
            if (!outcome.value.has_value())
                return R{};
            return std::any_cast<R>(outcome.value);
        }
    }

    template <class T> static std::string describe(const T& value)
    {
        if constexpr (std::is_convertible_v<const T&, std::string_view>)
            return std::string(std::string_view(value));
        else if constexpr (std::is_convertible_v<const T&, std::wstring_view>)
            return wideText(value);
        else if constexpr (std::is_same_v<T, bool>)
            return value ? "true" : "false";
        else if constexpr (std::is_arithmetic_v<T>)
            return std::to_string(value);
        else if constexpr (std::is_same_v<T, KeyInfo>)
            return value.keyAlias;
        else if constexpr (std::is_same_v<T, ByteVector>)
            return hexText(value);
        else if constexpr (std::is_same_v<T, DataForSign>)
            return hexText(value.dataForSign);
        else if constexpr (std::is_same_v<T, AlgorithmId>)
            return value.oid().toString();
        else if constexpr (requires {
                               value.begin();
                               value.end();
                           }) {
            std::string joined;
            for (const auto& element : value)
                joined += (joined.empty() ? "" : ",") + describe(element);
            return joined;
        } else
            return "-";
    }
    static std::string wideText(std::wstring_view text);
    static std::string hexText(const ByteVector& bytes);

    mutable std::mutex mutex_;
    std::map<std::string, Script, std::less<>> scripts_;
    std::vector<Call> calls_;
};

} // namespace fake
