/*
 * Shortens Windows-1251 aliases by putting one byte in place of common Russian letter groups, and
 * expands them again. Both directions walk the same list of tables and pass each one to a loop
 * that edits the string in place. Longer groups come first, because a short group replaced early
 * would break up a longer one. The list is built on first use and does not change afterwards.
 */
#include "provider/keys/AliasCompression.h"

#include "base/text/Encoding.h"

#include <algorithm>

namespace
{

struct Entry {
    std::uint8_t code;
    const char* utf8Text;
};

// One table with its texts converted to Windows-1251 once.
struct Table {
    // Parallel to texts: index i in both is the same entry, and the loops rely on equal lengths.
    std::vector<std::uint8_t> codes;
    std::vector<std::string> texts;

    explicit Table(std::initializer_list<Entry> entries)
    {
        for (const auto& entry : entries) {
            codes.push_back(entry.code);
            texts.push_back(encoding::utf8_to_cp1251(entry.utf8Text));
        }
    }
    std::int16_t count() const { return static_cast<std::int16_t>(codes.size()); }
};

// Words (stems without their first letter), then four-, three- and two-letter groups: the order in
// which both directions apply them.
const std::vector<Table>& dictionary()
{
    // A function-local static, so the conversion runs once, on the first call, and initialisation
    // is thread-safe.
    static const std::vector<Table> tables{
        Table{{0xB6, "иректор"}, {0xB7, "ухгалтер"}, {0xBC, "енеральный"}, {0x7F, "лавный"}},
        Table{{0x01, "лько"},
              {0x02, "врем"},
              {0x03, "тобы"},
              {0x04, "огда"},
              {0x05, "азал"},
              {0x06, "олып"},
              {0x07, "еред"},
              {0x08, "отор"},
              {0xB5, "ключ"}},
        Table{{0x09, "ств"},
              {0x0B, "был"},
              {0x0C, "при"},
              {0x0E, "про"},
              {0x0F, "ере"},
              {0x10, "ого"},
              {0x11, "ост"},
              {0x12, "ись"},
              {0x13, "енн"},
              {0x14, "вет"}},
        Table{{0x15, "то"}, {0x16, "ст"}, {0x17, "ов"}, {0x18, "ен"}, {0x19, "по"}, {0x1A, "аз"},
              {0x1B, "ак"}, {0x1C, "ер"}, {0x1D, "ол"}, {0x1E, "ор"}, {0x1F, "он"}, {0x80, "ел"},
              {0x85, "ет"}, {0x86, "ам"}, {0x87, "от"}, {0x89, "ом"}, {0x8A, "ас"}, {0x8C, "ан"},
              {0x8D, "ин"}, {0x8E, "ск"}, {0x8F, "на"}, {0x90, "за"}, {0x99, "ар"}, {0x9A, "ик"},
              {0x9C, "пр"}, {0x9D, "ев"}, {0x9E, "ив"}, {0x9F, "ит"}, {0xA0, "ил"}, {0xA1, "ед"},
              {0xA2, "ем"}, {0xA3, "ть"}, {0xA4, "ал"}, {0xA5, "ат"}, {0xA6, "ав"}, {0xA7, "ся"},
              {0xA9, "ее"}, {0xAC, "об"}, {0xAD, "од"}, {0xAE, "ос"}, {0xAF, "ис"}, {0xB0, "ог"},
              {0xB1, "им"}, {0xB2, "ег"}, {0xB3, "ич"}, {0xB4, "сь"}, {0xBD, "оо"}, {0xBE, " \""},
              {0xBF, "\" "}},
    };
    return tables;
}

} // namespace

// For example, "который" becomes к, 0x08, ы, й: seven bytes shrink to four through "отор". Had the
// two-letter table run first, "то" would have been replaced and "отор" would no longer match.
void encode(std::string& text, const std::uint8_t* codes, const std::string* texts, std::int16_t count)
{
    for (std::int16_t i = 0; i < count; ++i) {
        const std::string& entry = texts[i];
        // An empty text is found at position 0 every time, so without this the inner loop would
        // never end.
        if (entry.empty())
            continue;
        for (auto at = text.find(entry); at != std::string::npos; at = text.find(entry))
            text.replace(at, entry.size(), 1, static_cast<char>(codes[i]));
    }
}

void decode(std::string& text, const std::uint8_t* codes, const std::string* texts, std::int16_t count)
{
    for (std::int16_t i = 0; i < count; ++i) {
        // Codes above 0x7F turn negative where char is signed; the cast gives the same value the
        // string holds, so the search matches.
        const char code = static_cast<char>(codes[i]);
        // The search resumes behind the inserted text, so the current entry is not applied to its
        // own output.
        for (auto at = text.find(code); at != std::string::npos; at = text.find(code, at + texts[i].size()))
            text.replace(at, 1, texts[i]);
    }
}

void encodeAlias(std::string& cp1251Alias)
{
    for (const auto& table : dictionary())
        encode(cp1251Alias, table.codes.data(), table.texts.data(), table.count());
}

void decodeAlias(std::string& cp1251Alias)
{
    for (const auto& table : dictionary())
        decode(cp1251Alias, table.codes.data(), table.texts.data(), table.count());
}

std::vector<std::uint8_t> aliasDictionaryCodes()
{
    std::vector<std::uint8_t> codes;
    for (const auto& table : dictionary())
        codes.insert(codes.end(), table.codes.begin(), table.codes.end());
    // The tables are not in code order, for instance the first one ends with 0x7F after 0xBC, so
    // the joined list has to be sorted.
    std::sort(codes.begin(), codes.end());
    return codes;
}
