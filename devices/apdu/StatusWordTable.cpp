/*
 * Maps a status word to an exception. throwStatusWordError searches the table of plain rows first,
 * and only a word not found there goes on to throwSpecial, whose switch picks a dedicated class or
 * falls back to a DeviceError with an empty text. Acceptance is a separate question: the throwing
 * path does not consult isAcceptedStatusWord, so passing it 9000 still throws. statusWordRows
 * joins the words of both tables into one sorted list.
 */
#include "devices/apdu/StatusWordTable.h"

#include "base/text/Encoding.h"
#include "devices/apdu/ApduErrors.h"
#include "provider/errors/CpTexts.h"

#include <algorithm>
#include <array>

namespace apdu
{

namespace
{

// Rows whose exception is a plain DeviceError with a fixed text naming the condition.
struct PlainRow {
    std::uint16_t sw;
    // UTF-8, converted to CP1251 only when the row is thrown.
    const char* text;
};

// Searched from front to back, so a second row for the same word would never be reached. A word
// placed here also hides any case for it in throwSpecial, because this table is consulted first.
// StatusWordTableTest expects the texts to differ from one another.
constexpr PlainRow plainRows[] = {
    {0x0005, "Общая ошибка"},
    {0x0006, "Ошибка выполнения команды"},
    {0x0010, "Атрибут доступен только для чтения"},
    {0x0012, "Неверный тип атрибута"},
    {0x0013, "Неверное значение атрибута"},
    {0x0030, "Устройство неисправно"},
    {0x0031, "Недостаточно памяти устройства"},
    {0x0060, "Ключ с указанным идентификатором не найден"},
    {0x0062, "Размер ключа вне допустимого диапазона"},
    {0x0063, "Неверный тип ключа"},
    {0x0082, "Объект с указанным идентификатором не найден"},
    {0x0101, "Устройство не находится в требуемом режиме"},
    {0x0102, "ПИН-код пользователя не установлен"},
    {0x0103, "Неверный режим устройства"},
    {0x0104, "Устройство не находится в гостевом режиме"},
    {0x0121, "Сбой датчика случайных чисел"},
    {0x0170, "Доступ к закрытой информации"},
    {0x6581, "Ошибка целостности EEPROM"},
    {0x6700, "Неверная длина данных"},
    {0x6701, "Запрошено слишком много данных"},
    {0x6702, "Слишком много данных для защищённого обмена"},
    {0x6710, "Le превышает размер буфера обмена"},
    {0x6711, "Lc превышает размер буфера обмена"},
    {0x6900, "Выполнение команды запрещено"},
    {0x6910, "Каталог не пуст"},
    {0x6911, "Корневой каталог нельзя удалить"},
    {0x6985, "Не выполнены условия использования"},
    {0x6986, "Команда несовместима со структурой файла"},
    {0x6987, "Отсутствуют объекты данных защищённого обмена"},
    {0x6988, "Неверные объекты данных защищённого обмена"},
    {0x6989, "Неверная фаза жизненного цикла"},
    {0x6990, "Неверная контрольная сумма защищённого обмена"},
    {0x6991, "Файл повреждён"},
    {0x6992, "Номер правила доступа уже определён"},
    {0x6993, "Требуется производный ключ"},
    {0x6994, "Ключ не предназначен для этой операции"},
    {0x6995, "Криптографическая операция не может быть продолжена"},
    {0x6997, "Требуется защищённый обмен"},
    {0x6998, "Защищённый обмен заблокирован"},
    {0x6999, "Ключ не найден"},
    {0x699A, "Шаблон CRT не найден"},
    {0x699B, "Запрещённый алгоритм ключа"},
    {0x699C, "Неверное выравнивание данных защищённого обмена"},
    {0x699D, "Ключ не загружен"},
    {0x699E, "Неверное правило доступа"},
    {0x69A1, "Раздел занят"},
    {0x69A2, "Разделы перекрываются"},
    {0x69A3, "Вектор расширения занят"},
    {0x69A4, "Список команд расширения заполнен"},
    {0x69A5, "Адрес обработчика вне раздела"},
    {0x6A00, "Неверные параметры команды"},
    {0x6A80, "Неверные данные команды"},
    {0x6A83, "Запись не найдена"},
    {0x6A86, "Неверные параметры P1-P2"},
    {0x6A89, "Файл с таким идентификатором уже существует"},
    {0x6A91, "Неверные параметры алгоритма"},
    {0x6A92, "Неверные параметры операции"},
    {0x6A93, "Неверная длина случайной части"},
    {0x6A94, "Неверный номер санкции"},
    {0x6A95, "Алгоритм несовместим с назначением ключа"},
    {0x6B00, "Указано смещение за границами файла"},
    {0x6E00, "Не найдена команда с данным CLA"},
    {0x9100, "Аппаратная ошибка"},
    {0x9101, "Тайм-аут данных"},
    {0x9102, "Ошибка адресации EEPROM"},
    {0x9103, "Переполнение буфера транзакций"},
    {0x9104, "Ошибка оперативной памяти"},
    {0x9105, "Ошибка освобождения памяти"},
    {0x9106, "Фиксация без открытой транзакции"},
    {0x9107, "Ошибка буфера транзакций"},
    {0x9109, "Повреждены служебные области EEPROM"},
    {0x910A, "EEPROM повреждена"},
    {0x910B, "Нарушены условия окружающей среды"},
    {0x9110, "Арифметическое переполнение"},
    {0x9120, "Неопределённый алгоритм"},
    {0x9121, "Неверный параметр алгоритма"},
    {0x9122, "Операция неприменима"},
    {0x9123, "Неопределённый режим"},
    {0x9124, "Неверный размер входных данных"},
    {0x9125, "Выходной буфер слишком мал"},
    {0x9126, "Ошибка преобразования"},
    {0x9127, "Неопределённый тег"},
    {0x9128, "Контекст не инициализирован или повреждён"},
    {0x9129, "Переполнение контекста"},
    {0x912A, "Переполнение буфера данных"},
    {0x912B, "Неверное направление преобразования"},
    {0x912C, "Совпадение случайных чисел при выработке сеансового ключа"},
    {0x912D, "Неверный индекс параметров по умолчанию"},
    {0x912E, "Ошибка генератора случайных чисел"},
    {0x912F, "Ошибка выравнивания"},
    {0x9300, "Ошибка в ОС"},
};

// Rows whose exception is a class of its own, or a DeviceError with a catalogue text.
constexpr std::uint16_t specialRows[] = {
    0x00A0, 0x00A2, 0x00A4, 0x00C0, 0x6300, 0x63C0, 0x6400, 0x6982, 0x6983, 0x6996, 0x69A6, 0x69F0,
    0x6A82, 0x6A84, 0x6A88, 0x6D00, 0x6F00, 0x6F87, 0x9108, 0x9500,
};

// Returns a pointer into the static table, valid for as long as the program runs, or nullptr when
// the word has no plain row.
const PlainRow* findPlainRow(std::uint16_t sw)
{
    const auto it = std::find_if(std::begin(plainRows), std::end(plainRows),
                                 [sw](const PlainRow& row) { return row.sw == sw; });
    return it == std::end(plainRows) ? nullptr : it;
}

[[noreturn]] void throwSpecial(std::uint16_t sw)
{
    // The low four bits are the tries left: 63C2 masks to 63C0 and gives InvalidPassword(2), 63CF
    // gives 15. The family is tested before the switch, which matches single values only.
    if ((sw & 0xFFF0) == 0x63C0)
        throw InvalidPassword(sw & 0x0F); // 0 tries left raises KeyBlocked
    switch (sw) {
    case 0x00A0: throw jacarta::IncorrectPin();
    case 0x00A2: throw PinLengthRange();
    case 0x00A4: throw PinBlocked();
    case 0x00C0: throw jacarta::WrongSign();
    // 6300 carries no count. 16 is one more than the largest number a 63Cx word can hold, so the
    // two cases stay apart.
    case 0x6300: throw InvalidPassword(16);
    // Still a plain DeviceError with its status word, but the text comes from the message
    // catalogue and is passed on without the conversion that the plain rows need.
    case 0x6400: throw DeviceError(sw, cp::localization().message("CP-000001"));
    case 0x6982: throw AccessDenied();
    case 0x6983: throw KeyBlocked();
    case 0x6996: throw rutoken::WrongSign();
    case 0x69A6: throw CardNotFormatted();
    case 0x69F0: throw FunctionCanceled();
    case 0x6A82: throw FileNotFound();
    case 0x6A84: throw NoMemory();
    case 0x6A88: throw rutoken::DataNotFound();
    case 0x6D00: throw UnknownCommand();
    // Two words share this class, so a handler cannot tell from the type which of them the card
    // sent.
    case 0x6F00:
    case 0x9108: throw CardIsFull();
    case 0x6F87: throw rutoken::CheckSumFailed();
    case 0x9500: throw FunctionNotImplemented();
    // The empty text makes the exception show the generic device message, while the word itself,
    // 6A87 for example, stays readable from it.
    default: throw DeviceError(sw, {});
    }
}

} // namespace

bool isAcceptedStatusWord(std::uint16_t sw)
{
    const std::uint8_t sw1 = static_cast<std::uint8_t>(sw >> 8);
    // Three words are matched whole and three families by their first byte alone: 6C08 passes
    // through its SW1, whereas 6281 is refused because only 6200 itself is listed.
    return sw == 0x9000 || sw == 0x6200 || sw == 0x0000 || sw1 == 0x61 || sw1 == 0x6C || sw1 == 0x3C;
}

// For 6700 the lookup finds a row and a DeviceError with that row's text is thrown. For 6A82 it
// finds none, and throwSpecial raises FileNotFound.
void throwStatusWordError(std::uint16_t sw)
{
    if (const PlainRow* row = findPlainRow(sw))
        throw DeviceError(sw, encoding::utf8_to_cp1251(row->text));
    throwSpecial(sw);
}

std::vector<std::uint16_t> statusWordRows()
{
    std::vector<std::uint16_t> rows;
    for (const PlainRow& row : plainRows)
        rows.push_back(row.sw);
    // This is the only use of specialRows. It has to be kept in step with the cases of
    // throwSpecial by hand: a case added there without an entry here throws its class correctly
    // but is missing from the list.
    rows.insert(rows.end(), std::begin(specialRows), std::end(specialRows));
    // The special words were appended after the plain ones, so without sorting 00A0 would come
    // after 9300. Sorting also makes the result independent of the order in which the tables are
    // written.
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace apdu
