#include "base/errors/CommandErrors.h"

#include "base/l10n/SignerTexts.h"

#include <string>

namespace
{

const char* signerText(const char* key)
{
    return orvex_signer::localization().message(key);
}

} // namespace

UnknownError::UnknownError() : BasicException(200, signerText("QS-006002"), {}) {}

UnknownCommand::UnknownCommand() : BasicException(201, signerText("QS-006001"), {}) {}

InvalidParam::InvalidParam() : BasicException(203, signerText("QS-006003"), {}) {}

EmptyData::EmptyData() : BasicException(205, signerText("QS-006004"), {}) {}

ShutdownInProgressError::ShutdownInProgressError() : BasicException(208, signerText("QS-008002"), {}) {}

GuiInitError::GuiInitError() : BasicException(400, signerText("QS-003001"), {}) {}

WindowsHeldBack::WindowsHeldBack(std::string_view site, std::uint64_t secondsLeft)
    : BasicException(393,
                     orvex_signer::localization().message("QS-009020", std::string(site).c_str(),
                                                          std::to_string(secondsLeft).c_str()),
                     std::to_string(secondsLeft))
{
}

CommandIsForbidden::CommandIsForbidden(std::string_view message, std::uint16_t code)
    : BasicException(code, message, {})
{
}
