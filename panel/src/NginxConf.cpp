#include "panel/src/NginxConf.h"

#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/NoRoom.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

namespace
{

constexpr std::string_view DIRECTIVE = "error_log";
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(500);

bool isLowerLetter(char c)
{
    return c >= 'a' && c <= 'z';
}

bool isNameCharacter(char c)
{
    return std::string_view(" \t\r\n;").find(c) == std::string_view::npos;
}

// The word at at is a directive, not part of another word or of a comment: only blanks and tabs
// stand between it and the start of the text, a line end or the end of another statement.
bool startsStatement(const std::string& text, std::size_t at)
{
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t'))
        --at;
    return at == 0 || std::string_view("\r\n;{}").find(text[at - 1]) != std::string_view::npos;
}

} // namespace

std::uint8_t NginxConf::m_chooseLogLevel = 0;

NginxConf::NginxConf() : NginxConf(orvex_signer::installPath() + CONF_NGINX_PART) {}

NginxConf::NginxConf(std::string path) : m_path(std::move(path))
{
    readCurrentValues(3);
}

std::optional<std::string> NginxConf::readCurrentValues(std::uint8_t count)
{
    for (;;) {
        try {
            const auto bytes = filesys::readFile(m_path, 0, 0);
            m_content.assign(bytes.begin(), bytes.end());
            m_logLevel = logLevelFromContent();
            return m_logLevel;
        } catch (const filesys::ReadFileError&) {
            if (count == 0) {
                m_logLevel.reset();
                return std::nullopt;
            }
            --count;
            std::this_thread::sleep_for(RETRY_PAUSE);
        }
    }
}

std::string NginxConf::logLevel() const
{
    return m_logLevel.value_or("");
}

// The first "error_log" must read "error_log NAME LEVEL;" with single blanks, a name without blanks,
// tabs or line ends, and a lower-case level, all on one line. Anything else is not split at all:
// cutting at a guessed place would write the level into the wrong part of the file.
std::optional<std::string> NginxConf::logLevelFromContent()
{
    m_beforeLevel.clear();
    m_afterLevel.clear();
    const std::string& text = m_content;
    const std::size_t directive = text.find(DIRECTIVE);
    if (directive == std::string::npos || !startsStatement(text, directive))
        return std::nullopt;
    const std::size_t b1 = directive + DIRECTIVE.size();
    if (b1 >= text.size() || text[b1] != ' ')
        return std::nullopt;
    std::size_t b2 = b1 + 1;
    while (b2 < text.size() && isNameCharacter(text[b2]))
        ++b2;
    if (b2 == b1 + 1 || b2 >= text.size() || text[b2] != ' ')
        return std::nullopt;
    std::size_t e = b2 + 1;
    while (e < text.size() && isLowerLetter(text[e]))
        ++e;
    if (e == b2 + 1 || e >= text.size() || text[e] != ';')
        return std::nullopt;
    m_beforeLevel = text.substr(0, b2 + 1);
    m_afterLevel = text.substr(e);
    return text.substr(b2 + 1, e - b2 - 1);
}

bool NginxConf::changeLoglevel(std::uint8_t level)
{
    if (level >= LOG_LEVELS_VALUES.size() || !m_logLevel)
        return false;
    try {
        // The old file stays whole until the new one is complete: a half-written configuration would
        // stop the server and fail the front's check of the file.
        filesys::writeFileAtomically(m_path, m_beforeLevel + LOG_LEVELS_VALUES[level] + m_afterLevel);
    } catch (const filesys::WriteFileError& error) {
        // the write that failed, and why where it is known
        m_failure = error.what();
        if (filesys::noRoomFor(m_path, errno))
            m_failure += std::string("\n") + orvex_signer::localization().message("QS-008013");
        return false;
    }
    m_logLevel = LOG_LEVELS_VALUES[level];
    return true;
}

std::uint8_t NginxConf::applyLoglevelChanges(std::uint8_t level)
{
    if (level >= LOG_LEVELS_VALUES.size() || !m_logLevel)
        return FAILED;
    if (*m_logLevel == LOG_LEVELS_VALUES[level])
        return UNCHANGED;
    return changeLoglevel(level) ? WRITTEN : FAILED;
}

std::uint8_t NginxConf::applyChooseLogLevel()
{
    return applyLoglevelChanges(m_chooseLogLevel);
}

void NginxConf::setChooseLogLevel(std::uint8_t level)
{
    m_chooseLogLevel = level;
}
