/*
 * A token double that replaces the per-device operations with steps written to a list, so tests
 * can compare the order in which the shared code calls them. A test sets the failing step and its
 * count, runs an operation, then reads the list. Connection handling and the PIN and password
 * caches are not overridden and run as in the base class.
 */
#pragma once

#include "devices/token/AbstractToken.h"
#include "provider/errors/ProviderErrors.h"

#include <string>
#include <vector>

// A token without a card that records which per-device steps ran, in order; a step named in failAt
// throws DeviceError when it runs.
class RecordingToken : public AbstractToken
{
  public:
    explicit RecordingToken(std::string reader = "Recording reader") : AbstractToken(std::move(reader)) {}

    std::vector<std::string> steps;
    // Matched as a prefix, so "login" also catches "login 1234"; empty means no step fails.
    std::string failAt;
    // Counts down on matching steps only and fires on reaching zero. It then goes negative, so a
    // test must set it again for another failure.
    int failOnCall = 1;

    // The comma operator records the step first, then yields the bytes.
    ByteVector serialData() override { return step("serialData"), ByteVector{1, 2, 3, 4, 5, 6, 7, 8}; }
    ParamCodeMap getGost3410AlgParams() const override { return {{1, "1.2.643.2.2.35.2"}}; }
    // Each wide character is narrowed to one char, so the recorded text is faithful for ASCII PINs
    // only.
    void login(std::wstring_view pin) override { step("login " + std::string(pin.begin(), pin.end())); }
    // Written straight to the list: step() can throw, and an exception leaving a noexcept function
    // would end the program.
    void logout() noexcept override { steps.push_back("logout"); }
    std::shared_ptr<TokenKeyRecord> generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                    const AlgorithmId& signAlgorithm,
                                                    std::string_view paramSetOid, std::wstring_view) override
    {
        step("generateKeyPair");
        // The fixed id 2 matches the default of the tests' own key.
        return std::make_shared<TokenKeyRecord>(alias, systemId, 0, signAlgorithm, paramSetOid,
                                                getGost3410AlgParams(), 2, "pelmo2key");
    }
    void verifyPassword(const KeyRecord&, std::wstring_view) override { step("verifyPassword"); }
    void changePassword(const KeyRecord&, std::wstring_view) override { step("changePassword"); }
    void updateKeysInfoImpl() override { step("updateKeysInfoImpl"); }
    void setKey(const KeyRecord&, std::wstring_view) override { step("setKey"); }
    ByteVector getPublicKeyImpl(const KeyRecord&) override
    {
        return step("getPublicKeyImpl"), ByteVector(64, 1);
    }
    ByteVector signHash(const KeyRecord&, const ByteVector& hash, const AlgorithmId&) override
    {
        step("signHash");
        ByteVector signature = hash; // the hash twice: as long as a signature
        signature.insert(signature.end(), hash.begin(), hash.end());
        return signature;
    }
    // Recorded directly for the same reason as logout, so a restore cannot be made to fail.
    void restoreEnvironment() noexcept override { steps.push_back("restoreEnvironment"); }
    void setSecurityEnvironment(std::uint8_t reference, bool verify) override
    {
        step("setSecurityEnvironment " + std::to_string(reference) + (verify ? " verify" : " sign"));
    }
    void setHashType(bool onDevice) override { step(onDevice ? "setHashType device" : "setHashType host"); }
    void writeKeyRecord(const TokenKeyRecord& record) override { step("writeKeyRecord " + record.alias()); }

    // From here on the overrides do nothing and record nothing; they exist so that the class can
    // be instantiated.
    void changePin(std::wstring_view) override {}
    void deleteKey(const KeyRecord&) override {}
    ByteVector importUserCertificate(const KeyRecord&, const ByteVector&) override { return {}; }
    void deleteUserCertificate(const KeyRecord&) override {}
    void importCertificate(const ByteVector&, CertType) override {}
    void deleteCertificate(const ByteVector&, CertType) override {}
    std::vector<Pkcs7> signByCert(const X509&, const std::vector<pkcs9::Attributes>&, bool) override
    {
        return {};
    }
    bool verifySign(const ByteVector&, const ByteVector&, const ByteVector&, const AlgorithmId&,
                    std::string_view, bool) override
    {
        return false;
    }
    std::vector<X509> certificateList(CertType) override { return {}; }

  private:
    void step(const std::string& name)
    {
        // Recorded before the failure check, so a step that throws still appears in the list.
        steps.push_back(name);
        // With failAt "signHash" and failOnCall 2, the first signHash lowers the count to 1 and
        // passes, and the second brings it to 0 and throws. Other steps leave the count alone,
        // since the prefix test comes first.
        if (!failAt.empty() && name.rfind(failAt, 0) == 0 && --failOnCall == 0)
            throw DeviceError(0x6F00, "recorded failure");
    }
};
