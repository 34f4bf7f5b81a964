#include "base/l10n/BaseTexts.h"

namespace qs
{

const Localization& localization()
{
    static const Localization catalogue{
        {"QS-0001", "Строка не является Base64", "String is not Base64"},
        {"QS-0002", "Ошибка поиска пути к файлу \"%1\"", "Find file \"%1\" path error "},
        {"QS-0003", "Ошибка загрузки функции \"%1\"", "Error loading function \"%1\""},
        {"QS-0004", "Ошибка получения полного пути к каталогу", "Error getting full directory path"},
        {"QS-0005", "Строка не является шестнадцатеричной", "String is not hex"},
        {"QS-0006", "Ошибка чтения файла \"%1\"", "Error reading file \"%1\""},
        {"QS-0007", "Ошибка записи файла \"%1\"", "Error writing file \"%1\""},
        {"QS-0008", "Ошибка чтения папки \"%1\"", "Error reading folder \"%1\""},
        {"QS-0009", "Ошибка загрузки библиотеки \"%1\"", "Error reading library \"%1\""},
        {"QS-0010", "Размер файла \"%1\" меньше допустимого", "Size of file \"%1\" is less than allowed"},
        {"QS-0011", "Размер файла \"%1\" больше допустимого", "Size of file \"%1\" is larger than allowed"},
        {"QS-0012", "Ошибка при переименовании файла \"%1\"", "Error renaming file \"%1\""},
        {"QS-0013", "Ошибка при получении прав на файл \"%1\"", "Error getting rights for file \"%1\""},
        {"QS-0014", "Ошибка получения случайных данных", "Error getting random data"},
    };
    return catalogue;
}

} // namespace qs
