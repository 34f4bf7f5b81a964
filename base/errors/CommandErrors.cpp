#include "base/errors/CommandErrors.h"

#include "base/l10n/SignerTexts.h"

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

CommandIsForbidden::CommandIsForbidden(std::string_view message, std::uint16_t code)
    : BasicException(code, message, {})
{
}
