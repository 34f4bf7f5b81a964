// A stand-in for the local web server: listens on a free port of 127.0.0.1 and leaves the listening
// socket to a child process, as the server's worker holds it; writes the port to the file named by
// its first argument and waits for a signal. The child ends with its parent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 3;
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            ::pause();
    }
    ::close(listener);
    if (FILE* file = std::fopen(argv[1], "w")) {
        std::fprintf(file, "%u", ntohs(address.sin_port));
        std::fclose(file);
    }
    for (;;)
        ::pause();
}
