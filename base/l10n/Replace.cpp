#include "base/l10n/Replace.h"

#include <cstring>

namespace qs
{

void replaceAllSubstr(std::string* text, const char* from, const char* to)
{
    if (!text || !from || !to || *from == '\0' || text->empty())
        return;
    const std::size_t fromLength = std::strlen(from);
    const std::size_t toLength = std::strlen(to);
    std::size_t pos = text->find(from, 0, fromLength);
    while (pos != std::string::npos) {
        text->replace(pos, fromLength, to, toLength);
        pos = text->find(from, pos + toLength, fromLength);
    }
}

std::string replaceArgs(std::string_view text, std::initializer_list<const char*> args)
{
    std::string result(text);
    int index = 1;
    for (const char* arg : args) {
        const std::string placeholder = "%" + std::to_string(index++);
        replaceAllSubstr(&result, placeholder.c_str(), arg);
    }
    return result;
}

} // namespace qs
