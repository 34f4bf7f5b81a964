#include "commands/testing/TestPki.h"

#include <fstream>

namespace testpki
{

namespace
{

// Issues with the request's own subject (-preserveDN) and extensions; the database makes revocation and
// the CRL possible.
const char* const AUTHORITY_CONFIG = R"([ca]
default_ca = issuer
[issuer]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
crlnumber = crlnumber
default_md = md_gost12_256
policy = anything
default_crl_days = 30
unique_subject = no
copy_extensions = copy
x509_extensions = leaf
[anything]
commonName = optional
[leaf]
basicConstraints = CA:false
keyUsage = digitalSignature, nonRepudiation, keyEncipherment
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
)";

const char* const GOST_KEY = "gost2012_256 -pkeyopt paramset:A";

} // namespace

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

TestPki::TestPki()
{
    std::ofstream(file("ca.cnf")) << AUTHORITY_CONFIG;
    std::ofstream(file("index.txt"));
    std::ofstream(file("serial")) << "1000\n";
    std::ofstream(file("crlnumber")) << "01\n";
    const std::string root = quoted(file("root.pem"));
    const std::string intermediate = quoted(file("intermediate.pem"));
    openssl("genpkey -algorithm " + std::string(GOST_KEY) + " -out " + quoted(file("root.key")));
    openssl("req -x509 -new -key " + quoted(file("root.key")) + " -subj '/CN=Orvex Test Root' -days 60" +
            " -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign -out " +
            root);
    openssl("genpkey -algorithm " + std::string(GOST_KEY) + " -out " + quoted(file("intermediate.key")));
    openssl("req -new -key " + quoted(file("intermediate.key")) + " -subj '/CN=Orvex Test Issuing CA' -out " +
            quoted(file("intermediate.csr")));
    openssl("x509 -req -in " + quoted(file("intermediate.csr")) + " -CA " + root + " -CAkey " +
            quoted(file("root.key")) + " -set_serial 2 -days 60 -extfile " + quoted(file("ca.cnf")) +
            " -extensions authority -out " + intermediate);
    std::ofstream(file("chain.pem")) << std::ifstream(file("root.pem")).rdbuf()
                                     << std::ifstream(file("intermediate.pem")).rdbuf();

    revoked_ = leaf("revoked", GOST_KEY);
    expired_ = leaf("expired", GOST_KEY, "-startdate 20200101000000Z -enddate 20200201000000Z");
    openssl("ca -config " + quoted(file("ca.cnf")) + " -cert " + intermediate + " -keyfile " +
            quoted(file("intermediate.key")) + " -revoke " + quoted(revoked_.pem));
    openssl("ca -config " + quoted(file("ca.cnf")) + " -cert " + intermediate + " -keyfile " +
            quoted(file("intermediate.key")) + " -gencrl -out " + quoted(file("crl.pem")));
    openssl("crl -in " + quoted(file("crl.pem")) + " -outform DER -out " + quoted(file("crl.der")));
}

std::string TestPki::openssl(const std::string& arguments) const
{
    // openssl ca resolves its folder names against the working directory.
    return cryptotest::run("cd " + quoted(file("")) + " && OPENSSL_CONF='" + cryptotest::engineConfig() +
                           "' openssl " + arguments + " 2>/dev/null");
}

bool TestPki::accepts(const std::string& arguments) const
{
    try {
        openssl(arguments + " >/dev/null");
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

Bytes TestPki::issueFromFile(const std::string& request, const std::string& name, const std::string& validity)
{
    const std::filesystem::path pem = file(name + ".pem");
    openssl("ca -batch -notext -preserveDN -config " + quoted(file("ca.cnf")) + " -cert " +
            quoted(file("intermediate.pem")) + " -keyfile " + quoted(file("intermediate.key")) + " " +
            validity + " -in " + request + " -out " + quoted(pem));
    openssl("x509 -in " + quoted(pem) + " -outform DER -out " + quoted(file(name + ".der")));
    return cryptotest::readFile(file(name + ".der"));
}

Bytes TestPki::issue(const Bytes& requestDer)
{
    const std::string name = "issued" + std::to_string(++issued_);
    cryptotest::writeFile(file(name + ".req.der"), requestDer);
    openssl("req -inform DER -in " + quoted(file(name + ".req.der")) + " -out " +
            quoted(file(name + ".csr")));
    return issueFromFile(quoted(file(name + ".csr")), name, "-days 30");
}

Leaf TestPki::leaf(const std::string& name, const std::string& algorithm, const std::string& validity)
{
    Leaf made;
    made.key = file(name + ".key");
    made.pem = file(name + ".pem");
    openssl("genpkey -algorithm " + algorithm + " -out " + quoted(made.key));
    openssl("req -new -key " + quoted(made.key) + " -subj '/CN=" + name + "' -out " +
            quoted(file(name + ".csr")));
    made.der = issueFromFile(quoted(file(name + ".csr")), name, validity);
    return made;
}

std::vector<Leaf> TestPki::recipients()
{
    return {leaf("recipient2001", "gost2001 -pkeyopt paramset:A"),
            leaf("recipient2012_256", "gost2012_256 -pkeyopt paramset:A"),
            leaf("recipient2012_512", "gost2012_512 -pkeyopt paramset:A")};
}

Bytes TestPki::rootDer() const
{
    openssl("x509 -in root.pem -outform DER -out root.der");
    return cryptotest::readFile(file("root.der"));
}

Bytes TestPki::intermediateDer() const
{
    openssl("x509 -in intermediate.pem -outform DER -out intermediate.der");
    return cryptotest::readFile(file("intermediate.der"));
}

Bytes TestPki::crlDer() const
{
    return cryptotest::readFile(file("crl.der"));
}

} // namespace testpki
