/*
 * Builds the system part of the fingerprint text from five machine facts, in the fixed order SC_1
 * to SC_5. A fact that fails puts an error text into its own entry, so the other entries keep
 * their values.
 */
#include "commands/detector/DfpErrors.h"
#include "commands/detector/FingerprintParts.h"
#include "commands/detector/OpenText.h"

namespace detector
{

std::string getProcessorCount(const SystemFacts& facts)
{
    const NumberFact count = facts.processorCount();
    return factText(count.value, count.error, dfperror::GET_PROCESSOR_COUNT);
}

std::string getMemoryAmount(const SystemFacts& facts)
{
    const NumberFact memory = facts.memoryBytes();
    return factText(memory.value, memory.error, dfperror::MEMORY);
}

std::string getTimezoneId(const SystemFacts& facts)
{
    const TextFact zone = facts.timeZone();
    if (zone.error != 0)
        return dfperror::TIMEZONE + std::to_string(zone.error);
    return zone.value;
}

std::string getOsSpecificInfo()
{
    return {};
}

std::string getSystemPart(const SystemFacts& facts)
{
    std::string text;
    // The first three getters turn an errno into text themselves, for example ERR19_22 for errno
    // 22, so they pass no error prefix. home and userName throw instead, and their prefix is put
    // before the exception's message.
    addResult(text, [&] { return getProcessorCount(facts); }, "SC_1", "");
    addResult(text, [&] { return getMemoryAmount(facts); }, "SC_2", "");
    addResult(text, [&] { return getTimezoneId(facts); }, "SC_3", "");
    addResult(text, [&] { return facts.home(); }, "SC_4", dfperror::USER_HOME);
    addResult(text, [&] { return facts.userName(); }, "SC_5", dfperror::USER_NAME);
    const std::string specific = getOsSpecificInfo();
    if (!specific.empty())
        text += ", " + specific;
    return text;
}

} // namespace detector
