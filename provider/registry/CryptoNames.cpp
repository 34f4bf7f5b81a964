#include "provider/registry/CryptoNames.h"

#include "base/text/Convert.h"
#include "base/text/Strings.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace crypto
{
namespace
{

// Both name tables are written in UTF-8 here; the display names are handed out in UTF-8.
struct Names {
    const char* shortName;
    const char* fullName;
};

const std::map<std::string, Names, std::less<>>& nameTable()
{
    static const std::map<std::string, Names, std::less<>> table{
        {"cryptopro", {"КриптоПро CSP", "СКЗИ \"КриптоПро CSP\""}},
        {"signalcom", {"Signal-COM CSP", "Криптопровайдер Signal-COM CSP"}},
        {"microsoft", {"Microsoft CSP", "Microsoft Enhanced RSA and AES Cryptographic Provider"}},
        {"vipnet", {"ViPNet CSP", "СКЗИ \"ViPNet CSP\""}},
        {"messagepro", {"Message-PRO", "СКЗИ \"Message-PRO\""}},
        {"pelmo2key", {"Pelmo 2 Key", "USB-токен/смарт-карта \"Pelmo 2 Key\" (СКЗИ \"Квартис-С\")"}},
        {"rutoken", {"Рутокен ЭЦП", "СКЗИ \"РУТОКЕН ЭЦП\""}},
        {"rutoken_2", {"Рутокен ЭЦП 2.0", "СКЗИ \"Рутокен ЭЦП 2.0\""}},
        {"rutoken_2100", {"Рутокен ЭЦП 2.0 2100", "СКЗИ \"Рутокен ЭЦП 2.0 2100\""}},
        {"vuder5", {"VU_DER K", "СКЗИ \"VU_DER K\" Исп.5.1.1"}},
        {"zuvovi", {"VU_DER K – АНГАРА", "СКЗИ \"VU_DER K\" – \"АНГАРА\" Исп.8.1.1"}},
        {"jacarta", {"Криптотокен в составе изделия JaCarta ГОСТ", "СКЗИ \"Криптотокен\" в составе изделия JaCarta ГОСТ"}},
        {"jacarta_2",
         {"Криптотокен 2 в составе изделия JaCarta ГОСТ", "СКЗИ \"Криптотокен 2\" в составе изделия JaCarta ГОСТ"}},
        {"vizorel_1", {"Визорел", "Визорел версии 1.0"}},
        {"cryptokenep", {"Криптотокен ЭП", "Персональное средство электронной подписи \"Криптотокен ЭП\""}},
        {"ccom", {"Крипто-КОМ 3.2", "СКЗИ \"Крипто-КОМ 3.2\""}},
        {"ccom33", {"Крипто-КОМ 3.3", "СКЗИ \"Крипто-КОМ 3.3\""}},
        {"ccom33_40_41", {"Крипто-КОМ 3.3", "СКЗИ \"Крипто-КОМ 3.3\""}},
        {"ccom34", {"Крипто-КОМ 3.4", "СКЗИ \"Крипто-КОМ 3.4\""}},
        {"ccom341", {"Крипто-КОМ 3.4", "СКЗИ \"Крипто-КОМ 3.4\" (вариант исполнения 42, 43)"}},
        {"crc", {"Крипто-Си 1.0", "ПБЗИ \"Крипто-Си 1.0\""}},
        {"crc2", {"Крипто-Си 2.0", "ПБЗИ \"Крипто-Си\" Версия 2.0"}},
        {"agava", {"Агава-С", "ПБЗИ \"Агава-С 5.0\""}},
        {"omt", {"MAC-токен ORVEX", "MAC-токен ORVEX"}},
        {"std", {"", ""}},
    };
    return table;
}

struct Chip {
    const char* chip;
    std::int32_t package;
};

// Chip text and package of the hardware types whose chip does not depend on the card ("pelmo2key"
// takes both from the device itself).
const std::map<std::string, Chip, std::less<>>& chipTable()
{
    static const std::map<std::string, Chip, std::less<>> table{
        {"rutoken", {"RUTOKEN_ECP", 101}},     {"rutoken_2", {"RUTOKEN_ECP_2", 401}},
        {"rutoken_2100", {"RUTOKEN_ECP_2", 402}}, {"vuder5", {"VUDER_K", 201}},
        {"zuvovi", {"VUDER_K", 202}},          {"jacarta", {"JACARTA_GOST", 301}},
        {"jacarta_2", {"JACARTA_GOST", 303}},  {"cryptokenep", {"JACARTA_GOST", 302}},
        {"vizorel_1", {"ST19", 5}},
    };
    return table;
}

bool isCspCrypto(std::string_view cryptoType)
{
    return cryptoType == "cryptopro" || cryptoType == "signalcom" || cryptoType == "vipnet" ||
           cryptoType == "microsoft";
}

const Names& names(std::string_view cryptoType)
{
    const auto found = nameTable().find(cryptoType);
    if (found == nameTable().end())
        throw UnknownCryptoType();
    return found->second;
}

} // namespace

const std::vector<std::string>& defaultAllowed()
{
    static const std::vector<std::string> list{
        "zuvovi", "pelmo2key", "rutoken", "rutoken_2", "rutoken_2100", "vuder5",       "jacarta", "vizorel_1",
        "cryptokenep", "jacarta_2", "ccom", "ccom33",  "ccom34",       "ccom33_40_41", "ccom341", "crc",
        "agava",  "std",       "cryptopro", "signalcom", "messagepro", "omt",          "vipnet",
    };
    return list;
}

bool isHardwareCrypto(std::string_view cryptoType)
{
    static const std::vector<std::string_view> hardware{"zuvovi",  "pelmo2key", "rutoken",   "rutoken_2",
                                                        "rutoken_2100", "vuder5", "jacarta", "vizorel_1",
                                                        "cryptokenep",  "jacarta_2"};
    return std::find(hardware.begin(), hardware.end(), cryptoType) != hardware.end();
}

void checkAllowed(std::string_view cryptoType, const std::vector<std::string>& allowed)
{
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), cryptoType) == allowed.end())
        throw CryptoTypeNotAllowed(cryptoType);
}

