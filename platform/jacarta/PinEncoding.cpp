/*
 * Converts a PIN through iconv in one call, zeroing the UTF-8 copy afterwards and throwing unless
 * the whole text was converted.
 */
#include "platform/jacarta/PinEncoding.h"

#include "platform/jacarta/CardError.h"

#include <iconv.h>

#include <cstring>
#include <memory>

namespace jc
{

std::vector<unsigned char> utf8ToCp1251(const unsigned char* pin, unsigned long length)
{
    // Checked before the pointer, so null with length 0 gives an empty PIN.
    if (length == 0)
        return {};
    if (pin == nullptr)
        throw CardError(CKR_ARGUMENTS_BAD);
    const iconv_t converter = iconv_open("CP1251", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        throw CardError(CKR_GENERAL_ERROR);
    std::unique_ptr<void, int (*)(iconv_t)> closer(converter, iconv_close);
    std::vector<char> input(pin, pin + length);
    // A Windows-1251 character takes one byte and at least one in UTF-8, so length bytes suffice:
    // seven bytes giving four leave outLeft at 3.
    std::vector<unsigned char> output(length);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = reinterpret_cast<char*>(output.data());
    std::size_t outLeft = output.size();
    const std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    std::memset(input.data(), 0, input.size());
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0) {
        std::memset(output.data(), 0, output.size());
        throw CardError(CKR_ARGUMENTS_BAD);
    }
    output.resize(output.size() - outLeft);
    return output;
}

} // namespace jc
