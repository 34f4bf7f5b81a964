#include "provider/csp/ReaderList.h"

#include "base/text/Encoding.h"
#include "provider/csp/Provider.h"
#include "provider/csp/Wrapper.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace crypto_api
{

namespace
{

constexpr DWORD PP_READER_RECORD = 114;
constexpr DWORD FIRST = 1;
constexpr DWORD NEXT = 0;

// The reader name of a record: the second of its two zero-terminated texts. None when the record
// lacks a terminator within its length (the record is then not read past).
std::optional<std::string> readerName(const ByteVector& record)
{
    const auto nicknameEnd = std::find(record.begin(), record.end(), 0);
    if (nicknameEnd == record.end())
        return std::nullopt;
    const auto nameEnd = std::find(nicknameEnd + 1, record.end(), 0);
    if (nameEnd == record.end())
        return std::nullopt;
    return std::string(nicknameEnd + 1, nameEnd);
}

void collect(std::vector<std::string>& names)
{
    const capi::Provider context("", 75, 0xF0000000u);
    const auto wrapper = capi::Wrapper::instance();
    DWORD recordLength = 0;
    if (!wrapper->CryptGetProvParam(context.get(), PP_READER_RECORD, nullptr, &recordLength, FIRST))
        capi::handleError();
    for (;;) {
        ByteVector record(recordLength);
        DWORD length = recordLength;
        if (!wrapper->CryptGetProvParam(context.get(), PP_READER_RECORD, record.data(), &length,
                                        names.empty() ? FIRST : NEXT))
            capi::handleError(); // the end of the list, as every other failure
        record.resize(std::min<std::size_t>(record.size(), length));
        const std::optional<std::string> name = readerName(record);
        if (!name)
            return;
        names.push_back(encoding::utf8_or_cp1251_to_utf8(*name));
    }
}

} // namespace

std::vector<std::string> availableReaders()
{
    std::vector<std::string> names;
    try {
        collect(names);
    } catch (...) {
        // no CSP, or the end of the CSP's list
    }
    return names;
}

} // namespace crypto_api
