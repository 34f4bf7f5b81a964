#include "base/fs/FileIOError.h"
#include "base/text/Hex.h"
#include "commands/detector/DfpErrors.h"
#include "commands/detector/FingerprintParts.h"
#include "commands/detector/OpenText.h"

namespace detector
{
namespace
{

constexpr std::uint32_t MARKER_SIZE = 32;

} // namespace

std::string markerPath(const std::string& propertyFile)
{
    return propertyFile + ".sid";
}

// The marker lives in a file of its own beside the property file: the property file is replaced by a
// new one at every write, so neither its inode nor anything attached to it would last. It is read and
// made only while the property file exists.
std::string getFileSID(const SystemFacts& facts, const std::string& propertyFile)
{
    const std::string marker = markerPath(propertyFile);
    try {
        if (!facts.fileExists(propertyFile))
            throw filesys::WriteFileError(marker);
        if (const auto stored = facts.readFile(marker); stored && !stored->empty())
            return conv::bytes_to_hex(*stored);
        const std::vector<std::uint8_t> fresh = facts.randomBytes(MARKER_SIZE);
        facts.writePrivateFile(marker, fresh);
        return conv::bytes_to_hex(fresh);
    } catch (const filesys::WriteFileError& error) {
        return error.what();
    }
}

std::string getHDDproperties(const SystemFacts& facts, const std::string& path)
{
    const NumberFact inode = facts.inode(path);
    if (inode.error != 0)
        return dfperror::GET_FILE_INFO + std::to_string(inode.error);
    std::string text;
    addResult(text, std::to_string(inode.value), "INO");
    return text;
}

std::string getDiskSize(const SystemFacts& facts)
{
    const NumberFact size = facts.diskSize(facts.home());
    return factText(size.value, size.error, dfperror::GET_DISK_SPACE);
}

std::string getHDDPart(const SystemFacts& facts, const std::string& swtToken)
{
    const std::string propertyFile = facts.home() + "/.orvexsigner";
    std::string inner;
    addResult(inner, getFileSID(facts, propertyFile), "SID");
    addResult(inner, swtToken, "SWT");
    std::string text;
    addResult(text, inner, "HDDC_1");
    addResult(text, getHDDproperties(facts, markerPath(propertyFile)), "HDDC_2");
    addResult(text, getDiskSize(facts), "HDDC_3");
    return text;
}

} // namespace detector
