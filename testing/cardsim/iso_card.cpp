#include "testing/cardsim/iso_card.h"

#include <sstream>
#include <stdexcept>

#include "testing/cardsim/hex.h"

namespace cardsim {

namespace {

// The fixture of IsoCard::standard(): one application DF with a readable file.
const char STANDARD_FIXTURE[] =
    "# a foreign ISO card: T=1, one application, one PIN\n"
    "atr 3B 82 81 01 4F 52 1F\n"
    "df 3F00/5000 name A0 00 00 00 01 50 00\n"
    "ef 3F00/5000/5001 48 65 6C 6C 6F\n"
    "ef 3F00/2F00 61 0B 4F 07 A0 00 00 00 01 50 00 50 00\n"
    "pin 01 31 32 33 34 tries 3\n"
    "seed 7\n";

std::vector<uint16_t> parse_path(const std::string& text)
{
  std::vector<uint16_t> path;
  std::istringstream parts(text);
  std::string id;
  while (std::getline(parts, id, '/'))
    path.push_back(static_cast<uint16_t>(std::stoul(id, nullptr, 16)));
  return path;
}

// Adds a file at the path; its parent must exist already.
File* add_at(File& mf, const std::vector<uint16_t>& path, uint8_t kind)
{
  if (path.size() < 2 || path[0] != 0x3F00)
    throw std::invalid_argument("a path starts at 3F00 and names a file below it");
  File* parent = find_path(mf, std::vector<uint16_t>(path.begin(), path.end() - 1));
  if (parent == nullptr || !parent->is_df() || parent->child(path.back()) != nullptr)
    throw std::invalid_argument("no parent DF, or the file exists");
  auto f = std::make_unique<File>();
  f->fid = path.back();
  f->kind = kind;
  return parent->add(std::move(f));
}

std::string rest_of(std::istringstream& words)
{
  std::string rest;
  std::getline(words, rest);
  return rest;
}

}  // namespace

IsoCard::IsoCard() : mf_(std::make_unique<File>())
{
  mf_->fid = 0x3F00;
  mf_->kind = File::KIND_DF;
  at_.mf = mf_.get();
  at_.to_mf();
}

std::unique_ptr<IsoCard> IsoCard::load(const std::string& fixture_text)
{
  std::unique_ptr<IsoCard> card(new IsoCard());
  std::istringstream lines(fixture_text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty() || line[0] == '#')
      continue;
    try {
      std::istringstream words(line);
      std::string what, path;
      words >> what;
      if (what == "atr") {
        card->atr_ = from_hex(rest_of(words));
      } else if (what == "df") {
        words >> path;
        File* df = add_at(*card->mf_, parse_path(path), File::KIND_DF);
        std::string name_word;
        if (words >> name_word) {
          if (name_word != "name")
            throw std::invalid_argument("expected name");
          df->name = from_hex(rest_of(words));
        }
      } else if (what == "ef") {
        words >> path;
        File* ef = add_at(*card->mf_, parse_path(path), File::KIND_TRANSPARENT);
        ef->content = from_hex(rest_of(words));
        ef->size = static_cast<uint16_t>(ef->content.size());
      } else if (what == "pin") {
        std::string ref, rest = (words >> ref, rest_of(words));
        size_t at = rest.find(" tries ");
        if (at == std::string::npos)
          throw std::invalid_argument("expected tries");
        ReferenceData& pin = card->pins_[static_cast<uint8_t>(std::stoul(ref, nullptr, 16))];
        pin.value = from_hex(rest.substr(0, at));
        pin.tries = pin.max_tries = std::stoi(rest.substr(at + 7));
        if (pin.tries < 1 || pin.tries > 15)
          throw std::invalid_argument("tries out of 1..15");
      } else if (what == "seed") {
        unsigned seed = 0;
        words >> seed;
        card->random_.seed(seed);
      } else {
        throw std::invalid_argument("unknown line");
      }
    } catch (const std::exception& e) {
      throw std::invalid_argument("fixture line " + std::to_string(number) + " (" + e.what() + "): " + line);
    }
  }
  if (card->atr_.size() < 2)
    throw std::invalid_argument("fixture: no ATR");
  return card;
}

std::unique_ptr<IsoCard> IsoCard::standard()
{
  return load(STANDARD_FIXTURE);
}

void IsoCard::reset()
{
  for (auto& [ref, pin] : pins_)
    pin.verified = false;
  at_.to_mf();
}

bool IsoCard::any_verified() const
{
  for (const auto& [ref, pin] : pins_)
    if (pin.verified)
      return true;
  return false;
}

Response IsoCard::process(const Command& cmd)
{
  if (cmd.cla != 0x00)
    return Response::status(0x6E00);
  switch (cmd.ins) {
  case 0xA4: return select_file(at_, cmd);
  case 0xB0: return read_binary(at_, cmd);
  case 0xD6: return update_binary(at_, cmd, any_verified());
  case 0x20: return verify(cmd);
  case 0x84: return challenge(cmd);
  default: return Response::status(0x6D00);
  }
}

Response IsoCard::verify(const Command& cmd)
{
  auto it = pins_.find(cmd.p2);
  if (cmd.p1 != 0x00 || it == pins_.end())
    return Response::status(0x6A88);
  return verify_reference(it->second, cmd.data);
}

Response IsoCard::challenge(const Command& cmd)
{
  if (!cmd.le || !cmd.data.empty())
    return Response::status(0x6700);
  return Response{random_.next(*cmd.le), 0x9000};
}

}  // namespace cardsim
