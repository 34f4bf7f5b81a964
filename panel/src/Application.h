#pragma once

#include <signal.h>

#include <string>

// The control panel's application: one running copy per user, ended by another copy's "--quit".
class Application
{
  public:
    Application() = default;
    virtual ~Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs until the application is told to end; the exit status.
    virtual int run(const std::string& option) = 0;
    virtual void exit() = 0;
};

class ApplicationImp : public Application
{
  public:
    // Ends every running copy of the panel of this user, then this process (status 0).
    [[noreturn]] static void close();
    // True when another copy of the panel of this user runs.
    static bool checkRunningInstance();
    // The signals that end the panel: blocked from the start, taken by run().
    static sigset_t endSignals();

    // Waits for the end request (SIGTERM, SIGINT or SIGHUP, as another copy's "--quit" sends it).
    int run(const std::string& option) override;
    void exit() override;
};
