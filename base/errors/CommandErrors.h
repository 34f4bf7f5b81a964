#pragma once

#include "base/errors/BasicException.h"

#include <cstdint>
#include <string_view>

// Command-level errors with a fixed code. The message is the signer catalogue's text of the key in the
// language current at construction; it keeps that language afterwards.

class UnknownError : public BasicException
{
  public:
    UnknownError();
};

class UnknownCommand : public BasicException
{
  public:
    UnknownCommand();
};

class InvalidParam : public BasicException
{
  public:
    InvalidParam();
};

class EmptyData : public BasicException
{
  public:
    EmptyData();
};

class ShutdownInProgressError : public BasicException
{
  public:
    ShutdownInProgressError();
};

class GuiInitError : public BasicException
{
  public:
    GuiInitError();
};

// A site whose windows the user closed unanswered several times in a row gets none for a while (code
// 393): the message names the site and the seconds left, the data holds the seconds alone, so that
// a page tells it from the user's cancel.
class WindowsHeldBack : public BasicException
{
  public:
    WindowsHeldBack(std::string_view site, std::uint64_t secondsLeft);
};

// A refusal that depends on who asks; the raiser chooses code and text.
class CommandIsForbidden : public BasicException
{
  public:
    CommandIsForbidden(std::string_view message, std::uint16_t code);
};
