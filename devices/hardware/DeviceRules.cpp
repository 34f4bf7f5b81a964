/*
 * Supplies the data that detection works with: name texts, two ATRs and one constructor per device
 * class, all in a single constant table. The table is built on the first call and shared by
 * reference afterwards. Building it creates no device, since each constructor is a lambda that
 * runs only when detection picks its class.
 */
#include "devices/hardware/DeviceRules.h"

#include "devices/cryptotokenep/CryptoTokenEP.h"
#include "devices/jacarta/JaCarta.h"
#include "devices/mactoken/MacToken.h"
#include "devices/pelmo2key/Pelmo2Key.h"
#include "devices/rutoken/RuToken.h"
#include "devices/vizorel/Vizorel.h"
#include "devices/vuderk/VUDerK.h"
#include "pkcs11/jacarta/CryptoTokenEP2.h"
#include "pkcs11/rutoken/RuToken2.h"
#include "pkcs11/zuvovi/VUDerKZuvovi.h"

// The one table of device detection. A driver joins by filling its constructor slot here.
const DetectionRules& detectionRules()
{
    // The values are assigned by position, so they must follow the field order of DetectionRules;
    // swapping two neighbouring texts would still compile and silently change what is detected.
    // Texts must be lower case, because the reader name is lower-cased before the search and a
    // capital letter here would never match. The string views point to literals, which live as
    // long as the program.
    static const DetectionRules rules{
        {"pelmo2key", "ft scr2000", "rutoken magistra", "feitian scr301", "orvex itoken"},
        {"castles", "omnikey", "reader"},
        "zidevuzuz",
        "aktiv rutoken ecp",
        "orvex vizorel",
        {0x3B, 0xDC, 0x18, 0xFF, 0x81, 0x91, 0xFE, 0x1F, 0xC3, 0x80, 0x73,
         0xC8, 0x21, 0x13, 0x66, 0x01, 0x06, 0x11, 0x59, 0x00, 0x01, 0x28},
        {0x3B, 0x9E, 0x96, 0x00, 0x80, 0x31, 0xC0, 0x65, 0x4D, 0x53, 0x00, 0x00, 0x00, 0x72, 0xF7, 0x41, 0x81, 0x07},
        {
            {DeviceClass::Pelmo2Key,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<Pelmo2Key>(reader); }},
            {DeviceClass::VUDerK,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<VUDerK>(reader); }},
            {DeviceClass::RuToken,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<RuToken>(reader); }},
            {DeviceClass::RuToken2,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<RuToken2>(reader); }},
            {DeviceClass::RuToken2100,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<RuToken2100>(reader); }},
            {DeviceClass::CryptoTokenEP2,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<CryptoTokenEP2>(reader); }},
            {DeviceClass::CryptoTokenEP,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<CryptoTokenEP>(reader); }},
            {DeviceClass::JaCarta,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<JaCarta>(reader); }},
            {DeviceClass::VUDerKZuvovi,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> {
                 // The declared return type converts the driver's pointer to the KeyStore pointer
                 // that the slot's signature promises.
                 return std::make_shared<VUDerKZuvovi>(reader);
             }},
            {DeviceClass::MacToken,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<MacToken>(reader); }},
            {DeviceClass::Vizorel,
             [](const std::string& reader) -> std::shared_ptr<KeyStore> { return std::make_shared<Vizorel>(reader); }},
        },
    };
    // The reference stays valid until the program ends, and a caller who needs other constructors
    // has to copy the table first.
    return rules;
}
