#include "panel/src/ServerTurn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace control_panel
{
namespace
{

constexpr auto TRY_PAUSE = std::chrono::milliseconds(50);

} // namespace

ServerTurn::ServerTurn(const std::string& folder, int seconds)
{
    // no program the panel starts inherits it
    m_descriptor = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0) {
        if (errno == ENOENT)
            return;
        throw std::system_error(errno, std::generic_category(), "the server's turn on " + folder);
    }
    // Tries are counted rather than the clock read: a clock that leaps must not cut the wait short.
    const long long tries = static_cast<long long>(seconds) * 1000 / TRY_PAUSE.count();
    for (long long tried = 0;; ++tried) {
        if (::flock(m_descriptor, LOCK_EX | LOCK_NB) == 0)
            return;
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(m_descriptor);
            throw std::system_error(error, std::generic_category(), "the server's turn on " + folder);
        }
        if (tried >= tries)
            break;
        std::this_thread::sleep_for(TRY_PAUSE);
    }
    ::close(m_descriptor);
    throw ServerTurnTimeout("another start or stop of the server did not end within " + std::to_string(seconds) +
                            " seconds");
}

ServerTurn::~ServerTurn()
{
    // closing the descriptor lets the lock go
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

} // namespace control_panel
