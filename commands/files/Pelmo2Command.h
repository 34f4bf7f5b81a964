#pragma once

#include "api/commands/AbstractCommand.h"
#include "api/properties/ClientProperties.h"

#include <mutex>
#include <string>

// True for the internet-banking file and property commands 300 to 305.
bool isPelmo2Command(json_api::CommandId id);

// The page's client properties (300 one, 305 several) and its file exchange with one folder the user
// granted (301 save, 302 read, 303 find, 304 delete). The folder is the value of a client property; a page
// that proposes another one gets it only after the user said yes. One such command at a time in the
// process: the class mutex stays held while the question is on screen.
class Pelmo2Command : public AbstractCommand
{
  public:
    Pelmo2Command(json_api::CommandId id, nlohmann::json params, ClientProperties properties);

    // Leaves a result or an error in the command; throws nothing.
    void execute() override;

    // The value of the property named by key (a JSON string, else InvalidParam), null when not set.
    nlohmann::json clientProperty(const nlohmann::json& key) const;
    nlohmann::json clientProperties(const nlohmann::json& keys) const;
    // "propertyValue": its text, empty for null or absence, InvalidParam for another type.
    std::string clientPropertyValue() const;
    // The exchange folder of "propertyKey": InvalidParam without a key, ClientPropertyNotSet without a
    // value; the parent of the value when its "_is_file" flag reads true; BasicException 325 when that
    // folder is one no page may work in.
    std::string folderPath() const;
    // Returns when the operation (a catalogue key) may go on on the folder the page proposes; a refusal,
    // the user's or a proposal no question could honestly name, raises BasicException 325.
    void askPermission(const char* operationKey) const;

  private:
    void run();
    std::string propertyKey() const;
    // The folder as stored, refused or not.
    std::string storedFolder() const;

    ClientProperties properties_;

    static std::mutex m_mutex;
};
