// Inputs of chain verification made large: long chains, many certificates and revocation lists, put
// into a module session as certificate objects and verified there.
#pragma once

#include <string>
#include <vector>

// The asn1c headers before the module's: its RC_OK macro would break their result enumeration.
#include "module/src/cert/cert.h"
#include "module/src/cert/exports.h"

#include "cert_forge.h"

namespace cert_test {

const Forge& forge();

struct ChainInputs {
  std::vector<Bytes> chain, trusted, crls;
  size_t bytes() const;
};

// A leaf under n authorities I1 .. In (In issued by the trusted root), listed from In down to I1 so that
// a search from the start of the list for each issuer would pass the whole rest of it.
ChainInputs longChain(int n);
// Leaf and authority under the root, then about bytes / 2 in certificates beside the chain and as many in
// lists of issuers that none of them carries (each listing the leaf's serial number).
ChainInputs unrelatedLists(size_t bytes);
// Leaf and authority under the root, copies of the authority's name with another key before it, and
// count lists of the authority followed by the one that revokes the leaf.
ChainInputs manyListsOfOneIssuer(int count);

// Leaf and authority (key 0) under the root, with keys - 1 certificates of the authority's name, each
// with a key of its own, before the authority, and count lists of the authority, then the one that
// revokes the leaf. The lists are all signed by the authority, or, when alternating, in turn by the
// authority and the certificate before it. The forge needs keys + 1 keys.
ChainInputs listsUnderManyKeys(const Forge& many, int keys, int count, bool alternating);

struct Verdict {
  CK_RV rv;
  CK_ULONG index;
  bool operator==(const Verdict& o) const { return rv == o.rv && index == o.index; }
};

// The inputs as certificate objects of a session (made once, destroyed with this) and their verification.
class SessionInputs {
public:
  SessionInputs(CK_SESSION_HANDLE session, const ChainInputs& inputs);
  ~SessionInputs();
  SessionInputs(const SessionInputs&) = delete;
  SessionInputs& operator=(const SessionInputs&) = delete;
  Verdict verify();

private:
  CK_SESSION_HANDLE session_;
  std::vector<CK_OBJECT_HANDLE> chain_, trusted_;
  std::vector<Bytes> crls_;
  std::vector<CK_BYTE_PTR> pointers_;
  std::vector<CK_ULONG> lengths_;
};

std::vector<CK_OBJECT_HANDLE> certificateObjects(CK_SESSION_HANDLE session, const std::vector<Bytes>& values);

}  // namespace cert_test
