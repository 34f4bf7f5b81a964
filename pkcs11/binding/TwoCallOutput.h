#pragma once

#include "pkcs11/binding/EnsureSuccess.h"
#include "pkcs11/binding/Pkcs11Types.h"
#include "pki/asn1/ByteVector.h"

#include <algorithm>

namespace pkcs11
{

// Asks for the length with a null buffer, then fills a buffer of that length. The second call's length
// is the result's: the first may be only an upper bound.
template <class Call> ByteVector twoCallOutput(Call call)
{
    CK_ULONG length = 0;
    ENSURE_SUCCESS(call(nullptr, &length));
    ByteVector output(length, 0);
    if (length == 0)
        return output;
    ENSURE_SUCCESS(call(output.data(), &length));
    output.resize(std::min<std::size_t>(length, output.size()));
    return output;
}

} // namespace pkcs11
