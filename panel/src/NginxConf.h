#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The log level of the local server's error log in its configuration file: read for the window's
// drop-down, written when the user applies another one. Only the level word ever changes.
class NginxConf
{
  public:
    // The level words, by the drop-down's index.
    static constexpr std::array<const char*, 3> LOG_LEVELS_VALUES{"error", "info", "debug"};

    // Results of applyLoglevelChanges.
    static constexpr std::uint8_t WRITTEN = 0;
    static constexpr std::uint8_t UNCHANGED = 1;
    static constexpr std::uint8_t FAILED = 2;

    // The installation's configuration file, read with up to three further attempts 500 ms apart.
    NginxConf();
    // The configuration file at path, read the same way.
    explicit NginxConf(std::string path);

    // Reads and splits the file, trying again count more times while it cannot be opened; the level
    // word, or nothing when the file could not be read or holds no well-formed level.
    std::optional<std::string> readCurrentValues(std::uint8_t count);
    // The level word read, or the empty text.
    std::string logLevel() const;
    // Splits the content read at its first "error_log" directive; the level word, or nothing when that
    // directive is not "error_log NAME LEVEL;" on one line.
    std::optional<std::string> logLevelFromContent();
    // Writes the file with the level word of the index in place of the one read; false on failure.
    bool changeLoglevel(std::uint8_t level);
    // After a write that failed: the write error naming the file, and the disk-full text when there
    // was no room for it; empty when no write failed.
    const std::string& writeFailure() const { return m_failure; }
    // WRITTEN, UNCHANGED (the file already has that level and is not touched) or FAILED (index above
    // 2, no level read, or the write failed; the file then stays as it was).
    std::uint8_t applyLoglevelChanges(std::uint8_t level);
    // applyLoglevelChanges with the level chosen in the window.
    std::uint8_t applyChooseLogLevel();
    static void setChooseLogLevel(std::uint8_t level);

  private:
    std::string m_path;
    std::string m_content;
    std::string m_beforeLevel;
    std::string m_afterLevel;
    std::optional<std::string> m_logLevel;
    std::string m_failure;

    static std::uint8_t m_chooseLogLevel;
};

// Joined to the installation folder: the local server's configuration file.
inline constexpr char CONF_NGINX_PART[] = "/conf/nginx.conf";
