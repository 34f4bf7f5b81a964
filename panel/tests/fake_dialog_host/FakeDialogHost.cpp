// A dialog host for the tests: speaks the host's stream on descriptor 3, appends every request to
// ~/dialog-requests.log (one JSON a line) and answers a panel with the JSON in ~/dialog-answer-<op>
// (null when that file is missing).
#include "dialogs/toolkit/remote/HostProcess.h"
#include "dialogs/toolkit/remote/MessageStream.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>

int main()
{
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr)
        return 2;
    const std::string home = user->pw_dir;
    toolkit::remote::MessageStream stream(toolkit::remote::HOST_STREAM_FD);
    if (!stream.send({{"ready", true}}))
        return 2;
    while (const auto request = stream.receive()) {
        std::ofstream(home + "/dialog-requests.log", std::ios::app) << request->dump() << "\n";
        nlohmann::json answer;
        std::ifstream answerFile(home + "/dialog-answer-" + request->value("op", std::string()));
        if (answerFile)
            answer = nlohmann::json::parse(answerFile, nullptr, false);
        if (!stream.send({{"result", answer}}))
            break;
    }
    return 0;
}
