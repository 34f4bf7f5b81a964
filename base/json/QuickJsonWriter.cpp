#include "base/json/QuickJsonWriter.h"

#include "base/json/JsonScan.h"

namespace json_text
{
namespace
{

constexpr char HEX_DIGITS[] = "0123456789abcdef";

class Writer
{
  public:
    Writer(std::string& out, nlohmann::json::error_handler_t handler) : out_(out), handler_(handler) {}

    // The object's members in their order, with the extra string member in its place among them.
    void writeWith(const nlohmann::json& object, const std::string& name, std::string_view text)
    {
        writeObject(object, &name, text);
    }

    void write(const nlohmann::json& value)
    {
        switch (value.type()) {
        case nlohmann::json::value_t::object:
            writeObject(value, nullptr, {});
            return;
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

    // The written length of the text with its quotes, when it is well-formed UTF-8 (otherwise a
    // guess: the library writes it).
    static std::size_t writtenLength(std::string_view text)
    {
        std::size_t length = text.size() + 2;
        const char* p = text.data();
        const char* const end = p + text.size();
        while ((p = json_scan::skipPlain(p, end)) != end) {
            const auto byte = static_cast<unsigned char>(*p++);
            if (byte < 0x20)
                length += byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t' ? 1 : 5;
            else if (byte == '"' || byte == '\\')
                length += 1;
        }
        return length;
    }

  private:
    // The members in the library's order; extraName, when given, is written in its place among them.
    void writeObject(const nlohmann::json& object, const std::string* extraName, std::string_view extraText)
    {
        out_ += '{';
        bool first = true;
        const auto separate = [&] {
            if (!first)
                out_ += ',';
            first = false;
        };
        for (auto member = object.begin(); member != object.end(); ++member) {
            if (extraName != nullptr && *extraName < member.key()) {
                separate();
                writeMember(*extraName, extraText);
                extraName = nullptr;
            }
            separate();
            writeString(member.key());
            out_ += ':';
            write(member.value());
        }
        if (extraName != nullptr) {
            separate();
            writeMember(*extraName, extraText);
        }
        out_ += '}';
    }

    void writeMember(std::string_view name, std::string_view text)
    {
        writeString(name);
        out_ += ':';
        writeString(text);
    }

    // One pass over the text; a string that turns out not to be well-formed UTF-8 is taken back and
    // written by the library, with its error or its replacement characters.
    void writeString(std::string_view text)
    {
        const std::size_t start = out_.size();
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
                if (length == 0) {
                    out_.resize(start);
                    out_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, handler_);
                    return;
                }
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

std::string quickDumpWith(const nlohmann::json& object, const std::string& name, std::string_view text,
                          nlohmann::json::error_handler_t handler)
{
    if (!object.is_object() || object.contains(name)) {
        // the library's text, or its error, from a value that holds the member
        nlohmann::json whole = object;
        whole[name] = std::string(text);
        return quickDump(whole, handler);
    }
    std::string out;
    out.reserve(quickDump(object, handler).size() + name.size() + 4 + Writer::writtenLength(text));
    Writer(out, handler).writeWith(object, name, text);
    return out;
}

} // namespace json_text
