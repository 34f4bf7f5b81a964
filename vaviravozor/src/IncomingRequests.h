#pragma once

#include "vaviravozor/front/MessageQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The request texts arriving in the queue folder, read side by side: each look takes what waits in
// every queue, so that a small request is whole as soon as its few chunks are sent, however many
// large texts flow meanwhile. The large texts held at once are bounded: beyond LARGE_TEXTS_HELD the
// others wait in their queues (their senders with them), all but the oldest, so that one always goes on.
class IncomingRequests
{
  public:
    using Clock = std::chrono::steady_clock;

    // A text of this size or more is large.
    static constexpr std::size_t LARGE_TEXT = 1024 * 1024;
    // The large texts held at once, whole ones waiting their turn included.
    static constexpr std::size_t LARGE_TEXTS_HELD = 256 * 1024 * 1024;
    // A begun text whose next chunk does not come within this time is given up, its queue removed.
    static constexpr std::chrono::seconds CHUNK_PATIENCE{10};

    struct Whole {
        ipc::MessageQueue queue;
        std::string text;
    };

    // What one look found.
    struct Look {
        bool arrived = false; // a chunk was read
        bool pending = false; // a queue whose request has not begun yet: its first chunk is due at once
        bool flowing = false; // a begun text is still arriving
    };

    explicit IncomingRequests(std::string folder);

    // One look at every queue: with relist, the folder is listed for new queue files first. held: the
    // bytes of large whole texts the caller holds.
    Look look(bool relist, std::size_t held);
    // The texts that have arrived whole since the last call, in the order they became whole.
    std::vector<Whole> takeWhole();
    // Queues being read (begun or not).
    std::size_t size() const { return queues_.size(); }

  private:
    struct Arriving {
        ipc::MessageQueue queue;
        std::string text;
        Clock::time_point lastChunk;
        std::uint64_t begun = 0; // order in which texts began; 0: not yet
        bool fresh = false;      // nothing had been sent into the queue when it was noticed
    };

    void notice(const std::string& name);
    // Reads what waits in one queue; false when the queue is done with (whole, gone or given up).
    bool read(Arriving& arriving, bool mayGrow, Look& look);

    std::string folder_;
    std::map<std::string, Arriving> queues_;
    std::vector<Whole> whole_;
    std::uint64_t begun_ = 0;
    // a queue was given up: its name may already be the next exchange's
    bool relist_ = true;
};
