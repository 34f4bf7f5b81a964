#pragma once

// The applet takes PINs in Windows-1251; PKCS#11 callers give UTF-8.
#include <vector>

namespace jc
{

// CardError(CKR_ARGUMENTS_BAD) for text that is no UTF-8 or has no Windows-1251 form.
std::vector<unsigned char> utf8ToCp1251(const unsigned char* pin, unsigned long length);

} // namespace jc
