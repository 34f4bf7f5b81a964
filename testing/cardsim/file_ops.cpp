#include "testing/cardsim/file_ops.h"

#include <algorithm>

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

}  // namespace cardsim
