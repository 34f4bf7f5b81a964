/*
 * Sends status words through Response::handleError and compares the exact type, text and number of
 * the exception with what the table promises. raised captures the exception, and outcome throws it
 * again to sort it into an Outcome that the tests can compare. The list of rows, the words with
 * their own class, the plain rows and words without a row are tested separately, so a new or
 * changed row usually has to be entered here too.
 */
#include "devices/apdu/StatusWordTable.h"

#include "base/text/Encoding.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/apdu/ApduResponse.h"
#include "provider/errors/CpTexts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <typeinfo>

namespace
{

// Looks the expected text up by key, so that the tests depend on which message is chosen and not
// on its wording.
std::string catalogue(const char* key)
{
    return cp::localization().message(key);
}

// The exceptions carry CP1251 text, so a UTF-8 literal has to be converted before it can be
// compared.
std::string ru(const char* utf8)
{
    return encoding::utf8_to_cp1251(utf8);
}

// Runs handleError and hands back what it threw.
std::exception_ptr raised(std::uint16_t sw)
{
    try {
        apdu::Response::handleError(sw);
    } catch (...) {
        // The exception_ptr keeps the exception object alive after this handler ends, which lets
        // outcome throw it again.
        return std::current_exception();
    }
    return nullptr;
}

struct Outcome {
    // A pointer, because std::type_info cannot be copied.
    const std::type_info* type;
    std::string text;
    int code; // DeviceError's status word or InvalidPassword's tries; -1 when the class carries none
};

Outcome outcome(std::uint16_t sw)
{
    try {
        std::rethrow_exception(raised(sw));
    } catch (const DeviceError& e) {
        // typeid on the caught reference gives the object's real class, so a FileNotFound caught
        // here as DeviceError is still reported as FileNotFound.
        return {&typeid(e), e.what(), e.code()};
    } catch (const InvalidPassword& e) {
        return {&typeid(e), e.what(), e.tries()};
    } catch (const std::exception& e) {
        // The broadest handler stands last because it records no number. Ahead of the others it
        // could take their exceptions and lose the status word or the tries.
        return {&typeid(e), e.what(), -1};
    }
}

TEST(StatusWordTable, HoldsTheListedRowsInOrder)
{
    // Written in ascending order, since statusWordRows returns a sorted list and the vectors are
    // compared element by element.
    std::vector<std::uint16_t> expected = {0x0005, 0x0006, 0x0010, 0x0012, 0x0013, 0x0030, 0x0031, 0x0060, 0x0062,
                                           0x0063, 0x0082, 0x00A0, 0x00A2, 0x00A4, 0x00C0, 0x0101, 0x0102, 0x0103,
                                           0x0104, 0x0121, 0x0170, 0x6300, 0x63C0, 0x6400, 0x6581, 0x6700, 0x6701,
                                           0x6702, 0x6710, 0x6711, 0x6900, 0x6910, 0x6911, 0x6982, 0x6983};
    // Both ends are included: 6985 to 6989 adds five words.
    auto range = [&expected](std::uint16_t from, std::uint16_t to) {
        for (std::uint16_t sw = from; sw <= to; ++sw)
            expected.push_back(sw);
    };
    range(0x6985, 0x6989);
    range(0x6990, 0x699E);
    range(0x69A1, 0x69A6);
    for (std::uint16_t sw : {0x69F0, 0x6A00, 0x6A80, 0x6A82, 0x6A83, 0x6A84, 0x6A86, 0x6A88, 0x6A89})
        expected.push_back(sw);
    range(0x6A91, 0x6A95);
    for (std::uint16_t sw : {0x6B00, 0x6D00, 0x6E00, 0x6F00, 0x6F87})
        expected.push_back(sw);
    range(0x9100, 0x910B);
    expected.push_back(0x9110);
    range(0x9120, 0x912F);
    expected.push_back(0x9300);
    expected.push_back(0x9500);
    // 91 plain rows and 20 special ones. Counting the expected list first tells a slip in this
    // test from a change in the table.
    ASSERT_EQ(expected.size(), 111u);
    EXPECT_EQ(apdu::statusWordRows(), expected);
}

TEST(StatusWordTable, RowsWithTheirOwnClassOrText)
{
    struct Case {
        std::uint16_t sw;
        const std::type_info& type;
        std::string text;
        int code;
    };
    // The last column is the status word for exceptions caught as DeviceError, the tries for
    // InvalidPassword and -1 for the others. The 63Cx entries cover each wording: 0 is a blocked
    // key, 1 has a message of its own, 2 and 4 share one with the number filled in, and 5 and 15
    // share another, so the wording changes between 4 and 5.
    const Case cases[] = {
        {0x00A0, typeid(apdu::jacarta::IncorrectPin), ru("Неверный ПИН-код"), 0x00A0},
        {0x00A2, typeid(PinLengthRange), catalogue("CP-008012"), -1},
        {0x00A4, typeid(PinBlocked), catalogue("CP-008030"), -1},
        {0x00C0, typeid(apdu::jacarta::WrongSign), ru("Не удаётся проверить ЭП или ЭП является недействительной"),
         0x00C0},
        {0x6300, typeid(InvalidPassword), catalogue("CP-008010"), 16},
        {0x63C0, typeid(KeyBlocked), catalogue("CP-008006"), -1},
        {0x63C1, typeid(InvalidPassword), catalogue("CP-008009"), 1},
        {0x63C2, typeid(InvalidPassword), cp::localization().message("CP-008008", "2"), 2},
        {0x63C4, typeid(InvalidPassword), cp::localization().message("CP-008008", "4"), 4},
        {0x63C5, typeid(InvalidPassword), cp::localization().message("CP-008007", "5"), 5},
        {0x63CF, typeid(InvalidPassword), cp::localization().message("CP-008007", "15"), 15},
        {0x6400, typeid(DeviceError), catalogue("CP-000001"), 0x6400},
        {0x6700, typeid(DeviceError), ru("Неверная длина данных"), 0x6700},
        {0x6982, typeid(AccessDenied), catalogue("CP-008001"), -1},
        {0x6983, typeid(KeyBlocked), catalogue("CP-008006"), -1},
        {0x6996, typeid(apdu::rutoken::WrongSign), ru("Неверная ЭЦП"), 0x6996},
        {0x69A6, typeid(apdu::CardNotFormatted), ru("Карта еще не отформатирована"), 0x69A6},
        {0x69F0, typeid(FunctionCanceled), catalogue("CP-008011"), -1},
        {0x6A80, typeid(DeviceError), ru("Неверные данные команды"), 0x6A80},
        {0x6A82, typeid(apdu::FileNotFound), ru("Файл не найден или ошибка создания файла"), 0x6A82},
        {0x6A84, typeid(apdu::NoMemory), ru("Не хватает места"), 0x6A84},
        {0x6A86, typeid(DeviceError), ru("Неверные параметры P1-P2"), 0x6A86},
        {0x6A88, typeid(apdu::rutoken::DataNotFound), ru("Отсутствуют необходимые данные"), 0x6A88},
        {0x6B00, typeid(DeviceError), ru("Указано смещение за границами файла"), 0x6B00},
        {0x6D00, typeid(apdu::UnknownCommand), ru("Не найдена команда с данным INS"), 0x6D00},
        {0x6E00, typeid(DeviceError), ru("Не найдена команда с данным CLA"), 0x6E00},
        {0x6F00, typeid(CardIsFull), catalogue("CP-008031"), -1},
        {0x6F87, typeid(apdu::rutoken::CheckSumFailed), ru("Контрольная сумма не совпадает"), 0x6F87},
        {0x9100, typeid(DeviceError), ru("Аппаратная ошибка"), 0x9100},
        {0x9108, typeid(CardIsFull), catalogue("CP-008031"), -1},
        {0x9300, typeid(DeviceError), ru("Ошибка в ОС"), 0x9300},
        {0x9500, typeid(FunctionNotImplemented), catalogue("CP-008053"), -1},
    };
    for (const Case& c : cases) {
        const Outcome o = outcome(c.sw);
        EXPECT_EQ(*o.type, c.type) << std::hex << c.sw << " " << o.type->name();
        EXPECT_EQ(o.text, c.text) << std::hex << c.sw;
        EXPECT_EQ(o.code, c.code) << std::hex << c.sw;
    }
}

TEST(StatusWordTable, EveryOtherRowIsADeviceErrorNamingItsCondition)
{
    const std::string generic = catalogue("CP-008027");
    std::set<std::string> texts;
    for (std::uint16_t sw : apdu::statusWordRows()) {
        const Outcome o = outcome(sw);
        ASSERT_NE(o.type, nullptr);
        // Compares the exact class, so types derived from DeviceError, such as FileNotFound, are
        // skipped too. What remains is the plain rows and 6400.
        if (*o.type != typeid(DeviceError))
            continue;
        EXPECT_EQ(o.code, sw) << std::hex << sw;
        EXPECT_FALSE(o.text.empty()) << std::hex << sw;
        // A row with an empty text would show the generic message and be caught here.
        EXPECT_NE(o.text, generic) << std::hex << sw;
        // insert reports false for a text already in the set, which exposes a row copied without a
        // new wording.
        EXPECT_TRUE(texts.insert(o.text).second) << "two rows share a text: " << std::hex << sw;
    }
    EXPECT_EQ(texts.size(), 92u); // 91 rows of their own text and 6400 with the catalogue one
}

TEST(StatusWordTable, UnlistedWordsGetTheGenericText)
{
    // Several of these lie next to a known word: 9001 after the accepted 9000, 6F01 after 6F00,
    // 9111 after 9110, and 6A87 between two rows. A lookup by range or by first byte would give
    // them a wrong text.
    for (std::uint16_t sw : {0x6281, 0x6A87, 0x9001, 0x6F01, 0x9111, 0x0001}) {
        const Outcome o = outcome(sw);
        EXPECT_EQ(*o.type, typeid(DeviceError)) << std::hex << sw;
        EXPECT_EQ(o.code, sw);
        EXPECT_EQ(o.text, catalogue("CP-008027"));
    }
}

TEST(StatusWordTable, SpecificClassesAreStillDeviceErrors)
{
    // Callers that do not know a class catch DeviceError and read its status word.
    EXPECT_THROW(apdu::Response::handleError(0x6A82), DeviceError);
    // A class from a nested namespace has to share the base as well.
    EXPECT_THROW(apdu::Response::handleError(0x6996), DeviceError);
}

} // namespace
