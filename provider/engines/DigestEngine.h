#pragma once

#include "crypto/gost/Endian.h"
#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"

#include <memory>
#include <string>
#include <string_view>

// Every hash computed without a private key: start with init, feed with update, finish with doFinal.
// The same data, algorithm, parameter set and Endian give the same bytes on every back-end.
class DigestEngine
{
  public:
    virtual ~DigestEngine() = default;

    // The parameter-set OID text chooses the GOST R 34.11-94 S-boxes; other algorithms ignore it.
    virtual void init(const AlgorithmId& algorithm, std::string_view paramSetOid) = 0;
    virtual void update(const ByteVector& data) = 0;
    // Endian 0: the digest as CSPs, modules and the SHA standard give it; 1: the same bytes reversed.
    virtual ByteVector doFinal(Endian endian) = 0;

    // init, update (only with data that is not empty), doFinal.
    ByteVector digest(const ByteVector& data, const AlgorithmId& algorithm, Endian endian,
                      std::string_view paramSetOid);
};

// The back-end that serves a crypto type; FunctionNotImplemented for a type without one here.
std::shared_ptr<DigestEngine> getDigestEngine(std::string_view cryptoType);
