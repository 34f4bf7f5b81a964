/*
 * Answers a page's request for facts about the machine, given as a list of fact numbers. The whole
 * list is checked before any fact is gathered, so one unacceptable number refuses the request.
 * After that each number is answered on its own under its decimal text as key, and a fact that
 * fails does not spoil the others. Failures of the request itself become the command's error in
 * execute().
 */
#include "commands/detector/DetectorCommand.h"

#include "base/errors/CommandErrors.h"
#include "base/json/JsonNumbers.h"
#include "commands/detector/DeviceFingerprint.h"
#include "commands/detector/SwtToken.h"

#include <algorithm>
#include <exception>

namespace
{

constexpr std::uint32_t ENVIRONMENT = 401;

// The fact numbers a page may ask for. 13 (the open texts of the fingerprint) is not among them: the
// home folder, names, addresses and tokens they hold never leave the machine.
constexpr std::uint32_t ACCEPTED_NUMBERS[] = {1, 2, 3, 9, 12};

bool isAccepted(std::uint32_t number)
{
    return std::find(std::begin(ACCEPTED_NUMBERS), std::end(ACCEPTED_NUMBERS), number) != std::end(ACCEPTED_NUMBERS);
}

} // namespace

// Shared by all instances, so commands on different threads gather their facts one at a time.
std::mutex DetectorCommand::m_mutex;

bool isDetectorCommand(json_api::CommandId id)
{
    return static_cast<std::uint32_t>(id) == ENVIRONMENT;
}

DetectorCommand::DetectorCommand(json_api::CommandId id, nlohmann::json params, std::string keystorePath,
                                 const ClientProperties& globalStore, const detector::SystemFacts& facts)
    : AbstractCommand(id, std::move(params), false), keystorePath_(std::move(keystorePath)),
      globalStore_(globalStore), facts_(facts)
{
}

void DetectorCommand::execute()
{
    try {
        nlohmann::json result;
        {
            const std::lock_guard lock(m_mutex);
            result = collect();
        }
        setResult(result);
    } catch (const BasicException& error) {
        setError(error);
    } catch (const std::exception& error) {
        // Exceptions of other libraries, such as a JSON type error, are reported under code 200
        // with their own text.
        setError(BasicException(200, error.what(), ""));
    } catch (...) {
        setError(UnknownError());
    }
}

nlohmann::json DetectorCommand::collect()
{
    if (!isDetectorCommand(id()))
        throw UnknownCommand();
    const nlohmann::json& parameters = params();
    const auto list = parameters.is_object() ? parameters.find("commandIds") : parameters.end();
    if (!parameters.is_object() || list == parameters.end() || !list->is_array())
        throw InvalidParam();
    std::vector<std::uint32_t> numbers;
    bool refused = false;
    for (const nlohmann::json& element : *list) {
        if (!element.is_number())
            (void)element.get<std::uint32_t>(); // the JSON library's type error
        // a number the 32 bits cannot hold is no fact number: it must not wrap onto one
        const auto number = conv::json_to_uint32(element);
        // Remembered instead of thrown at once, so the rest of the list is still checked for type:
        // [99, "x"] ends with the JSON type error, not with UnknownCommand.
        refused = refused || !number || !isAccepted(*number);
        // The 0 only fills the place of a number that did not fit; the list is then refused before
        // it is read.
        numbers.push_back(number.value_or(0));
    }
    if (refused)
        throw UnknownCommand();

    // An empty list gives an empty object, and a repeated number one entry, since the later answer
    // overwrites the earlier.
    nlohmann::json result = nlohmann::json::object();
    for (const std::uint32_t number : numbers) {
        try {
            result[std::to_string(number)] = part(number);
        } catch (...) {
            // A fact that throws is marked in its own entry: if 2 fails in [1, 2], the page still
            // gets the names under "1".
            result[std::to_string(number)] = "ERROR";
        }
    }
    return result;
}

nlohmann::json DetectorCommand::part(std::uint32_t number)
{
    nlohmann::json part = nlohmann::json::object();
    switch (number) {
    case 1:
        part["compName"] = facts_.computerName();
        part["userName"] = facts_.userName();
        return part;
    case 2:
        part["localIp"] = facts_.localIp();
        part["macs"] = facts_.macs();
        return part;
    case 3: {
        const detector::OsCommonInfo info = facts_.osCommonInfo();
        part["type"] = info.type;
        part["version"] = info.version;
        part["bitness"] = info.bitness;
        part["isAdmin"] = info.isAdmin;
        return part;
    }
    case 12:
        part["DFP"] = detector::deviceFingerprint(keystorePath_, detector::getSWTToken(globalStore_), facts_).digests;
        return part;
    default:
        // Accepted number 9 has no case above and ends here, so its entry reads "ERROR" while the
        // rest of the request is answered.
        return "ERROR";
    }
}
