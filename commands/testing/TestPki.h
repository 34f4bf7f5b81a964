#pragma once

#include "crypto/testing/OpensslTool.h"

#include <filesystem>
#include <string>
#include <vector>

// A small certification authority made with OpenSSL and its GOST engine when a test starts: a root, an
// intermediate that issues everything else, a revoked leaf with a CRL that lists it, and an expired
// leaf. All files live in a temporary folder removed with the object.
namespace testpki
{

using cryptotest::Bytes;

// A certificate issued by the intermediate, with OpenSSL's copy of its private key.
struct Leaf {
    std::filesystem::path key; // PEM
    std::filesystem::path pem;
    Bytes der;
};

class TestPki
{
  public:
    // GOST R 34.10-2012 256-bit keys (OpenSSL's parameter set A) throughout.
    TestPki();

    // A certificate for a request (DER); the request's subject and extensions are kept as they are.
    Bytes issue(const Bytes& requestDer);
    // An OpenSSL key of the algorithm ("gost2012_256 -pkeyopt paramset:A", "RSA -pkeyopt
    // rsa_keygen_bits:2048") with a certificate; validity "-days 30" or "-startdate .. -enddate ..".
    Leaf leaf(const std::string& name, const std::string& algorithm,
              const std::string& validity = "-days 30");

    // OpenSSL-held keys to encrypt to, each with its certificate: GOST R 34.10-2001, 2012 256-bit and
    // 2012 512-bit, all of parameter set A. Made on each call under the same names.
    std::vector<Leaf> recipients();

    // Root and intermediate as PEM, for -CAfile.
    std::filesystem::path chain() const { return dir_.file("chain.pem"); }
    Bytes rootDer() const;
    Bytes intermediateDer() const;
    // The CRL (DER) of the intermediate, listing revokedLeaf.
    Bytes crlDer() const;
    const Leaf& revokedLeaf() const { return revoked_; }
    const Leaf& expiredLeaf() const { return expired_; }

    // A file of the authority's folder, for a test's own inputs and outputs.
    std::filesystem::path file(const std::string& name) const { return dir_.file(name); }
    // A shell command with the GOST engine loaded; its standard output. Throws std::runtime_error on a
    // non-zero exit.
    std::string openssl(const std::string& arguments) const;
    // Whether the command exits with 0 (its output discarded).
    bool accepts(const std::string& arguments) const;

  private:
    Bytes issueFromFile(const std::string& request, const std::string& name, const std::string& validity);

    cryptotest::TempDir dir_;
    int issued_ = 0;
    Leaf revoked_;
    Leaf expired_;
};

// A path quoted for the shell.
std::string quoted(const std::filesystem::path& path);

} // namespace testpki
