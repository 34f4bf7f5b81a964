#pragma once

#include <memory>

// The test form of the system's own module, which checks request signatures and certificate chains, with
// its simulated token in a reader of the test's PC/SC library, for as long as the object lives. Kept apart
// from the PC/SC headers, whose Windows-style types clash with the CSP's.
class OwnModuleInReader
{
  public:
    OwnModuleInReader();
    ~OwnModuleInReader();
    OwnModuleInReader(const OwnModuleInReader&) = delete;
    OwnModuleInReader& operator=(const OwnModuleInReader&) = delete;

  private:
    std::shared_ptr<void> card_;
};
