// libFuzzer target for request JSON as pages and the request queue send it: the body as a REST and as
// a numbered command, the queue's envelope around it, and the parser alone. What the parser accepts is
// copied, compared and written again, which recurses once per level: depth beyond the limit would
// overflow the stack there. Only BasicException (202, 201, 203) and the parser's refusals may come out.
// The quick reader and writer are held to the JSON library's own values and texts.
#include "base/errors/BasicException.h"
#include "base/json/JsonCommand.h"
#include "base/json/JsonParse.h"
#include "base/json/QuickJsonReader.h"
#include "base/json/QuickJsonWriter.h"
#include "base/json/testing/SameJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

// What a command does with its parameters: copies them, compares them and writes them.
void handle(const nlohmann::json& value)
{
    const nlohmann::json copy = value;
    if (copy != value)
        std::abort();
    (void)json_text::dump(copy);
}

using json_testing::same;

// What the quick reader vouches for is the library's value; the quick writer writes the library's text.
void againstTheLibrary(std::string_view text)
{
    const auto quick = json_text::quickParse(text, json_text::MAX_DEPTH);
    if (!quick)
        return;
    const nlohmann::json library = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (library.is_discarded() || !same(*quick, library))
        std::abort();
    const auto replace = nlohmann::json::error_handler_t::replace;
    if (json_text::quickDump(library, replace) != library.dump(-1, ' ', false, replace))
        std::abort();
}

void asCommand(std::string_view body, const char* uri)
{
    try {
        const JsonCommand command(body, "https://bank.example", uri);
        handle(command.params);
    } catch (const BasicException&) {
        // refused as a request: the expected outcome for most inputs
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    againstTheLibrary(text);
    asCommand(text, "/v1/keystores/list");
    asCommand(text, "/");

    const nlohmann::json parsed = json_text::parseOrDiscarded(text);
    if (!parsed.is_discarded())
        handle(parsed);

    // the queue's envelope, with the text as the request body and as a member of its own
    const nlohmann::json envelope = json_text::parseOrDiscarded(
        R"({"data":"","origin":"https://bank.example","port":1,"uri":"/v1/session/open","x":)" + std::string(text) + "}");
    if (!envelope.is_discarded())
        handle(envelope);
    return 0;
}
