/*
 * Builds and reads DER elements. Writing goes from the inside out: the content is made first, then
 * tlv puts tag and length before it. Reader cuts one element after another off the front of a view
 * without copying, so the underlying buffer must outlive the reader and the views it returns.
 * Broken input ends in NTE_BAD_DATA through malformed().
 */
#include "platform/csp/core/Der.h"

#include "platform/csp/core/CspError.h"

#include <openssl/objects.h>

#include <memory>

namespace csp::der
{

namespace
{

[[noreturn]] void malformed()
{
    throw CspError(NTE_BAD_DATA);
}

void appendLength(Bytes& out, std::size_t length)
{
    // Lengths up to 127 take one byte. Longer ones take a count byte and big-endian digits: 300 is
    // 0x012C and gives 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    Bytes digits;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(rest & 0xFF));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

// Header size and content length of the element at the start of bytes.
std::pair<std::size_t, std::size_t> header(View bytes)
{
    if (bytes.size() < 2)
        malformed();
    const std::uint8_t first = bytes[1];
    if (first < 0x80)
        return {2, first};
    const std::size_t count = first & 0x7F;
    // A count of 0 is the indefinite form, which DER forbids, and more than four length digits are
    // refused. The bytes 82 01 2C after a tag give a header of 4 and a length of 300.
    if (count == 0 || count > 4 || bytes.size() < 2 + count)
        malformed();
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i)
        length = (length << 8) | bytes[2 + i];
    return {2 + count, length};
}

} // namespace

Bytes tlv(std::uint8_t tag, View content)
{
    Bytes out{tag};
    appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes sequence(std::initializer_list<Bytes> parts)
{
    Bytes content;
    // An empty part leaves no trace in the result, which is how callers omit optional fields.
    for (const Bytes& part : parts)
        content.insert(content.end(), part.begin(), part.end());
    return tlv(SEQUENCE, content);
}

Bytes integer(std::uint64_t value)
{
    Bytes content;
    // The loop runs at least once, so that zero gets its one content byte.
    do {
        content.insert(content.begin(), static_cast<std::uint8_t>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
    // A set top bit would make the number negative, so a zero byte goes in front: 128 is written
    // as 02 02 00 80.
    if (content.front() & 0x80)
        content.insert(content.begin(), 0);
    return tlv(INTEGER, content);
}

Bytes octets(View content)
{
    return tlv(OCTET_STRING, content);
}

Bytes octets(std::string_view text)
{
    return tlv(OCTET_STRING, View(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes objectId(std::string_view dotted)
{
    // The copy supplies the terminating null that OBJ_txt2obj needs and a string_view does not
    // promise.
    const std::string text(dotted);
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(text.c_str(), 1),
                                                                     ASN1_OBJECT_free);
    if (!object || OBJ_length(object.get()) == 0)
        malformed();
    return tlv(OBJECT, View(OBJ_get0_data(object.get()), OBJ_length(object.get())));
}

std::string objectIdText(View content)
{
    // The OpenSSL decoder wants a whole element, so the tag and length that the reader stripped
    // are put back.
    const Bytes encoded = tlv(OBJECT, content);
    const unsigned char* cursor = encoded.data();
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(
        d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(encoded.size())), ASN1_OBJECT_free);
    if (!object)
        malformed();
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object.get(), 1);
    // OBJ_obj2txt returns the full length even when it had to cut the text, so a length that
    // reaches the buffer size means truncation.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        malformed();
    return std::string(text, static_cast<std::size_t>(length));
}

std::size_t elementLength(View bytes)
{
    // Only the header is read: the result may exceed the size of bytes, and comparing the two is
    // up to the caller.
    const auto [headerSize, contentSize] = header(bytes);
    return headerSize + contentSize;
}

std::uint8_t Reader::peekTag() const
{
    if (rest_.empty())
        malformed();
    return rest_[0];
}

Element Reader::next()
{
    const auto [headerSize, contentSize] = header(rest_);
    // Written as a subtraction so that a huge claimed length cannot overflow a sum; header() has
    // made sure that the header itself fits.
    if (rest_.size() - headerSize < contentSize)
        malformed();
    // Tag, content and the whole element are taken before rest_ moves on, and a throw above leaves
    // the reader where it was.
    Element element{rest_[0], rest_.subspan(headerSize, contentSize), rest_.first(headerSize + contentSize)};
    rest_ = rest_.subspan(headerSize + contentSize);
    return element;
}

View Reader::expect(std::uint8_t tag)
{
    const Element element = next();
    if (element.tag != tag)
        malformed();
    return element.content;
}

std::uint64_t Reader::integer()
{
    const View content = expect(INTEGER);
    // Accepts non-negative values of up to 64 bits. Nine bytes are allowed only when the first is
    // the zero that keeps the top bit clear, so 00 followed by eight FF bytes is the largest
    // value.
    if (content.empty() || content.size() > 9 || (content[0] & 0x80) || (content.size() == 9 && content[0] != 0))
        malformed();
    std::uint64_t value = 0;
    for (std::uint8_t byte : content)
        value = (value << 8) | byte;
    return value;
}

std::string Reader::text(std::uint8_t tag)
{
    // The bytes are copied as they are, with no check of their character set.
    const View content = expect(tag);
    return std::string(content.begin(), content.end());
}

} // namespace csp::der