void checkKnown(std::string_view cryptoType)
{
    const auto& known = defaultAllowed();
    if (std::find(known.begin(), known.end(), cryptoType) == known.end())
        throw UnknownCryptoType();
}

std::string getName(std::string_view cryptoType)
{
    return names(cryptoType).fullName;
}

std::string getShortName(std::string_view cryptoType)
{
    return names(cryptoType).shortName;
}

std::string getTypeByKeyStoreType(KeyStoreType type)
{
    if (type == 2)
        return "cryptopro";
    if (type == 3)
        return "omt";
    throw FunctionNotImplemented();
}

std::vector<KeyStoreType> getKeyStoreTypesByCrypto(std::string_view cryptoType)
{
    if (isHardwareCrypto(cryptoType))
        return {0};
    if (cryptoType == "cryptopro")
        return {2};
    if (cryptoType == "omt")
        return {3};
    return {};
}

std::int32_t getKeyStoreProtocol(std::string_view cryptoType)
{
    if (isHardwareCrypto(cryptoType) || cryptoType == "omt")
        return 0;
    if (isCspCrypto(cryptoType))
        return 2;
    return -1;
}

std::string getChipTypeByCrypto(std::string_view cryptoType)
{
    if (!isHardwareCrypto(cryptoType) || cryptoType == "pelmo2key")
        return {};
    const auto found = chipTable().find(cryptoType);
    if (found == chipTable().end())
        throw std::out_of_range("map::at:  key not found");
    return makeChipTypeInfo(found->second.chip, found->second.package);
}

std::string makeChipTypeInfo(std::string_view chip, std::int32_t package)
{
    if (chip.empty())
        return {};
    return std::string(chip) + "-" + qs::addLeadingZero(conv::int_to_str(package), 3);
}

} // namespace crypto
