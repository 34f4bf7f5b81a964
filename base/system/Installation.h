#pragma once

#include "base/l10n/Language.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_signer
{

// The installation path once computed (empty until the first installPath call).
extern std::string m_installPathCache;

// <application-support folder of the real user>/ORVEX/ORVEX Darezu Host, computed once.
std::string installPath();

// Puts another path in the cache (a test's or a bench's installation; empty: computed again on the
// next installPath call), under the lock installPath reads it with, so a thread that is asking at the
// same time sees the old path or the new one whole.
void setInstallPath(std::string path);

// The process id in the local web server's pid file of the installation folder. The read error of
// the file functions when it is missing; std::invalid_argument or std::out_of_range when it holds
// no number or one too large.
std::uint32_t hostPid();

// The language of the user's system (RU when it cannot be told); never throws.
Language language();

// The language of a locale name: its first two letters "ru", "en" or "uk"; RU otherwise.
Language languageOfLocale(std::string_view locale);

// The locale that a file of KEY=value lines (the system's default-locale file) sets for messages:
// LC_ALL, else LC_MESSAGES, else LANG; quotes around the value are dropped. Empty when none is set
// or the file cannot be read.
std::string localeOfDefaults(std::string_view path);

// A fresh copy of the built-in code-signing certificate (DER) that update archives are checked
// against.
std::vector<std::uint8_t> codeSigningCertificate();

} // namespace orvex_signer
