#pragma once

#include "api/commands/AbstractCommand.h"
#include "commands/detector/SystemFacts.h"

#include <mutex>
#include <string>

class ClientProperties;

// Command 401 ("/environment"): answers one member per requested fact number; a fact that cannot be
// collected reads "ERROR". Detector commands of all sessions run one at a time; they never wait for
// commands of other classes.
class DetectorCommand : public AbstractCommand
{
  public:
    DetectorCommand(json_api::CommandId id, nlohmann::json params, std::string keystorePath,
                    const ClientProperties& globalStore, const detector::SystemFacts& facts = detector::systemFacts());

    void execute() override;

  private:
    nlohmann::json collect();
    nlohmann::json part(std::uint32_t number);

    std::string keystorePath_;
    const ClientProperties& globalStore_;
    const detector::SystemFacts& facts_;

    static std::mutex m_mutex;
};

// True for the ids that DetectorCommand serves (401).
bool isDetectorCommand(json_api::CommandId id);
