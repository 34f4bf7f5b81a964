#pragma once

#include "devices/pcsc/SCardProvider.h"
#include "pki/asn1/ByteVector.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace mactoken
{

// Bytes that may hold a PIN or key material: wiped when they go.
struct WipedBytes {
    explicit WipedBytes(ByteVector value) : bytes(std::move(value)) {}
    ~WipedBytes();
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ByteVector bytes;
};

// Two APDU-length TLVs one after the other.
ByteVector tlvPair(std::uint8_t firstTag, const ByteVector& first, std::uint8_t secondTag, const ByteVector& second);

// The PIN (one code point per element) as UTF-8 bytes.
ByteVector getPasswordData(std::wstring_view pin);

// The token's device information (00 F5 00 00): a list of simple TLVs.
ByteVector deviceInformation(SCardProvider& provider);

// PIN tries left (tag 97 of the device information); 16 when the token does not say.
int pinTries(const std::shared_ptr<SCardProvider>& provider);

} // namespace mactoken
