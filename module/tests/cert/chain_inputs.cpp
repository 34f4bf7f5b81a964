#include "chain_inputs.h"

#include <stdexcept>

namespace cert_test {

const Forge& forge()
{
  static const Forge& made = *new Forge;
  return made;
}

size_t ChainInputs::bytes() const
{
  size_t total = 0;
  for (const auto* list : {&chain, &trusted, &crls})
    for (const Bytes& value : *list)
      total += value.size();
  return total;
}

ChainInputs longChain(int n)
{
  // Names of several attributes, as authorities' names are: each encoding of a name costs its parts.
  const auto name = [](int k) {
    return "/C=RU/ST=Moscow/L=Moscow/street=Main street 1/O=Bank/OU=Certification/OU=Chain/CN=Authority " +
           std::to_string(k);
  };
  ChainInputs c;
  c.chain.push_back(forge().certificate("Leaf", name(1), 1, false));
  for (int k = n; k >= 1; k--)
    c.chain.push_back(forge().certificate(name(k), k == n ? "Root" : name(k + 1), 1000 + k, true));
  c.trusted.push_back(forge().certificate("Root", "Root", 1, true));
  return c;
}

static ChainInputs leafUnderRoot()
{
  ChainInputs c;
  c.chain = {forge().certificate("Leaf", "Inter", 1, false), forge().certificate("Inter", "Root", 2, true)};
  c.trusted = {forge().certificate("Root", "Root", 1, true)};
  return c;
}

ChainInputs unrelatedLists(size_t bytes)
{
  ChainInputs c = leafUnderRoot();
  size_t certBytes = 0, crlBytes = 0;
  for (long k = 0; certBytes < bytes / 2; k++) {
    c.chain.push_back(forge().certificate("Other " + std::to_string(k), "Root", 100 + k, false));
    certBytes += c.chain.back().size();
  }
  for (long k = 0; crlBytes < bytes / 2; k++) {
    c.crls.push_back(forge().crl("Unrelated " + std::to_string(k), {1, 2}));
    crlBytes += c.crls.back().size();
  }
  return c;
}

ChainInputs manyListsOfOneIssuer(int count)
{
  ChainInputs c = leafUnderRoot();
  for (int k = 0; k < 4; k++)
    c.chain.insert(c.chain.begin() + 1, forge().certificate("Inter", "Root", 50 + k, true, 1));
  for (int k = 0; k < count; k++)
    c.crls.push_back(forge().crl("Inter", {5000 + k}));
  c.crls.push_back(forge().crl("Inter", {1}));
  return c;
}

ChainInputs listsUnderManyKeys(const Forge& many, int keys, int count, bool alternating)
{
  ChainInputs c;
  c.chain.push_back(many.certificate("Leaf", "Inter", 1, false));
  for (int k = 1; k < keys; k++)
    c.chain.push_back(many.certificate("Inter", "Root", 50 + k, true, k + 1));
  c.chain.push_back(many.certificate("Inter", "Root", 2, true));
  c.trusted.push_back(many.certificate("Root", "Root", 1, true));
  for (int k = 0; k < count; k++)
    c.crls.push_back(many.crl("Inter", {5000 + k}, alternating && k % 2 ? keys : 0));
  c.crls.push_back(many.crl("Inter", {1}));
  return c;
}

std::vector<CK_OBJECT_HANDLE> certificateObjects(CK_SESSION_HANDLE session, const std::vector<Bytes>& values)
{
  std::vector<CK_OBJECT_HANDLE> handles;
  for (const Bytes& value : values) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_BBOOL no = CK_FALSE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_TOKEN, &no, sizeof no},
                        {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                        {CKA_VALUE, const_cast<uint8_t*>(value.data()), value.size()}};
    CK_OBJECT_HANDLE o = 0;
    if (C_CreateObject(session, t, 4, &o) != CKR_OK)
      throw std::runtime_error("C_CreateObject failed");
    handles.push_back(o);
  }
  return handles;
}

SessionInputs::SessionInputs(CK_SESSION_HANDLE session, const ChainInputs& inputs)
    : session_(session),
      chain_(certificateObjects(session, inputs.chain)),
      trusted_(certificateObjects(session, inputs.trusted)),
      crls_(inputs.crls)
{
  for (Bytes& c : crls_) {
    pointers_.push_back(c.data());
    lengths_.push_back(c.size());
  }
}

SessionInputs::~SessionInputs()
{
  for (const auto* list : {&chain_, &trusted_})
    for (CK_OBJECT_HANDLE handle : *list)
      C_DestroyObject(session_, handle);
}

Verdict SessionInputs::verify()
{
  Verdict v{0, 77};
  v.rv = ZuvoviPKCS11_VerifyCertificate(session_, chain_.data(), chain_.size(), trusted_.data(), trusted_.size(),
                                        crls_.empty() ? nullptr : pointers_.data(),
                                        crls_.empty() ? nullptr : lengths_.data(), crls_.size(), &v.index);
  return v;
}

}  // namespace cert_test
