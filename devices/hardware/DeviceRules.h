#pragma once

#include "pki/asn1/ByteVector.h"
#include "provider/keystore/KeyStore.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The device classes detection can choose, each with a constructor slot that its driver fills.
enum class DeviceClass {
    Pelmo2Key,
    VUDerK,
    RuToken,
    RuToken2,
    RuToken2100,
    CryptoTokenEP2,
    CryptoTokenEP,
    JaCarta,
    VUDerKZuvovi,
    MacToken,
    Vizorel,
};

// Creates the device for the reader (the reader's name as PC/SC gives it).
using DeviceConstructor = std::function<std::shared_ptr<KeyStore>(const std::string& readerName)>;
using DeviceConstructors = std::map<DeviceClass, DeviceConstructor>;

// What detection compares reader names and ATRs with. Name texts are lower case: detection asks
// whether the lower-cased reader name contains them.
struct DetectionRules {
    std::vector<std::string_view> maker;     // the maker's readers: only Pelmo2Key, its failure is final
    std::vector<std::string_view> generic;   // readers that may hold Pelmo2Key or anything else
    std::string_view vuder;                  // VU_DER K by name
    std::string_view rutoken;                // Rutoken, told apart by a GET DATA probe
    std::string_view vizorel;                // the visual-confirmation device, after every ATR test
    ByteVector jacartaAtr;                   // JaCarta GOST 2.0, CryptoTokenEP, JaCarta in turn
    ByteVector zuvoviAtr;                    // ZE_ZIZ O Dadozu, confirmed by its OS version
    DeviceConstructors constructors;         // a missing or empty slot throws UnknownDevice
};

const DetectionRules& detectionRules();
