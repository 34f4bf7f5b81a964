#include "base/system/Random.h"

#include "base/l10n/BaseTexts.h"

#include <cstdio>
#include <memory>

namespace qs
{

GetRandomError::GetRandomError() : CatalogueError(localization(), "QS-0014") {}

std::vector<std::uint8_t> getRandomBytes(std::uint32_t n)
{
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> device(std::fopen("/dev/urandom", "rbe"));
    if (!device)
        throw GetRandomError();
    std::vector<std::uint8_t> bytes(n, 0);
    if (n > 0 && std::fread(bytes.data(), 1, n, device.get()) != n)
        throw GetRandomError();
    return bytes;
}

} // namespace qs
