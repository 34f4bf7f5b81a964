#pragma once

#include "pki/asn1/Tlv.h"

namespace apdu
{

// A tag-length-value item as card data fields carry it: the length is one byte below 256, else
// 00 followed by two big-endian bytes (not the BER 81/82 forms of the base class).
class Tlv : public ::Tlv
{
  public:
    using ::Tlv::Tlv;
    ByteVector dataLength() const override;
};

} // namespace apdu
