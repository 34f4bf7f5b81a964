#include "vaviravozor/crash/CrashHandler.h"

#include "base/fs/Files.h"
#include "base/fs/Folders.h"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

extern char** environ;

namespace crash
{
namespace
{

constexpr char ADDR2LINE[] = "/usr/bin/addr2line";

struct RawFrame {
    std::string address;
    std::uintptr_t lookup = 0;
    std::uintptr_t base = 0;
    std::string module;
};

bool parseFrame(const std::string& line, RawFrame* frame)
{
    if (line.rfind("@ ", 0) != 0)
        return false;
    std::istringstream fields(line.substr(2));
    std::string lookup, base;
    if (!(fields >> frame->address >> lookup >> base))
        return false;
    try {
        frame->lookup = std::stoull(lookup, nullptr, 16);
        frame->base = std::stoull(base, nullptr, 16);
    } catch (const std::exception&) {
        return false;
    }
    std::getline(fields >> std::ws, frame->module);
    return true;
}

// Position-dependent executables are looked up by their absolute addresses, everything else
// relative to where it was loaded.
bool isFixedAddressExecutable(const std::string& module)
{
    std::ifstream file(module, std::ios::binary);
    Elf64_Ehdr header{};
    return file.read(reinterpret_cast<char*>(&header), sizeof header) && header.e_type == ET_EXEC;
}

std::string fileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// addr2line's answer for each address: "function (in module) (file:line)" lines, inlined callers
// after the function they were inlined into.
std::vector<std::string> lookUp(const std::string& module, const std::vector<std::uintptr_t>& addresses)
{
    std::vector<std::string> answers(addresses.size());
    struct stat status {
    };
    if (module.empty() || module[0] != '/' || ::stat(module.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return answers;
    std::vector<std::string> arguments{ADDR2LINE, "-f", "-C", "-i", "-a", "-e", module};
    for (const auto address : addresses) {
        std::ostringstream hex;
        hex << "0x" << std::hex << address;
        arguments.push_back(hex.str());
    }
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return answers;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, ADDR2LINE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    if (spawned == 0) {
        int ignored = 0;
        ::waitpid(child, &ignored, 0);
    }

    std::istringstream lines(output);
    std::string line;
    int current = -1;
    std::string function;
    const std::string name = fileName(module);
    while (std::getline(lines, line)) {
        if (line.rfind("0x", 0) == 0 && function.empty()) {
            ++current;
            continue;
        }
        if (current < 0 || current >= static_cast<int>(answers.size()))
            break;
        if (function.empty()) {
            function = line;
            continue;
        }
        answers[static_cast<std::size_t>(current)] += function + " (in " + name + ") (" + line + ")\n";
        function.clear();
    }
    return answers;
}

} // namespace

std::string symbolise(const std::string& rawLog)
{
    std::vector<std::string> lines;
    std::istringstream input(rawLog);
    for (std::string line; std::getline(input, line);)
        lines.push_back(line);

    std::vector<RawFrame> frames(lines.size());
    std::vector<bool> isFrame(lines.size(), false);
    std::map<std::string, std::vector<std::size_t>> byModule;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (parseFrame(lines[i], &frames[i])) {
            isFrame[i] = true;
            byModule[frames[i].module].push_back(i);
        }
    }
    if (byModule.empty())
        return rawLog;

    std::vector<std::string> answers(lines.size());
    for (const auto& [module, indexes] : byModule) {
        const bool absolute = isFixedAddressExecutable(module);
        std::vector<std::uintptr_t> addresses;
        for (const auto i : indexes)
            addresses.push_back(absolute ? frames[i].lookup : frames[i].lookup - frames[i].base);
        const auto found = lookUp(module, addresses);
        for (std::size_t k = 0; k < indexes.size(); ++k)
            answers[indexes[k]] = found[k];
    }

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!isFrame[i]) {
            text += lines[i] + "\n";
            continue;
        }
        // A frame that could not be looked up keeps its address and module.
        text += answers[i].empty() ? frames[i].address + " (in " + fileName(frames[i].module) + ")\n"
                                   : answers[i];
        text += "\n";
    }
    return text;
}

void symbolisePendingLogs(const std::string& folder)
{
    try {
        for (const auto& name : filesys::listFolderFiles(folder, true, false, true)) {
            if (name.find("crash") == std::string::npos || name.size() < 4 ||
                name.compare(name.size() - 4, 4, ".log") != 0)
                continue;
            const std::string path = folder + "/" + name;
            // Several processes start at once: one of them rewrites each log.
            const int lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (lock < 0)
                continue;
            if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
                try {
                    const auto bytes = filesys::readFile(path, 0, 0);
                    const std::string raw(bytes.begin(), bytes.end());
                    if (raw.find("\n@ ") != std::string::npos)
                        filesys::writeFileAtomically(path, symbolise(raw));
                } catch (...) {
                }
            }
            ::close(lock);
        }
    } catch (...) {
    }
}

} // namespace crash
