#pragma once

#include "base/errors/BasicException.h"

#include <exception>
#include <string_view>

namespace crypto_command
{

// The answer error of a crypto-provider command for whatever its case threw: the first row of the ladder
// whose class the exception is (or derives from) gives the code and the data; the message is the
// exception's own text. BasicException keeps its own code and data; a missing device answers as
// deviceNotFoundError; an exception outside the standard hierarchy answers UnknownError (200). The PIN
// and password requests appear as the answer they get without dialogs (300 with their text).
BasicException errorAnswer(const std::exception_ptr& error);

// 301 with "QS-008005" naming the serial (and the serial as data), or 355 "QS-008006" for an empty
// serial; texts of the signer catalogue in the current language.
BasicException deviceNotFoundError(std::string_view serial);

} // namespace crypto_command
