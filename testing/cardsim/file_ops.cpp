#include "testing/cardsim/file_ops.h"

#include <algorithm>
#include <map>

namespace cardsim {

namespace {

Response selected(FileCursor& at, File* f, const Command& cmd)
{
  if (f == nullptr)
    return Response::status(0x6A82);
  at.current = f;
  if (f->is_df())
    at.current_df = f;
  if ((cmd.p2 & 0x0C) == 0x0C)
    return Response::status(0x9000);
  return Response{f->fcp(), 0x9000};
}

File* current_ef(const FileCursor& at)
{
  return at.current != nullptr && !at.current->is_df() && at.current->kind == File::KIND_TRANSPARENT ? at.current
                                                                                                     : nullptr;
}

// The FCP template items of a CREATE FILE data field.
std::map<uint8_t, Bytes> parse_template(const Bytes& data)
{
  std::map<uint8_t, Bytes> items;
  if (data.size() < 2 || data[0] != 0x62 || data[1] + 2u > data.size())
    return items;
  size_t at = 2, end = 2u + data[1];
  while (at + 2 <= end && at + 2 + data[at + 1] <= end) {
    items[data[at]] = Bytes(data.begin() + static_cast<long>(at + 2),
                            data.begin() + static_cast<long>(at + 2 + data[at + 1]));
    at += 2u + data[at + 1];
  }
  return items;
}

}  // namespace

File* find_path(File& mf, const std::vector<uint16_t>& path)
{
  File* f = &mf;
  for (size_t i = 0; i < path.size() && f != nullptr; ++i)
    if (!(i == 0 && path[i] == 0x3F00))
      f = f->child(path[i]);
  return f;
}

Response select_file(FileCursor& at, const Command& cmd)
{
  switch (cmd.p1) {
  case 0x00: {
    if (cmd.data.size() == 2) {
      uint16_t fid = static_cast<uint16_t>(cmd.data[0] << 8 | cmd.data[1]);
      return selected(at, fid == 0x3F00 ? at.mf : at.current_df->child(fid), cmd);
    }
    if (!cmd.data.empty())
      return Response::status(0x6700);
    // First (P2 04/0C) or next (P2 06/0E) file of the current DF, in creation order.
    auto& kids = at.current_df->children;
    if ((cmd.p2 & 0x02) == 0)
      return selected(at, kids.empty() ? nullptr : kids.front().get(), cmd);
    auto it = std::find_if(kids.begin(), kids.end(), [&at](const auto& c) { return c.get() == at.current; });
    if (it == kids.end() || ++it == kids.end())
      return Response::status(0x6A82);
    return selected(at, it->get(), cmd);
  }
  case 0x03:
    return selected(at, at.current_df->parent != nullptr ? at.current_df->parent : at.mf, cmd);
  case 0x04:
    return selected(at, at.mf->find_df_by_name(cmd.data), cmd);
  case 0x08:
  case 0x09: {
    if (cmd.data.empty() || cmd.data.size() % 2 != 0)
      return Response::status(0x6700);
    File* f = cmd.p1 == 0x08 ? at.mf : at.current_df;
    for (size_t i = 0; i < cmd.data.size() && f != nullptr; i += 2)
      f = f->child(static_cast<uint16_t>(cmd.data[i] << 8 | cmd.data[i + 1]));
    return selected(at, f, cmd);
  }
  default:
    return Response::status(0x6A86);
  }
}

Response read_binary(const FileCursor& at, const Command& cmd)
{
  File* f = current_ef(at);
  if (f == nullptr)
    return Response::status(0x6986);
  if (f->lcs == 0x04)
    return Response::status(0x6985);
  size_t offset = static_cast<size_t>((cmd.p1 & 0x7F) << 8 | cmd.p2);
  if (offset >= f->content.size())
    return Response::status(0x6B00);
  size_t n = std::min(cmd.le.value_or(256), f->content.size() - offset);
  return Response{Bytes(f->content.begin() + static_cast<long>(offset),
                        f->content.begin() + static_cast<long>(offset + n)),
                  0x9000};
}

Response update_binary(const FileCursor& at, const Command& cmd, bool allowed)
{
  File* f = current_ef(at);
  if (f == nullptr)
    return Response::status(0x6986);
  if (!allowed)
    return Response::status(0x6982);
  size_t offset = static_cast<size_t>((cmd.p1 & 0x7F) << 8 | cmd.p2);
  if (offset + cmd.data.size() > f->content.size())
    return Response::status(0x6A84);
  std::copy(cmd.data.begin(), cmd.data.end(), f->content.begin() + static_cast<long>(offset));
  return Response::status(0x9000);
}

Response create_file(FileCursor& at, const Command& cmd, bool allowed)
{
  if (!allowed)
    return Response::status(0x6982);
  auto items = parse_template(cmd.data);
  if (items.count(0x83) == 0 || items[0x83].size() != 2 || items.count(0x82) == 0 || items[0x82].empty())
    return Response::status(0x6A80);
  uint16_t fid = static_cast<uint16_t>(items[0x83][0] << 8 | items[0x83][1]);
  if (at.current_df->child(fid) != nullptr)
    return Response::status(0x6A89);
  auto f = std::make_unique<File>();
  f->fid = fid;
  f->kind = items[0x82][0];
  f->sa = items[0x86];
  f->lcs = 0x01;  // created; ACTIVATE makes it operational
  if (f->kind == File::KIND_TRANSPARENT) {
    const Bytes& size = items[0x80];
    uint16_t n = size.size() == 2 ? static_cast<uint16_t>(size[0] << 8 | size[1]) : 0;
    f->size = n;
    f->content.assign(n, 0x00);
  }
  if (items.count(0x84))
    f->name = items[0x84];
  at.current = at.current_df->add(std::move(f));
  if (at.current->is_df())
    at.current_df = at.current;
  return Response::status(0x9000);
}

Response delete_file(FileCursor& at, bool allowed)
{
  File* f = at.current;
  if (f == nullptr || f == at.mf)
    return Response::status(0x6985);
  if (!allowed || f->undeletable)
    return Response::status(0x6982);
  File* parent = f->parent;
  if (f->is_df() || at.current_df == f)
    at.current_df = parent;
  at.current = parent;
  parent->remove_child(f);
  return Response::status(0x9000);
}

Response set_life_cycle(const FileCursor& at, uint8_t lcs, bool allowed)
{
  if (at.current == nullptr)
    return Response::status(0x6985);
  if (!allowed)
    return Response::status(0x6982);
  at.current->lcs = lcs;
  return Response::status(0x9000);
}

}  // namespace cardsim
