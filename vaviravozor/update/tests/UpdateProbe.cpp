// Runs one update of a test installation in a process of its own, so that a test can end it at a step
// of its choice (strace's fault injection): the installation's three folders, the archive, its
// signature and the DER certificate to check it with, as files. The server and the control panel are
// not there: their steps do nothing. Exit status 0 after a complete update, 1 with the error said.
#include "vaviravozor/update/Update.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace
{

update::Bytes readAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return update::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s HOST APPLICATIONS LAUNCH_AGENTS ARCHIVE SIGNATURE CERTIFICATE\n", argv[0]);
        return 2;
    }
    const update::Layout layout{argv[1], argv[2], argv[3]};
    const update::Peers idle{[] {}, [] {}, [] {}, [] {}};
    std::atomic<bool> shutdown{false};
    try {
        update::updateHost(layout, idle, readAll(argv[6]), readAll(argv[4]), readAll(argv[5]), shutdown);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
