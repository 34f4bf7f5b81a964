#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace capi
{

// The line that names the site whose command runs (e.g. "Requested by the site: https://bank.example"):
// while an object lives, every CSP context the binding holds carries it as its UI prompt (PP_UI_PROMPT),
// which the CSP's own password window shows above its prompt, so that a container's password window names
// the site as the service's own windows do. Afterwards the line before it applies again. Commands run one
// at a time; a CSP that does not know the parameter shows its window without the line.
class AskingSite
{
  public:
    explicit AskingSite(std::string line);
    ~AskingSite();
    AskingSite(const AskingSite&) = delete;
    AskingSite& operator=(const AskingSite&) = delete;

  private:
    std::string previous_;
};

struct AskingSiteRegistry;

// For Provider: a context acquired gets the current line and every later one while its enrolment lives;
// it is forgotten when the enrolment ends, before its release. The enrolment keeps the registry it is in:
// a context that a static object of the core library holds (its sessions) is released while the library
// unloads, after the library's other static objects may already be gone.
class ContextEnrolment
{
  public:
    explicit ContextEnrolment(std::uintptr_t handle);
    ~ContextEnrolment();
    ContextEnrolment(const ContextEnrolment&) = delete;
    ContextEnrolment& operator=(const ContextEnrolment&) = delete;

  private:
    std::shared_ptr<AskingSiteRegistry> registry_;
    std::uintptr_t handle_;
};

} // namespace capi
