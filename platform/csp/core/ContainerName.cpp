/*
 * Sorts a container name into one of its three forms and makes new unique names. The unique form
 * is tried first, then the reader prefix, and what remains must be a valid plain name.
 */
#include "platform/csp/core/ContainerName.h"

#include "platform/csp/core/CspError.h"
#include "platform/csp/core/OpenSsl.h"

#include <openssl/rand.h>

#include <algorithm>

namespace csp
{

namespace
{

const std::string FQ_PREFIX = "\\\\.\\";
const std::string UNIQUE_PREFIX = "UNIQUE\\";

bool isUniqueName(const std::string& text)
{
    // The length must be 7 + 32 = 39 and the digits upper case. With lower-case digits the text is
    // taken for a plain name and refused for its backslash.
    return text.size() == UNIQUE_PREFIX.size() + 32 && text.rfind(UNIQUE_PREFIX, 0) == 0 &&
           std::all_of(text.begin() + static_cast<long>(UNIQUE_PREFIX.size()), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

void checkPlain(const std::string& name)
{
    // The size is counted in bytes of the encoded name.
    if (name.empty() || name.size() > MAX_CONTAINER_NAME || name.find('\\') != std::string::npos)
        throw CspError(NTE_BAD_KEYSET_PARAM);
}

} // namespace

ContainerName parseContainerName(const std::string& text, const std::vector<std::string>& readers)
{
    if (isUniqueName(text))
        return {ContainerName::Form::Unique, {}, text};
    if (text.rfind(FQ_PREFIX, 0) != 0) {
        checkPlain(text);
        return {ContainerName::Form::Plain, "HDIMAGE", text};
    }
    const std::string rest = text.substr(FQ_PREFIX.size());
    const std::size_t slash = rest.find('\\');
    if (slash == std::string::npos)
        throw CspError(NTE_BAD_KEYSET_PARAM);
    // Split at the first backslash: "HDIMAGE\keys" gives reader "HDIMAGE" and name "keys". A
    // further backslash stays in the name, where checkPlain refuses it.
    ContainerName result{ContainerName::Form::FullyQualified, rest.substr(0, slash), rest.substr(slash + 1)};
    checkPlain(result.name);
    if (std::find(readers.begin(), readers.end(), result.reader) == readers.end())
        throw CspError(NTE_KEYSET_ENTRY_BAD);
    return result;
}

std::string newUniqueName()
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        openSslFailure(NTE_FAIL);
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string name = UNIQUE_PREFIX;
    for (unsigned char byte : random) {
        // High half first, so 0xA7 becomes "A7"; 16 bytes give the 32 upper-case digits that
        // isUniqueName requires.
        name.push_back(DIGITS[byte >> 4]);
        name.push_back(DIGITS[byte & 0x0F]);
    }
    return name;
}

} // namespace csp
