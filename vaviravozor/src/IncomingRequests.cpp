#include "vaviravozor/src/IncomingRequests.h"

#include "base/fs/Folders.h"

#include <optional>
#include <utility>

namespace
{

// Chunks taken from one queue per look: about what the queue holds (16 KiB), so that every queue is
// looked at between two refills of any other.
constexpr std::size_t CHUNKS_PER_LOOK = 64;

} // namespace

IncomingRequests::IncomingRequests(std::string folder) : folder_(std::move(folder)) {}

void IncomingRequests::notice(const std::string& name)
{
    const std::string path = folder_ + "/" + name;
    if (queues_.count(path) != 0)
        return;
    std::optional<ipc::MessageQueue> queue;
    try {
        queue.emplace(path, ipc::MessageQueue::OPEN);
    } catch (const std::exception&) {
        // A queue's file appears only after its queue, and its creator removes the queue before the
        // file: a file without a queue is being removed by its creator (or was left by one that
        // died, for the sweep at the next start). Removing it here could remove the file of the
        // next exchange that took the same name meanwhile.
        return;
    }
    // a queue that others may write to is never read
    if (!queue->isPrivateToCurrentUser())
        return;
    const bool fresh = queue->lastSender() == 0;
    queues_.emplace(path, Arriving{std::move(*queue), {}, Clock::now(), 0, fresh});
}

bool IncomingRequests::read(Arriving& arriving, bool mayGrow, Look& look)
{
    const auto now = Clock::now();
    if (!mayGrow) {
        // held back by this side: its sender is not the one that is late
        arriving.lastChunk = now;
        look.flowing = true;
        return true;
    }
    bool last = false;
    std::size_t taken = 0;
    try {
        taken = arriving.queue.takeWaiting(ipc::MessageQueue::REQUEST, &arriving.text, &last, CHUNKS_PER_LOOK);
    } catch (const std::exception&) {
        arriving.queue.discard();
        relist_ = true;
        return false;
    }
    if (taken != 0) {
        look.arrived = true;
        arriving.lastChunk = now;
        if (arriving.begun == 0)
            arriving.begun = ++begun_;
    }
    if (last) {
        whole_.push_back({std::move(arriving.queue), std::move(arriving.text)});
        return false;
    }
    if (arriving.begun == 0) {
        // nothing waits in a queue that had been written to: its request was taken (and is being
        // served or answered) or taken back
        if (!arriving.fresh)
            return false;
        // the first chunk follows the file at once; one that never comes is looked at only in turn
        if (now - arriving.lastChunk < CHUNK_PATIENCE)
            look.pending = true;
        return true;
    }
    if (now - arriving.lastChunk >= CHUNK_PATIENCE) {
        // a sender that stopped mid-text (a worker killed, a body cut): its queue is given up
        arriving.queue.discard();
        relist_ = true;
        return false;
    }
    look.flowing = true;
    return true;
}

IncomingRequests::Look IncomingRequests::look(bool relist, std::size_t held)
{
    if (relist || relist_) {
        relist_ = false;
        try {
            for (const auto& name : filesys::listFolderFiles(folder_, true, false, false))
                if (name.rfind(ipc::MQ_PREFIX, 0) == 0)
                    notice(name);
        } catch (...) {
            // the folder could not be listed: the next look lists it again
            relist_ = true;
        }
    }
    // The large texts held: while they reach the bound, only the oldest of them goes on.
    std::uint64_t oldestLarge = 0;
    for (const auto& [path, arriving] : queues_)
        if (arriving.text.size() >= LARGE_TEXT) {
            held += arriving.text.size();
            if (oldestLarge == 0 || arriving.begun < oldestLarge)
                oldestLarge = arriving.begun;
        }
    Look look;
    for (auto it = queues_.begin(); it != queues_.end();) {
        const bool large = it->second.text.size() >= LARGE_TEXT;
        const bool mayGrow = !large || held < LARGE_TEXTS_HELD || it->second.begun == oldestLarge;
        it = read(it->second, mayGrow, look) ? std::next(it) : queues_.erase(it);
    }
    return look;
}

std::vector<IncomingRequests::Whole> IncomingRequests::takeWhole()
{
    return std::exchange(whole_, {});
}
