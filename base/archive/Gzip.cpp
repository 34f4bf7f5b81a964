#include "base/archive/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>

// "Ошибка сжатия данных с помощью zlib." in Windows-1251.
const std::runtime_error DEFLATE_ERROR(
    "\xce\xf8\xe8\xe1\xea\xe0\x20\xf1\xe6\xe0\xf2\xe8\xff\x20\xe4\xe0\xed\xed\xfb\xf5\x20\xf1\x20"
    "\xef\xee\xec\xee\xf9\xfc\xfe\x20\x7a\x6c\x69\x62\x2e");
// "Ошибка распаковки данных с помощью zlib." in Windows-1251.
const std::runtime_error INFLATE_ERROR(
    "\xce\xf8\xe8\xe1\xea\xe0\x20\xf0\xe0\xf1\xef\xe0\xea\xee\xe2\xea\xe8\x20\xe4\xe0\xed\xed\xfb"
    "\xf5\x20\xf1\x20\xef\xee\xec\xee\xf9\xfc\xfe\x20\x7a\x6c\x69\x62\x2e");

namespace gzip
{
namespace
{

constexpr std::size_t CHUNK = 16384;
constexpr int GZIP_WINDOW_BITS = 15 + 16; // 32 KiB window with the gzip wrapper
constexpr int MEMORY_LEVEL = 8;

using Bytes = std::vector<std::uint8_t>;

// An initialised zlib stream with the gzip wrapper, ended on every path.
class GzipStream
{
  public:
    enum class Direction { Deflate, Inflate };

    explicit GzipStream(Direction direction) : direction_(direction)
    {
        const int result = direction == Direction::Deflate
                               ? deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS,
                                              MEMORY_LEVEL, Z_DEFAULT_STRATEGY)
                               : inflateInit2(&stream_, GZIP_WINDOW_BITS);
        if (result != Z_OK)
            throw error();
    }
    ~GzipStream() { direction_ == Direction::Deflate ? deflateEnd(&stream_) : inflateEnd(&stream_); }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    const std::runtime_error& error() const
    {
        return direction_ == Direction::Deflate ? DEFLATE_ERROR : INFLATE_ERROR;
    }

    // Feeds the input slice by slice; for each slice, calls step (stream, last slice) until it
    // leaves room in the output buffer, appending what every call produced. True once step
    // reports the end of the stream, which stops the feeding.
    template <typename Step> bool pump(const Bytes& input, Bytes& out, Step step)
    {
        std::array<std::uint8_t, CHUNK> buffer;
        for (std::size_t offset = 0; offset < input.size();) {
            const std::size_t slice = std::min(CHUNK, input.size() - offset);
            const bool last = offset + slice == input.size();
            stream_.next_in = const_cast<Bytef*>(input.data() + offset);
            stream_.avail_in = static_cast<uInt>(slice);
            do {
                stream_.next_out = buffer.data();
                stream_.avail_out = CHUNK;
                const int result = step(&stream_, last);
                out.insert(out.end(), buffer.begin(), buffer.begin() + (CHUNK - stream_.avail_out));
                if (result == Z_STREAM_END)
                    return true;
            } while (stream_.avail_out == 0);
            offset += slice;
        }
        return false;
    }

  private:
    Direction direction_;
    z_stream stream_{};
};

} // namespace

std::vector<std::uint8_t> deflateBuffer(const std::vector<std::uint8_t>& input)
{
    Bytes out;
    if (input.empty())
        return out;
    GzipStream deflater(GzipStream::Direction::Deflate);
    deflater.pump(input, out, [](z_stream* stream, bool last) {
        const int result = deflate(stream, last ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR)
            throw DEFLATE_ERROR;
        return result;
    });
    return out;
}

std::vector<std::uint8_t> inflateBuffer(const std::vector<std::uint8_t>& input)
{
    Bytes out;
    if (input.empty())
        return out;
    GzipStream inflater(GzipStream::Direction::Inflate);
    const bool ended = inflater.pump(input, out, [](z_stream* stream, bool) {
        const int result = inflate(stream, Z_NO_FLUSH);
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_STREAM_ERROR ||
            result == Z_MEM_ERROR)
            throw INFLATE_ERROR;
        return result;
    });
    // A member cut short would otherwise pass for a complete one with part of its data.
    if (!ended)
        throw INFLATE_ERROR;
    return out;
}

} // namespace gzip
