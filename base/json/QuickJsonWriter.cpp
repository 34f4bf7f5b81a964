#include "base/json/QuickJsonWriter.h"

#include "base/json/JsonScan.h"

namespace json_text
{
namespace
{

constexpr char HEX_DIGITS[] = "0123456789abcdef";

bool isWellFormedUtf8(const std::string& text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        p = json_scan::skipPlain(p, end);
        if (p == end)
            return true;
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            ++p; // a quote, a backslash or a control character: escaped when written
            continue;
        }
        const std::size_t length = json_scan::utf8Sequence(p, end);
        if (length == 0)
            return false;
        p += length;
    }
}

class Writer
{
  public:
    Writer(std::string& out, nlohmann::json::error_handler_t handler) : out_(out), handler_(handler) {}

    void write(const nlohmann::json& value)
    {
        switch (value.type()) {
        case nlohmann::json::value_t::object: {
            out_ += '{';
            bool first = true;
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (!first)
                    out_ += ',';
                first = false;
                writeString(member.key());
                out_ += ':';
                write(member.value());
            }
            out_ += '}';
            return;
        }
        case nlohmann::json::value_t::array: {
            out_ += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first)
                    out_ += ',';
                first = false;
                write(element);
            }
            out_ += ']';
            return;
        }
        case nlohmann::json::value_t::string:
            writeString(value.get_ref<const std::string&>());
            return;
        default:
            out_ += value.dump(-1, ' ', false, handler_);
            return;
        }
    }

  private:
    void writeString(const std::string& text)
    {
        if (!isWellFormedUtf8(text)) {
            out_ += nlohmann::json(text).dump(-1, ' ', false, handler_);
            return;
        }
        out_ += '"';
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p != end) {
            const char* run = p;
            p = json_scan::skipPlain(p, end);
            out_.append(run, p);
            if (p == end)
                break;
            const auto byte = static_cast<unsigned char>(*p);
            if (byte >= 0x80) {
                const std::size_t length = json_scan::utf8Sequence(p, end);
                out_.append(p, length);
                p += length;
                continue;
            }
            writeEscaped(byte);
            ++p;
        }
        out_ += '"';
    }

    // The library's escapes: short ones where JSON has them, \u00xx in lower case for the other
    // control characters.
    void writeEscaped(unsigned char byte)
    {
        switch (byte) {
        case '"':
            out_ += "\\\"";
            return;
        case '\\':
            out_ += "\\\\";
            return;
        case '\b':
            out_ += "\\b";
            return;
        case '\f':
            out_ += "\\f";
            return;
        case '\n':
            out_ += "\\n";
            return;
        case '\r':
            out_ += "\\r";
            return;
        case '\t':
            out_ += "\\t";
            return;
        default:
            out_ += "\\u00";
            out_ += HEX_DIGITS[byte >> 4];
            out_ += HEX_DIGITS[byte & 0x0F];
            return;
        }
    }

    std::string& out_;
    const nlohmann::json::error_handler_t handler_;
};

} // namespace

std::string quickDump(const nlohmann::json& value, nlohmann::json::error_handler_t handler)
{
    std::string out;
    Writer(out, handler).write(value);
    return out;
}

} // namespace json_text
