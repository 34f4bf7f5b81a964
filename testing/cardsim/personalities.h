// The personalities a bridge or a test can ask for by name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "testing/cardsim/card.h"

namespace cardsim {

struct TokenSecrets {
  Bytes pin;
  Bytes puk;
};

// One card by name: "vuder" (a personalised VU_DER K token with the given secrets and, with
// key_slots such as "0,3", key pairs in those slots; "vuder-printable" the same with a serial of
// printable characters, as the core library's token class for the own module needs; "vuder-spent" with
// a deactivated key file in every key slot, as 110 key renewals leave it), "blank" (a VU_DER K card without its
// application), "iso" (the foreign ISO card), "mactoken" (a usable MAC token), "mactoken-fresh"
// (a MAC token waiting for its first-use activation), "pelmo2key" (the maker's applet, set up, no PIN, no
// keys; "pelmo2key-st23" on the other chip; "pelmo2key-blank" without the applet's set-up), "vizorel"
// (the applet with a screen that confirms everything), "jacarta" (the JaCarta GOST applet, initialised,
// no user PIN, no keys), "jacarta-gost2" (the JaCarta GOST 2.0 model with the given PIN as user PIN
// and PUK as administrator PIN, no keys), "zidevuzuz" (a VU_DER K token as delivered: no
// PIN, free key slots; "zidevuzuz-cpprnt" with the CSP's CP_PRNT application) and "rutoken" (a Rutoken
// ECP outside the 2.0 family with PIN "12345678"), "rutoken2" and "rutoken2100" (a Rutoken ECP 2.0 and its
// 2100 variant, serial 0A1B2C3D in bytes 4 to 7, PIN "12345678", no objects). Null for an unknown name.
std::shared_ptr<Card> make_personality(const std::string& name, const TokenSecrets& secrets,
                                       const char* key_slots);
// The cards of "NAME" or "NAME,NAME" (the second is null for one name); nothing when a name is unknown.
std::optional<std::pair<std::shared_ptr<Card>, std::shared_ptr<Card>>> make_personalities(
    const std::string& names, const TokenSecrets& secrets, const char* key_slots);
std::string personality_names();

}  // namespace cardsim
