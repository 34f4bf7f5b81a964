#include "testing/cardsim/file_system.h"

#include <algorithm>

namespace cardsim {

static void append_tlv(Bytes& out, uint8_t tag, const Bytes& value)
{
  out.push_back(tag);
  if (value.size() >= 128)
    out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

Bytes encode_tlvs(const std::vector<Tlv>& items)
{
  Bytes out;
  for (const Tlv& t : items)
    append_tlv(out, t.tag, t.value);
  return out;
}

static Bytes be16(uint16_t v)
{
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes File::fcp() const
{
  std::vector<Tlv> items;
  if (size)
    items.push_back({0x80, be16(*size)});
  if (size81)
    items.push_back({0x81, be16(*size81)});
  items.push_back({0x82, {kind}});
  items.push_back({0x83, be16(fid)});
  if (!name.empty())
    items.push_back({0x84, name});
  if (lcs)
    items.push_back({0x8A, {*lcs}});
  if (!sa.empty())
    items.push_back({0x86, sa});
  if (!proprietary.empty())
    items.push_back({0xA5, encode_tlvs(proprietary)});
  items.insert(items.end(), extra.begin(), extra.end());
  Bytes out;
  append_tlv(out, 0x62, encode_tlvs(items));
  return out;
}

File* File::child(uint16_t id) const
{
  for (const auto& c : children)
    if (c->fid == id)
      return c.get();
  return nullptr;
}

File* File::add(std::unique_ptr<File> f)
{
  f->parent = this;
  children.push_back(std::move(f));
  return children.back().get();
}

void File::remove_child(const File* f)
{
  children.erase(std::remove_if(children.begin(), children.end(), [f](const auto& c) { return c.get() == f; }),
                 children.end());
}

Tlv* File::a5(uint8_t tag)
{
  for (Tlv& t : proprietary)
    if (t.tag == tag)
      return &t;
  return nullptr;
}

File* File::find_df_by_name(const Bytes& df_name)
{
  if (is_df() && name == df_name)
    return this;
  for (const auto& c : children)
    if (c->is_df())
      if (File* found = c->find_df_by_name(df_name))
        return found;
  return nullptr;
}

}  // namespace cardsim
