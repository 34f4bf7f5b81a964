#include "base/archive/ZipLocalization.h"

#include "base/archive/ZipArchive.h"

namespace zip
{

const Localization& localization()
{
    static const Localization catalogue{
        {"Z-0001", "Ошибка распаковки ZIP", "Archive unpacking error"},
        {"Z-0002", "Ошибка упаковки ZIP", "Archive packing error"},
    };
    return catalogue;
}

} // namespace zip

ZipArchive::UnpackError::UnpackError() : CatalogueError(zip::localization(), "Z-0001") {}

ZipArchive::PackError::PackError() : CatalogueError(zip::localization(), "Z-0002") {}
