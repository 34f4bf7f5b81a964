/*
 * Turns names from a command line or a test into configured simulated cards. make_personality
 * compares the name with a fixed chain and returns a new card or null; make_personalities splits a
 * pair at the comma and calls it once per name. The secrets and key slots are passed through to
 * the personalities that use them and ignored by the rest.
 */
#include "testing/cardsim/personalities.h"

#include <cstdlib>

#include "testing/cardsim/iso_card.h"
#include "testing/cardsim/jacarta_card.h"
#include "testing/cardsim/mac_token_card.h"
#include "testing/cardsim/pelmo2key_card.h"
#include "testing/cardsim/rutoken_ecp_card.h"
#include "testing/cardsim/vizorel_card.h"
#include "testing/cardsim/vuder_card.h"
#include "testing/cardsim/zidevuzuz_card.h"

namespace cardsim {

namespace {

// Reads decimal slot numbers separated by commas: "0,3" adds slot 0, steps over the comma and adds
// slot 3. A null or empty string adds nothing.
void add_key_slots(VuderCard& card, const char* slots)
{
  for (const char* at = slots; at != nullptr && *at != '\0';) {
    char* end = nullptr;
    long slot = std::strtol(at, &end, 10);
    // strtol leaves end at the start when it finds no number; without this exit the loop would
    // stay on the same character for ever. Slots read before that point are kept.
    if (end == at)
      break;
    card.add_key_file(static_cast<int>(slot));
    at = *end == ',' ? end + 1 : end;
  }
}

}  // namespace

std::shared_ptr<Card> make_personality(const std::string& name, const TokenSecrets& secrets, const char* key_slots)
{
  if (name == "vuder") {
    auto card = VuderCard::personalised(secrets.pin, secrets.puk);
    add_key_slots(*card, key_slots);
    return card;
  }
  if (name == "vuder-spent") {
    // As 110 key renewals leave a token: every key slot holds a deactivated key file.
    auto card = VuderCard::personalised(secrets.pin, secrets.puk);
    // Fills slots 0 to 109, with life cycle 04 on each file.
    for (int slot = 0; slot < 110; ++slot)
      card->add_key_file(slot, false, 1)->lcs = 0x04;
    return card;
  }
  if (name == "vuder-printable") {
    auto card = VuderCard::personalised(secrets.pin, secrets.puk);
    card->serial = {'V', 'D', 'K', '0', '0', '0', '0', '1', '2', '3', '4', '5', '6'};
    add_key_slots(*card, key_slots);
    return card;
  }
  if (name == "blank")
    return VuderCard::blank();
  if (name == "iso")
    return IsoCard::standard();
  if (name == "mactoken")
    return std::make_shared<MacTokenCard>(MacTokenCard::Usable);
  if (name == "mactoken-fresh")
    return std::make_shared<MacTokenCard>(MacTokenCard::Fresh);
  if (name == "pelmo2key")
    return std::make_shared<Pelmo2KeyCard>();
  if (name == "pelmo2key-st23") {
    Pelmo2KeyCard::Options options;
    options.chip = "ST23";
    return std::make_shared<Pelmo2KeyCard>(options);
  }
  if (name == "pelmo2key-blank") {
    Pelmo2KeyCard::Options options;
    options.initialised = false;
    return std::make_shared<Pelmo2KeyCard>(options);
  }
  if (name == "vizorel")
    return std::make_shared<VizorelCard>();
  if (name == "jacarta")
    return std::make_shared<JaCartaCard>();
  if (name == "jacarta-gost2") {
    JaCartaCard::Options options;
    options.gost2 = true;
    // Here the PUK of the secrets takes the role of the administrator PIN; the plain jacarta card
    // above ignores both secrets.
    options.pin = secrets.pin;
    options.admin_pin = secrets.puk;
    return std::make_shared<JaCartaCard>(options);
  }
  if (name == "zidevuzuz" || name == "zidevuzuz-cpprnt") {
    ZidevUzuzCard::Options options;
    // Both names share this branch and differ in this one option.
    options.crypto_pro_printer = name == "zidevuzuz-cpprnt";
    return std::make_shared<ZidevUzuzCard>(options);
  }
  if (name == "rutoken")
    return std::make_shared<RutokenEcpCard>();
  if (name == "rutoken2" || name == "rutoken2100") {
    RutokenEcpCard::Options options;
    options.family_2_0 = true;
    options.model_2100 = name == "rutoken2100";
    options.serial = {0x00, 0x00, 0x00, 0x02, 0x0A, 0x1B, 0x2C, 0x3D};
    return std::make_shared<RutokenEcpCard>(options);
  }
  return nullptr;
}

std::optional<std::pair<std::shared_ptr<Card>, std::shared_ptr<Card>>> make_personalities(
    const std::string& names, const TokenSecrets& secrets, const char* key_slots)
{
  // Without a comma, find gives npos and substr returns the whole string, so a single name takes
  // the same path.
  size_t comma = names.find(',');
  auto first = make_personality(names.substr(0, comma), secrets, key_slots);
  std::shared_ptr<Card> second;
  if (comma != std::string::npos)
    second = make_personality(names.substr(comma + 1), secrets, key_slots);
  // A null second card is right for a single name but an error after a comma, so the comma is
  // tested again. "vuder," fails on its empty second name, and of three names the last two are
  // looked up as one unknown name.
  if (!first || (comma != std::string::npos && !second))
    return std::nullopt;
  return std::make_pair(first, second);
}

// This list is written by hand and not drawn from make_personality, so a name added or removed
// there has to be changed here as well.
std::string personality_names()
{
  return "vuder, vuder-printable, vuder-spent, blank, iso, mactoken, mactoken-fresh, pelmo2key, pelmo2key-st23, pelmo2key-blank, vizorel, jacarta, jacarta-gost2, zidevuzuz, zidevuzuz-cpprnt, rutoken, rutoken2, rutoken2100";
}

}  // namespace cardsim
