#pragma once

#include "pki/asn1/ByteVector.h"
#include "pki/cms/Pkcs9Attributes.h"

// A device that confirms operations with a key of its own instead of a user's key, and names itself in
// the signature by its serial bytes. The provider confirms only through a store that is one.
class DeviceKeySigner
{
  public:
    virtual ~DeviceKeySigner() = default;

    // The device's signature over the DER of the attributes, in the order a CMS signature value takes.
    virtual ByteVector signByDeviceKey(const pkcs9::Attributes& attributes) = 0;
    // The serial's bytes, in stored order or reversed.
    virtual ByteVector serialData(bool storedOrder) const = 0;
};
