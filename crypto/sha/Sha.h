#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

// SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-4) behind one small engine interface.
// The engines keep the shared hash code's contexts in place, so hashing allocates nothing but the
// digest vector.

// Dotted OID texts that getShaEngine accepts.
inline constexpr char SHA1_OID[] = "1.3.14.3.2.26";
inline constexpr char SHA256_OID[] = "2.16.840.1.101.3.4.2.1";
inline constexpr char SHA384_OID[] = "2.16.840.1.101.3.4.2.2";
inline constexpr char SHA512_OID[] = "2.16.840.1.101.3.4.2.3";
inline constexpr char SHA224_OID[] = "2.16.840.1.101.3.4.2.4";

class UnsupportedShaAlgorithm : public std::exception {
public:
    const char* what() const noexcept override;
};

class ShaEngine {
public:
    virtual ~ShaEngine() = default;
    // Starts a new message. update and doFinal need a started engine (std::logic_error otherwise).
    virtual void init() = 0;
    virtual void update(const std::vector<uint8_t>& data) = 0;
    virtual std::vector<uint8_t> doFinal() = 0;

    // init, update with the data, doFinal.
    std::vector<uint8_t> digest(const std::vector<uint8_t>& data);
};

// doFinal starts the next message itself.
class Sha1 : public ShaEngine {
public:
    Sha1();
    ~Sha1() override;
    void init() override;
    void update(const std::vector<uint8_t>& data) override;
    std::vector<uint8_t> doFinal() override;

private:
    alignas(8) unsigned char state_[104];
};

class Sha256 : public ShaEngine {
public:
    Sha256();
    ~Sha256() override;
    void init() override;
    void update(const std::vector<uint8_t>& data) override;
    std::vector<uint8_t> doFinal() override;

protected:
    alignas(8) unsigned char state_[120];
};

class Sha224 : public Sha256 {
public:
    void init() override;
    std::vector<uint8_t> doFinal() override;
};

class Sha512 : public ShaEngine {
public:
    Sha512();
    ~Sha512() override;
    void init() override;
    void update(const std::vector<uint8_t>& data) override;
    std::vector<uint8_t> doFinal() override;

protected:
    alignas(8) unsigned char state_[216];
};

class Sha384 : public Sha512 {
public:
    void init() override;
    std::vector<uint8_t> doFinal() override;
};

// A new, not yet started engine for the dotted OID text (compared byte for byte); any other text
// throws UnsupportedShaAlgorithm.
std::shared_ptr<ShaEngine> getShaEngine(std::string_view name);

std::vector<uint8_t> sha1(const std::vector<uint8_t>& data);
std::vector<uint8_t> sha224(const std::vector<uint8_t>& data);
std::vector<uint8_t> sha256(const std::vector<uint8_t>& data);
std::vector<uint8_t> sha384(const std::vector<uint8_t>& data);
std::vector<uint8_t> sha512(const std::vector<uint8_t>& data);
