#pragma once

#include <stdexcept>
#include <string>

namespace control_panel
{

// Another start or stop of the server kept its turn longer than the wait allowed.
class ServerTurnTimeout : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// The turn of one start or stop of the installation's server: the exclusive lock (flock) that the
// launcher takes on the host folder's configuration folder for each of its starts and stops, taken
// the same way, so that the panel's own steps around its scripts (stray workers killed, the pid file
// removed, a stop that ran out of time) never meet a start or stop of the launcher under way. It is
// held for those steps only: the scripts the panel runs take their own turn.
class ServerTurn
{
  public:
    // Waits for the turn on folder, at most seconds (the launcher's limit is a minute):
    // ServerTurnTimeout when another start or stop keeps it longer, std::system_error when the folder
    // cannot be opened. Without the folder there is no turn to take (no launcher runs there either):
    // nothing is held.
    ServerTurn(const std::string& folder, int seconds);
    ~ServerTurn();
    ServerTurn(const ServerTurn&) = delete;
    ServerTurn& operator=(const ServerTurn&) = delete;

  private:
    int m_descriptor = -1;
};

} // namespace control_panel
