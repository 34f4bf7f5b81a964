#pragma once

#include "vaviravozor/crash/DetachedStart.h"

#include <csignal>
#include <functional>
#include <memory>
#include <string>

// Crash logs: when SIGSEGV, SIGFPE, SIGILL or SIGABRT arrives, a log named by the local time
// ("%Y-%m-%d_%H%M%S_" + the log's base name) is written beside the configured path with the
// signal's description and the raw call stack (return addresses with the module they lie in).
// Everything done inside the signal handler is async-signal-safe; the stack is turned into
// function names, files and lines afterwards (symbolisePendingLogs), when the next process
// installs the handler. SIGINT and SIGTERM are an ordinary stop: they go straight to the action
// that was installed before, without a log.
namespace crash
{

// Installs the handler for this process. The callback runs inside the signal handler after the
// log was written: it must only do async-signal-safe work (see errorLogNotice). An empty path
// means "crash.log" in the working folder. Also symbolises the logs that earlier crashes left in
// the log's folder.
void setCrashHandler(const std::string& logPath, std::function<void()> callback);

// The signal action: writes the log, runs the callback, puts the previous actions back and lets
// the signal end the process as it would have without the handler.
void handleSignal(int signal, siginfo_t* info, void* context);

// Writes one raw crash log at path (nothing without info). context is the signal's machine
// context, or null.
void printStackTrace(int signal, const siginfo_t* info, const char* path, void* context);

// "SIGSEGV", "FPE_INTDIV", ... as the log's first line names the signal.
const char* describeSignal(int signal, int code);

// A callback that appends "<time> [alert] <title>: <text>" to the log file, with the texts taken
// now and only open/write/close done when it runs.
std::function<void()> errorLogNotice(const std::string& logFile, const std::string& title,
                                     const std::string& text);

// errorLogNotice, then the alert program started (see DetachedStart), which shows the notice on the
// user's display in a process of its own; without a display that program ends and the log line stays.
std::function<void()> alertNotice(const std::string& logFile, const std::string& title, const std::string& text,
                                  std::shared_ptr<const DetachedStart> alert);

// Rewrites every raw crash log of the folder with its stack symbolised ("function (in module)
// (file:line)" per frame, by addr2line). Never throws.
void symbolisePendingLogs(const std::string& folder);

// The symbolised text of one raw log; the text unchanged when it holds no raw frame.
std::string symbolise(const std::string& rawLog);

} // namespace crash
