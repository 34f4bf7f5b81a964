// Certificates and revocation lists made in process with OpenSSL's GOST engine, many at a time: a few
// GOST R 34.10-2012 256-bit keys sign them all, so a chain of thousands of certificates costs little
// to make.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cert_test {

using Bytes = std::vector<uint8_t>;

class Forge {
public:
  explicit Forge(int keys = 2);
  ~Forge();
  Forge(const Forge&) = delete;
  Forge& operator=(const Forge&) = delete;

  // Names are a common name, or "/type=value/type=value..." (one attribute per relative name).
  // A certificate named subject issued by issuer, valid from a day ago for a year; an
  // authority (basicConstraints cA, keyCertSign) when ca. key picks one of the forge's keys.
  Bytes certificate(const std::string& subject, const std::string& issuer, long serial, bool ca, int key = 0) const;
  // A revocation list of issuer that lists the serial numbers, signed by the key.
  Bytes crl(const std::string& issuer, const std::vector<long>& revoked, int key = 0) const;

private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

// The certificate (or revocation list) with the lengths of its names in the four-byte long form: BER
// that decodes to names of the same DER, over a signed part whose DER is unchanged. With values, the
// attribute values too, which the ASN.1 runtime keeps as they came (their DER is no longer the same).
Bytes longFormNames(const Bytes& der, bool certificate, bool values = false);

}  // namespace cert_test
