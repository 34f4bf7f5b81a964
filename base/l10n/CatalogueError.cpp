#include "base/l10n/CatalogueError.h"

namespace qs
{

CatalogueError::CatalogueError(const Localization& catalogue, const char* key) noexcept
    : catalogue_(&catalogue), key_(key)
{
}

const char* CatalogueError::what() const noexcept
{
    try {
        return catalogue_->message(key_);
    } catch (...) {
        return key_ ? key_ : "";
    }
}

} // namespace qs
