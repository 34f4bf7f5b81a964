// CryptGetProvParam, CryptSetProvParam: the provider's and the container's parameters.

#include "platform/csp/capi10/Objects.h"
#include "platform/csp/core/ContainerFiles.h"
#include "platform/csp/core/Entry.h"

#include <algorithm>
#include <functional>

namespace csp
{

namespace
{

// Upper bounds handed to callerText for the strings setProvParam reads: the caller's pointer comes
// without a length, so something has to limit the search for its end.
constexpr std::size_t MAX_PASSWORD = 4096;
constexpr std::size_t MAX_OID_TEXT = 128;
constexpr std::size_t MAX_UI_PROMPT = 1024;

std::vector<std::string> containerNames(const ProviderContext& context, bool fullyQualified)
{
    std::vector<std::string> names;
    // A PROV_RSA_AES context gets an empty list, so its very first enumeration call ends with
    // ERROR_NO_MORE_ITEMS.
    if (context.provType() == PROV_RSA_AES)
        return names;
    for (const ContainerRecord& record : listContainers())
        names.push_back(fullyQualified ? record.fullyQualifiedName() : record.name);
    return names;
}

// Each reader record: its nickname and its name, both zero-terminated, padded to one length for all.
std::vector<std::string> readerRecords(const Settings& settings)
{
    std::vector<std::string> records;
    // Reader "ABC" becomes ABC, zero, ABC, zero: 8 bytes before padding. The zeros are added as
    // one-character strings because appending the literal "\0" would add nothing.
    for (const std::string& reader : settings.readers)
        records.push_back(reader + std::string(1, '\0') + reader + std::string(1, '\0'));
    return records;
}

// The enumeration's current item; a call without a buffer only measures it and does not move on.
void enumerate(Enumeration& cursor, bool first, const std::function<std::vector<std::string>()>& items, BYTE* out,
               DWORD* length, std::size_t recordSize)
{
    // The list is a snapshot, taken on the first call or with CRYPT_FIRST. Later calls walk it
    // without running items again, so containers made or deleted meanwhile neither shift the
    // position nor appear.
    if (first || !cursor.started) {
        cursor.items = items();
        cursor.next = 0;
        cursor.started = true;
    }
    // An empty list ends here at once. After the last item the cursor stays at the end, so further
    // calls fail the same way until CRYPT_FIRST rewinds it.
    if (cursor.next >= cursor.items.size())
        throw CspError(ERROR_NO_MORE_ITEMS);
    der::Bytes item(cursor.items[cursor.next].begin(), cursor.items[cursor.next].end());
    // Size 0 marks a plain string, which gets one terminating zero. Otherwise the record is filled
    // up to the common length: with records of 8 and 12 bytes, the shorter one gains four zeros.
    if (recordSize == 0)
        item.push_back(0);
    else
        item.resize(recordSize, 0);
    // The cursor moves only after putData has returned, so an exception from it leaves the same
    // item to be fetched again.
    putData(out, length, item);
    if (out != nullptr)
        ++cursor.next;
}

// Gives 0 for an empty list, where enumerate throws before it looks at the record size.
std::size_t longestRecord(const std::vector<std::string>& records)
{
    std::size_t longest = 0;
    for (const std::string& record : records)
        longest = std::max(longest, record.size());
    return longest;
}

void getProvParam(ProviderContext& context, DWORD param, BYTE* out, DWORD* length, DWORD flags)
{
    switch (param) {
    case PP_ENUMCONTAINERS: {
        // The form of the names is fixed when the list is taken: CRYPT_FQCN on a later call has no
        // effect unless CRYPT_FIRST comes with it.
        const bool fullyQualified = (flags & CRYPT_FQCN) != 0;
        enumerate(context.containers, (flags & CRYPT_FIRST) != 0,
                  [&] { return containerNames(context, fullyQualified); }, out, length, 0);
        return;
    }
    case PP_ENUMREADERS: {
        // Built on each call because the common length is needed each time, while the cursor keeps
        // the list of its first call. Both come from the context's own settings.
        const std::vector<std::string> records = readerRecords(context.settings());
        enumerate(context.readers, (flags & CRYPT_FIRST) != 0, [&] { return records; }, out, length,
                  longestRecord(records));
        return;
    }
    case PP_NAME:
        return putText(out, length, context.settings().providerName);
    case PP_VERSION:
        return putData(out, length, der::Bytes{0x00, 0x05, 0x00, 0x00});
    case PP_SELECT_CONTAINER:
        // With no container selected, the caller sees a cancelled choice and not an empty name.
        if (context.settings().selectedContainer.empty())
            throw CspError(ERROR_CANCELLED);
        return putText(out, length, context.settings().selectedContainer);
    case PP_UNIQUE_CONTAINER:
        // container() throws NTE_BAD_KEYSET for a context without a container, which also covers
        // PP_FQCN and PP_KEYSPEC below.
        return putText(out, length, context.container().uniqueName);
    case PP_FQCN:
        return putText(out, length, context.container().fullyQualifiedName());
    case PP_KEYSPEC:
        // A container can exist before generateKey gives it a key; until then it has no key spec
        // to report.
        if (!context.container().hasKey())
            throw CspError(NTE_NO_KEY);
        return putWord(out, length, context.container().keySpec);
    default:
        throw CspError(NTE_BAD_TYPE);
    }
}

void setProvParam(ProviderContext& context, DWORD param, const BYTE* data)
{
    switch (param) {
    case PP_KEYEXCHANGE_PIN:
    case PP_SIGNATURE_PIN:
        // Both PIN parameters fill the context's single password, so the later call wins. It is
        // only stored here and first used when a key is generated or unlocked.
        context.setPassword(Secret(callerText(data, MAX_PASSWORD)));
        return;
    case PP_HASHOID:
    case PP_CIPHEROID:
        // Both OID parameters write the same parameter set, the last one winning. It matters to
        // generateKey alone, so it has to be set before the key is made.
        context.setGenerationParamSet(callerText(data, MAX_OID_TEXT));
        return;
    case PP_UI_PROMPT:
        context.setAsker(callerText(data, MAX_UI_PROMPT));
        return;
    default:
        throw CspError(NTE_BAD_TYPE);
    }
}

} // namespace

} // namespace csp

using namespace csp;

extern "C" {

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    return entry([&] { getProvParam(*contexts().get(hProv), dwParam, pbData, pdwDataLen, dwFlags); });
}

BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags)
{
    return entry([&] { setProvParam(*contexts().get(hProv), dwParam, pbData); });
}

} // extern "C"
