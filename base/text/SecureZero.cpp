#include "base/text/SecureZero.h"

namespace qs
{

void secureZero(void* data, std::size_t size)
{
    if (!data)
        return;
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
}

void secureZero(std::vector<std::uint8_t>* data)
{
    if (!data)
        return;
    secureZero(data->data(), data->size());
    data->clear();
}

} // namespace qs
