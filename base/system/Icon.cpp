#include "base/system/Icon.h"

namespace
{

const std::uint8_t ICON_PNG[] = {
#include "icon.png.inc"
};

} // namespace

const std::vector<std::uint8_t> ICON_DATA(std::begin(ICON_PNG), std::end(ICON_PNG));
