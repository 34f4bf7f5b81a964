#pragma once

// A temporary installation folder for the front's tests: queue, configuration, log and the server's
// temporary folders, a server pid file naming this test process, and the stand-in core library.

#include "base/fs/tests/TestSupport.h"
#include "base/system/Installation.h"
#include "vaviravozor/front/CoreBinding.h"

#include <unistd.h>

#include <filesystem>
#include <string>

class TestInstallation
{
  public:
    TestInstallation()
    {
        for (const char* folder : {"tmp", "conf", "logs", "temp"})
            std::filesystem::create_directory(folder_ / folder);
        testsupport::writeText(folder_ / "nginx.pid", std::to_string(::getpid()));
        std::filesystem::copy_file(ORVEX_TEST_CORE, folder_ / "libORVEXSigner.so");
        orvex_signer::setInstallPath(folder_.path());
        orvex_signer::m_orvexSigner.reset();
    }
    ~TestInstallation()
    {
        orvex_signer::setInstallPath("");
        orvex_signer::m_orvexSigner.reset();
    }
    TestInstallation(const TestInstallation&) = delete;
    TestInstallation& operator=(const TestInstallation&) = delete;

    std::string operator/(const std::string& name) const { return folder_ / name; }
    const std::string& path() const { return folder_.path(); }

  private:
    testsupport::TempFolder folder_;
};
