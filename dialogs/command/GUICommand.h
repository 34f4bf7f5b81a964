#pragma once

#include "api/commands/AbstractCommand.h"
#include "api/properties/ClientProperties.h"

#include <mutex>

// True for the dialog commands 200 to 203.
bool isGUICommand(json_api::CommandId id);

// The dialog commands of the page: 200 choose a file (and read it), 201 choose a folder, 202 show a
// certificate, 203 choose a file and write data to it. Chosen paths are remembered in the calling site's
// property store with their "_is_file" flag. One dialog command at a time in the process: the class mutex
// stays held while a panel is open.
class GUICommand : public AbstractCommand
{
  public:
    GUICommand(json_api::CommandId id, nlohmann::json params, ClientProperties properties);

    // Leaves a result or an error in the command; throws nothing.
    void execute() override;

  private:
    void run();
    void selectFileCommand();
    void selectFolderCommand();
    void showCertificateCommand();
    void saveFileCommand();
    void remember(const std::string& key, const std::string& path, bool isFile) const;
    // The origin of the page that asks, which every panel names.
    std::string site() const;

    ClientProperties properties_;

    static std::mutex m_mutex;
};
