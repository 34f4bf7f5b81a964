/*
 * Implements the PC/SC client calls in memory over simulated cards, with control functions that
 * plug readers and cards, stop the service and inject faults. The control functions and the SCard
 * calls share one State under one mutex. A context leads to a handle, the handle names a reader
 * and remembers its card, and SCardTransmit passes commands to that card unless a fault steps in.
 * Calls that block wait on the condition variable and look at the state again when a change
 * notifies it. Two counters outdate old users: the epoch for an ended service run, the generation
 * for a reset of the fake.
 */
#include "testing/pcsc_fake/pcsc_fake.h"

#include <reader.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

extern "C" {
// SCardTransmit looks only at dwProtocol of these, which has to match the protocol its handle was
// connected with.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace pcsc_fake {
namespace {

// The pseudo reader whose state reports how many readers there are; without the escapes it reads
// \\?PnP?\Notification.
const char PNP_READER[] = "\\\\?PnP?\\Notification";

// A reader slot; a null card means it is empty. The event count is shown to callers in the upper
// half of the event state, so a card pulled and put back between two queries is still noticed.
struct Reader {
  std::string name;
  std::shared_ptr<cardsim::Card> card;
  DWORD protocols = SCARD_PROTOCOL_T0;
  DWORD events = 0;  // counts insertions, removals and resets
  bool busy = false;  // an exchange waits for the card, which never answers
  bool unsettled = false;  // the card is present but has given no ATR yet
};

// One connection. It shares ownership of its card, so the card object outlives its removal, and
// comparing it with the reader's present card reveals a swap.
struct Handle {
  std::string reader;
  std::shared_ptr<cardsim::Card> card;  // the card it was connected to
  DWORD protocol = 0;
  // Stays set, failing card operations with SCARD_W_RESET_CARD, until SCardReconnect clears it.
  bool reset_pending = false;
  int depth = 0;
  bool removed = false;  // its card was pulled: so it stays, whatever is put back, until it reconnects
  unsigned epoch = 0;    // the service run it was made in
};

// Strikes once, on the next command that begins with the prefix; an empty prefix fits any command.
struct CommandFault {
  Bytes prefix;
  Fault fault;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool service = true;
  std::vector<Reader> readers;
  std::map<SCARDCONTEXT, bool> contexts;  // value: cancelled
  std::map<SCARDCONTEXT, unsigned> context_epochs;  // the service run each context was made in
  unsigned epoch = 0;  // advanced by stop_service()
  std::map<SCARDHANDLE, Handle> handles;
  // Neither number restarts in reset(), so a context or handle left over from before cannot come
  // to name a new one. Handles begin well above 0, which card_was_reset() takes as "no handle".
  SCARDCONTEXT next_context = 0x1000;
  SCARDHANDLE next_handle = 0x2000;
  std::map<int, Fault> faults;  // by transmit number
  std::vector<CommandFault> command_faults;
  int transmits = 0;
  bool listing_sized = false;
  // An empty list is a request of its own (take all readers away), so the optional is needed to
  // say that nothing is planned.
  std::optional<std::vector<std::string>> readers_after_sizing;
  std::vector<Exchange> transcript;
  Counters counters;
  int silent_exchanges = 0;
  unsigned generation = 0;  // advanced by reset(): calls waiting for a silent card give up
};

// Counted per thread, so inside_call() speaks only for the thread that asks.
thread_local int call_depth = 0;

// A context or handle of a service run that ended: everything on it fails, as on pcsclite's socket to
// a daemon that went away.
bool context_dead(State& s, SCARDCONTEXT context)
{
  auto it = s.context_epochs.find(context);
  // An unknown context is not dead; the calls answer SCARD_E_INVALID_HANDLE for it by their own
  // check.
  return it != s.context_epochs.end() && it->second != s.epoch;
}

// Marks a call of the fake: what the card and the transcript do with a command is the card's business.
struct InCall {
  InCall() { ++call_depth; }
  ~InCall() { --call_depth; }
  InCall(const InCall&) = delete;
  InCall& operator=(const InCall&) = delete;
};

// Never destroyed: a call given up on a silent card may still return, and end its connection here,
// while the process exits.
State& state()
{
  static State* s = new State;
  return *s;
}

// The pointer leads into a vector and holds only while the lock is kept and no reader is added or
// removed; after a wait it has to be looked up again.
Reader* find_reader(State& s, const std::string& name)
{
  for (Reader& r : s.readers)
    if (r.name == name)
      return &r;
  return nullptr;
}

// The card went through a reset: every handle must notice it, and open transactions end.
void card_was_reset(State& s, const std::string& reader, SCARDHANDLE except)
{
  // The handle given as except asked for the reset and is not told of it, but its transactions end
  // like the others'. With 0 every handle on the reader is told.
  for (auto& [id, h] : s.handles)
    if (h.reader == reader) {
      h.depth = 0;
      if (id != except)
        h.reset_pending = true;
    }
  if (Reader* r = find_reader(s, reader)) {
    if (r->card)
      r->card->reset();
    r->events++;
  }
  s.changed.notify_all();
}

// The card leaves its reader: handles on it see SCARD_W_REMOVED_CARD from then on.
void pull_card(State& s, const std::string& reader)
{
  if (Reader* r = find_reader(s, reader)) {
    r->card = nullptr;
    r->events++;
  }
  for (auto& [id, h] : s.handles)
    if (h.reader == reader) {
      // The flag is needed besides the card comparison: if the same card object is put back, the
      // pointers match again although the connection was lost.
      h.removed = true;
      h.depth = 0;
    }
  s.changed.notify_all();
}

// pcscd holds every call on a reader while an exchange with its card is in progress: the caller waits
// until the reader is free again (or the fake is reset).
void wait_for_reader(State& s, std::unique_lock<std::mutex>& lock, const std::string& reader)
{
  // The wait releases the lock, so handles and readers may be gone when it returns. Callers
  // therefore look them up afterwards, never before. Taking the generation first lets a reset()
  // during the wait be recognised.
  const unsigned generation = s.generation;
  s.changed.wait(lock, [&] {
    const Reader* r = find_reader(s, reader);
    return s.generation != generation || r == nullptr || !r->busy;
  });
}

// The handle's reader, once it is free; null for an unknown handle.
std::string reader_of(State& s, SCARDHANDLE card)
{
  auto it = s.handles.find(card);
  // An unknown handle gives an empty name, for which wait_for_reader() normally finds no reader
  // and returns at once; the caller then answers SCARD_E_INVALID_HANDLE.
  return it == s.handles.end() ? std::string() : it->second.reader;
}

// The handle's state before any card operation: 0 when the card can be used.
LONG usable(State& s, Handle& h)
{
  Reader* r = find_reader(s, h.reader);
  // Removal is tested before the reset: a handle that saw both reports the removal, since its card
  // is no longer there to go on with.
  if (r == nullptr || r->card != h.card || h.removed)
    return SCARD_W_REMOVED_CARD;
  if (h.reset_pending)
    return SCARD_W_RESET_CARD;
  return SCARD_S_SUCCESS;
}

// memcpy of an empty vector would pass its null data pointer: copy only what there is.
void copy_out(void* to, const Bytes& from)
{
  if (!from.empty())
    std::memcpy(to, from.data(), from.size());
}

DWORD negotiate(DWORD offered, DWORD wanted)
{
  // T=0 wins when both sides allow both protocols; a card offering both to a caller that wants
  // only T=1 gets T=1.
  if ((offered & wanted & SCARD_PROTOCOL_T0) != 0)
    return SCARD_PROTOCOL_T0;
  if ((offered & wanted & SCARD_PROTOCOL_T1) != 0)
    return SCARD_PROTOCOL_T1;
  // A card that offers neither T=0 nor T=1 connects with what it offers, whatever was wanted. The
  // 0 below means no common protocol, as with T=0 offered and only T=1 wanted.
  if ((offered & (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)) == 0)
    return offered;
  return 0;
}

}  // namespace

void reset()
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.service = true;
  s.readers.clear();
  s.handles.clear();
  s.contexts.clear();
  s.faults.clear();
  s.command_faults.clear();
  s.transmits = 0;
  s.listing_sized = false;
  s.readers_after_sizing.reset();
  s.transcript.clear();
  s.counters = {};
  s.silent_exchanges = 0;
  // Calls still waiting compare this with the value they started with and give up, since the
  // readers and handles they knew are gone.
  s.generation++;
  s.changed.notify_all();
}

void set_service_available(bool available)
{
  std::lock_guard lock(state().mutex);
  // Only SCardEstablishContext looks at this flag. Existing contexts and handles go on working,
  // unlike after stop_service(), which also advances the epoch.
  state().service = available;
}

void stop_service()
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.service = false;
  // Contexts and handles made up to now differ from the new epoch and stay dead even after
  // start_service(); callers need a new context and a new connection.
  s.epoch++;
  // the daemon powers the cards down as it ends: what they were told (a login) is gone
  for (Reader& r : s.readers)
    if (r.card) {
      // The card is reset directly, without marking handles, because those of the ended run
      // already fail by their epoch.
      r.card->reset();
      r.events++;
    }
  s.changed.notify_all();
}

void start_service()
{
  set_service_available(true);
}

void add_reader(const std::string& reader)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.readers.push_back(Reader{reader, nullptr, SCARD_PROTOCOL_T0, 0});
  s.changed.notify_all();
}

void remove_reader(const std::string& reader)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Pulled first, so that handles on the reader are marked while it is still known and a silent
  // exchange wakes up. A reader with such an exchange in progress loses its card but stays in the
  // list.
  pull_card(s, reader);
  std::erase_if(s.readers, [&](const Reader& r) { return r.name == reader && !r.busy; });
}

void insert_card(const std::string& reader, std::shared_ptr<cardsim::Card> card, DWORD protocols)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  Reader* r = find_reader(s, reader);
  if (r == nullptr)
    return;
  // Replaces a card already there without pull_card(): handles on the old one then fail in
  // usable() because the cards differ. An unknown reader was ignored above.
  r->card = std::move(card);
  r->protocols = protocols;
  r->events++;
  s.changed.notify_all();
}

void set_unsettled(const std::string& reader, bool unsettled)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (Reader* r = find_reader(s, reader)) {
    // The event count does not move; a waiting SCardGetStatusChange sees the change by the
    // SCARD_STATE_MUTE bit. While this is set, SCardConnect answers SCARD_W_UNRESPONSIVE_CARD.
    r->unsettled = unsettled;
    s.changed.notify_all();
  }
}

void remove_card(const std::string& reader)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  pull_card(s, reader);
}

void reset_card(const std::string& reader)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  // No handle is excepted, so each connection to this reader has to reconnect before it can use
  // the card.
  card_was_reset(s, reader, 0);
}

// The fields are filled by position: kind, size, result, status word, answer. The size is the
// number of bytes kept for a short answer and the total length reached for a long one.
Fault reset_fault() { return Fault{Fault::Kind::Reset}; }
Fault remove_fault() { return Fault{Fault::Kind::Remove}; }
Fault short_fault(size_t keep) { return Fault{Fault::Kind::Short, keep}; }
Fault fail_fault(LONG result) { return Fault{Fault::Kind::Fail, 0, result}; }
Fault long_fault(size_t size) { return Fault{Fault::Kind::Long, size}; }
Fault replace_sw_fault(uint16_t sw) { return Fault{Fault::Kind::ReplaceSw, 0, 0, sw}; }
Fault answer_fault(Bytes answer) { return Fault{Fault::Kind::Answer, 0, 0, 0, std::move(answer)}; }
Fault silent_fault() { return Fault{Fault::Kind::Silent, 0, 0, 0, {}}; }

int silent_exchanges()
{
  std::lock_guard lock(state().mutex);
  // Exchanges waiting at this moment, not a total: the number falls again when a wait ends, so a
  // test can watch for a command to hang.
  return state().silent_exchanges;
}

int open_handles()
{
  std::lock_guard lock(state().mutex);
  // Handles of an ended service run still count until they are disconnected.
  return static_cast<int>(state().handles.size());
}

void fault_at_transmit(int n, Fault fault)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  // n counts from now: after 5 transmits, 1 strikes the sixth. A second fault for the same
  // transmit replaces the first.
  s.faults[s.transmits + n] = fault;
}

void clear_faults()
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.clear();
  s.command_faults.clear();
}

void fault_on_command(const Bytes& prefix, Fault fault)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Faults are tried in the order they were added, so of two with fitting prefixes the older one
  // strikes first.
  s.command_faults.push_back({prefix, fault});
}

void reset_card_at_transmit(int n)
{
  fault_at_transmit(n, reset_fault());
}

void remove_card_at_transmit(int n)
{
  fault_at_transmit(n, remove_fault());
}

void short_answer_at_transmit(int n, size_t keep)
{
  fault_at_transmit(n, short_fault(keep));
}

void change_readers_between_listing_calls(const std::vector<std::string>& added)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Takes effect once, on a listing call with a buffer that directly follows a sizing call. The
  // names are added to the present readers; an empty list removes them all.
  s.readers_after_sizing = added;
}

std::vector<Exchange> transcript()
{
  std::lock_guard lock(state().mutex);
  return state().transcript;
}

void clear_transcript()
{
  std::lock_guard lock(state().mutex);
  state().transcript.clear();
}

Counters counters()
{
  std::lock_guard lock(state().mutex);
  return state().counters;
}

bool inside_call()
{
  // Takes no lock, so a card may ask this from within its transmit(), while SCardTransmit holds
  // the mutex.
  return call_depth > 0;
}

int open_transactions()
{
  std::lock_guard lock(state().mutex);
  int open = 0;
  for (const auto& [id, h] : state().handles)
    open += h.depth;
  return open;
}

}  // namespace pcsc_fake

using namespace pcsc_fake;

extern "C" {

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.service)
    return SCARD_E_NO_SERVICE;
  *context = s.next_context++;
  s.contexts[*context] = false;
  s.context_epochs[*context] = s.epoch;
  return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT context)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Looked up before the epoch entry is erased, or every context would seem alive. A dead context
  // is still released, though the answer is SCARD_E_NO_SERVICE.
  const bool dead = context_dead(s, context);
  s.context_epochs.erase(context);
  if (!s.contexts.erase(context))
    return SCARD_E_INVALID_HANDLE;
  return dead ? SCARD_E_NO_SERVICE : SCARD_S_SUCCESS;
}

LONG SCardCancel(SCARDCONTEXT context)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.contexts.find(context);
  if (it == s.contexts.end())
    return SCARD_E_INVALID_HANDLE;
  // The mark stays if nobody is waiting; the next SCardGetStatusChange on the context then returns
  // SCARD_E_CANCELLED at once.
  it->second = true;
  s.changed.notify_all();
  return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT context, LPCSTR, LPSTR readers, LPDWORD len)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.contexts.count(context) == 0)
    return SCARD_E_INVALID_HANDLE;
  if (context_dead(s, context))
    return SCARD_E_NO_SERVICE;
  // Plays readers being plugged or unplugged between the two calls a client makes: the length it
  // just got no longer fits the list.
  if (readers != nullptr && s.listing_sized && s.readers_after_sizing) {
    if (s.readers_after_sizing->empty())
      s.readers.clear();
    for (const std::string& name : *s.readers_after_sizing)
      s.readers.push_back(Reader{name, nullptr, SCARD_PROTOCOL_T0, 0});
    s.readers_after_sizing.reset();
    s.changed.notify_all();
  }
  s.listing_sized = readers == nullptr;
  if (s.readers.empty())
    return SCARD_E_NO_READERS_AVAILABLE;
  // A multi-string: each name ends in NUL and one more NUL ends the list, so readers "A" and "B"
  // take 5 bytes.
  std::string multi;
  for (const Reader& r : s.readers)
    multi += r.name + '\0';
  multi += '\0';
  if (readers == nullptr) {
    *len = multi.size();
    return SCARD_S_SUCCESS;
  }
  // Gives the new length with the error, so the client can retry: sized at 3 bytes for "A", it
  // learns here that 5 are needed once "B" has come.
  if (*len < multi.size()) {
    *len = multi.size();
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  std::memcpy(readers, multi.data(), multi.size());
  *len = multi.size();
  return SCARD_S_SUCCESS;
}

static bool connected_to(const State& s, const Reader& r)
{
  for (const auto& [id, handle] : s.handles)
    if (handle.reader == r.name && handle.card == r.card)
      return true;
  return false;
}

// Fills the event states; true when any of them differs from what the caller knew.
static bool fill_states(State& s, SCARD_READERSTATE* states, DWORD count)
{
  bool any = false;
  for (DWORD i = 0; i < count; ++i) {
    SCARD_READERSTATE& st = states[i];
    DWORD known = st.dwCurrentState;
    DWORD event;
    if (std::strcmp(st.szReader, PNP_READER) == 0) {
      // The upper half carries the number of readers: two give 0x20000. A caller that knew of one
      // is told of a change, one that already knew of two goes on waiting.
      event = static_cast<DWORD>(s.readers.size()) << 16;
      if ((known >> 16) != s.readers.size())
        event |= SCARD_STATE_CHANGED;
    } else if (Reader* r = find_reader(s, st.szReader)) {
      // Only the low 16 bits of the count fit, so it wraps to 0 after 65535 events.
      event = (r->events & 0xFFFF) << 16;
      if (r->card && r->unsettled) {
        event |= SCARD_STATE_PRESENT | SCARD_STATE_MUTE;
        st.cbAtr = 0;
      } else if (r->card) {
        event |= SCARD_STATE_PRESENT;
        cardsim::Bytes atr = r->card->atr();
        if (atr.size() > sizeof st.rgbAtr)
          atr.resize(sizeof st.rgbAtr);
        st.cbAtr = static_cast<DWORD>(atr.size());
        copy_out(st.rgbAtr, atr);
      } else {
        event |= SCARD_STATE_EMPTY;
        st.cbAtr = 0;
      }
      // As pcscd: a card some application is connected to is in use, and the last one leaving it is a
      // change too, though the card never moved.
      const bool in_use = r->card && connected_to(s, *r);
      if (in_use)
        event |= SCARD_STATE_INUSE;
      // A caller that knows nothing always gets a change. Otherwise the event count, the presence
      // bits or the end of use must differ; a card merely coming into use does not wake the
      // caller.
      if (known == SCARD_STATE_UNAWARE || (known & 0xFFFF0000) != (event & 0xFFFF0000) ||
          (known & (SCARD_STATE_PRESENT | SCARD_STATE_EMPTY | SCARD_STATE_MUTE)) !=
              (event & (SCARD_STATE_PRESENT | SCARD_STATE_EMPTY | SCARD_STATE_MUTE)) ||
          ((known & SCARD_STATE_INUSE) && !in_use))
        event |= SCARD_STATE_CHANGED;
    } else {
      // Marked as changed, so a query naming an unknown reader returns at once instead of waiting
      // for it.
      event = SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED | SCARD_STATE_IGNORE;
    }
    st.dwEventState = event;
    // The loop does not stop at the first change, so the caller gets current values for all its
    // readers.
    any = any || (event & SCARD_STATE_CHANGED) != 0;
  }
  return any;
}

LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count)
{
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (s.contexts.count(context) == 0)
    return SCARD_E_INVALID_HANDLE;
  // Counted once for each call, however often the loop below wakes.
  s.counters.status_queries++;
  // A fixed point in time, so wake-ups without a relevant change do not prolong the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    if (context_dead(s, context))
      return SCARD_E_NO_SERVICE;
    if (s.contexts[context]) {
      // One cancel ends one wait; without clearing it, later queries on the context would fail
      // too.
      s.contexts[context] = false;
      return SCARD_E_CANCELLED;
    }
    // Runs before the timeout is looked at, so a timeout of 0 serves as a poll and the states are
    // filled in even when SCARD_E_TIMEOUT follows.
    if (fill_states(s, states, count))
      return SCARD_S_SUCCESS;
    if (timeout == 0)
      return SCARD_E_TIMEOUT;
    if (timeout == INFINITE)
      s.changed.wait(lock);
    else if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout)
      return SCARD_E_TIMEOUT;
  }
}

LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD, DWORD preferred, LPSCARDHANDLE card,
                  LPDWORD active)
{
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (s.contexts.count(context) == 0)
    return SCARD_E_INVALID_HANDLE;
  if (context_dead(s, context))
    return SCARD_E_NO_SERVICE;
  wait_for_reader(s, lock, reader);
  // Looked up only after the wait, during which the reader or its card may have gone. The share
  // mode is not looked at, so several handles can be connected to one card.
  Reader* r = find_reader(s, reader);
  if (r == nullptr)
    return SCARD_E_UNKNOWN_READER;
  if (!r->card)
    return SCARD_E_NO_SMARTCARD;
  if (r->unsettled)
    return SCARD_W_UNRESPONSIVE_CARD;
  DWORD protocol = negotiate(r->protocols, preferred);
  if (protocol == 0)
    return SCARD_E_PROTO_MISMATCH;
  *card = s.next_handle++;
  // The handle keeps the card and the epoch of this moment; usable() and handle_dead() compare
  // them later.
  s.handles[*card] = Handle{r->name, r->card, protocol, false, 0, false, s.epoch};
  *active = protocol;
  return SCARD_S_SUCCESS;
}

static Handle* find_handle(State& s, SCARDHANDLE card)
{
  auto it = s.handles.find(card);
  // Map entries do not move, so the pointer holds until this handle itself is erased, whatever
  // others are added.
  return it == s.handles.end() ? nullptr : &it->second;
}

// A handle of a service run that ended: every call on it fails.
static bool handle_dead(State& s, SCARDHANDLE card)
{
  const Handle* h = find_handle(s, card);
  // An unknown handle is not dead, so that callers can go on to answer SCARD_E_INVALID_HANDLE.
  return h != nullptr && h->epoch != s.epoch;
}

// The handle of a card operation: SCARD_E_INVALID_HANDLE, or the state of its card.
static LONG usable_handle(State& s, SCARDHANDLE card, Handle** handle)
{
  *handle = find_handle(s, card);
  // When the result is an error about the card, *handle is still set; it is null only for an
  // unknown handle.
  return *handle == nullptr ? SCARD_E_INVALID_HANDLE : usable(s, **handle);
}

LONG SCardReconnect(SCARDHANDLE card, DWORD, DWORD preferred, DWORD init, LPDWORD active)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (handle_dead(s, card))
    return SCARD_E_NO_SERVICE;
  Handle* h = find_handle(s, card);
  if (h == nullptr)
    return SCARD_E_INVALID_HANDLE;
  Reader* r = find_reader(s, h->reader);
  if (r == nullptr || !r->card)
    return SCARD_E_NO_SMARTCARD;
  // as pcscd does, a handle whose card was pulled reconnects to whatever card is in the reader now
  if (r->card != h->card || h->removed) {
    h->card = r->card;
    h->removed = false;
    // Transactions belonged to the card that left and do not carry over to the new one.
    h->depth = 0;
  }
  DWORD protocol = negotiate(r->protocols, preferred);
  if (protocol == 0)
    return SCARD_E_PROTO_MISMATCH;
  // Counted only when nothing can fail any more, so refused reconnects do not appear in the
  // counters.
  s.counters.reconnects++;
  s.counters.last_reconnect_init = init;
  if (init == SCARD_RESET_CARD || init == SCARD_UNPOWER_CARD)
    card_was_reset(s, h->reader, card);
  // This is how a handle acknowledges a reset, its own or another's. A reconnect that fails above
  // leaves the mark set.
  h->reset_pending = false;
  h->protocol = protocol;
  *active = protocol;
  return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition)
{
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (handle_dead(s, card)) {
    // A dead handle is erased although the call fails, so open_handles() does not keep counting
    // it.
    s.handles.erase(card);
    return SCARD_E_NO_SERVICE;
  }
  wait_for_reader(s, lock, reader_of(s, card));
  Handle* h = find_handle(s, card);
  if (h == nullptr)
    return SCARD_E_INVALID_HANDLE;
  // Must come before the erase, since h and its reader name are gone after it. Other handles on
  // the reader are marked for the reset.
  if (disposition == SCARD_RESET_CARD || disposition == SCARD_UNPOWER_CARD)
    card_was_reset(s, h->reader, card);
  s.handles.erase(card);
  s.changed.notify_all();  // the card may be in use no more
  return SCARD_S_SUCCESS;
}

LONG SCardBeginTransaction(SCARDHANDLE card)
{
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (handle_dead(s, card))
    return SCARD_E_NO_SERVICE;
  wait_for_reader(s, lock, reader_of(s, card));
  Handle* h = nullptr;
  LONG rv = usable_handle(s, card, &h);
  if (rv != SCARD_S_SUCCESS)
    return rv;
  // Transactions nest and are only counted: one handle's transaction does not hold off the others.
  h->depth++;
  s.counters.begins++;
  if (h->depth > s.counters.max_depth)
    s.counters.max_depth = h->depth;
  return SCARD_S_SUCCESS;
}

LONG SCardEndTransaction(SCARDHANDLE card, DWORD disposition)
{
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (handle_dead(s, card))
    return SCARD_E_NO_SERVICE;
  wait_for_reader(s, lock, reader_of(s, card));
  Handle* h = nullptr;
  LONG rv = usable_handle(s, card, &h);
  // After a reset or removal the end fails with that state and is not counted, so ends can stay
  // below begins.
  if (rv != SCARD_S_SUCCESS)
    return rv;
  if (h->depth == 0)
    return SCARD_E_NOT_TRANSACTED;
  h->depth--;
  s.counters.ends++;
  // Runs after the decrement: the reset also ends any outer transactions still open on this
  // handle.
  if (disposition == SCARD_RESET_CARD || disposition == SCARD_UNPOWER_CARD)
    card_was_reset(s, h->reader, card);
  return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* pci, LPCBYTE command, DWORD command_len,
                   SCARD_IO_REQUEST*, LPBYTE response, LPDWORD response_len)
{
  // Declared first, so the mark covers the whole call, waits included, and is taken back on every
  // return.
  InCall in_call;
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (handle_dead(s, card))
    return SCARD_E_NO_SERVICE;
  wait_for_reader(s, lock, reader_of(s, card));
  Handle* h = nullptr;
  LONG rv = usable_handle(s, card, &h);
  if (rv != SCARD_S_SUCCESS)
    return rv;
  if (pci == nullptr || pci->dwProtocol != h->protocol)
    return SCARD_E_PROTO_MISMATCH;
  // Only commands that passed the checks above get a number, so refused calls do not shift the
  // faults planned by fault_at_transmit().
  int number = ++s.transmits;
  Bytes cmd(command, command + command_len);
  std::optional<Fault> fault;
  if (auto at = s.faults.find(number); at != s.faults.end())
    fault = at->second;
  // A fault planned for this number goes first, and the prefix faults are then left for a later
  // command.
  for (auto it = s.command_faults.begin(); !fault && it != s.command_faults.end(); ++it)
    if (cmd.size() >= it->prefix.size() && std::equal(it->prefix.begin(), it->prefix.end(), cmd.begin())) {
      // Copied before the erase, which invalidates the iterator; the loop must end here for the
      // same reason.
      fault = it->fault;
      s.command_faults.erase(it);
      break;
    }
  using Kind = Fault::Kind;
  if (fault && fault->kind == Kind::Reset) {
    // This handle is marked as well, so its next card operation also reports the reset until it
    // reconnects.
    card_was_reset(s, h->reader, 0);
    s.transcript.push_back({cmd, {}});
    return SCARD_W_RESET_CARD;
  }
  if (fault && fault->kind == Kind::Remove) {
    pull_card(s, h->reader);
    s.transcript.push_back({cmd, {}});
    return SCARD_W_REMOVED_CARD;
  }
  if (fault && fault->kind == Kind::Fail) {
    s.transcript.push_back({cmd, {}});
    return fault->result;  // the command never reached the card
  }
  if (fault && fault->kind == Kind::Silent) {
    s.transcript.push_back({cmd, {}});
    // A copy, because the wait releases the lock and the handle may be erased meanwhile.
    const std::string reader = h->reader;
    // Compared by address only: the waiting exchange must not keep the card alive once it is pulled.
    const cardsim::Card* silent = h->card.get();
    const unsigned generation = s.generation;
    // The reader is certain to exist: usable_handle() found it, and the lock has been held since.
    find_reader(s, reader)->busy = true;
    s.silent_exchanges++;
    // Ends when the card is pulled or replaced, the reader goes or the fake is reset. A mere card
    // reset leaves the exchange hanging.
    s.changed.wait(lock, [&] {
      const Reader* r = find_reader(s, reader);
      return s.generation != generation || r == nullptr || r->card.get() != silent;
    });
    // After a reset() the count is already 0 and the readers are new ones: taking 1 off would make
    // it negative.
    if (s.generation == generation) {
      s.silent_exchanges--;
      if (Reader* r = find_reader(s, reader))
        r->busy = false;
    }
    // Wakes the calls held in wait_for_reader(), now that the reader is free.
    s.changed.notify_all();
    return SCARD_W_REMOVED_CARD;
  }
  // Runs under the mutex, which is not recursive, so a card must not call a function here that
  // locks it. For the faults below the card has carried out the command; only its answer is
  // altered.
  Bytes answer = h->card->transmit(cmd);
  if (fault && fault->kind == Kind::Short && answer.size() > fault->size)
    answer.resize(fault->size);
  if (fault && fault->kind == Kind::Long && answer.size() >= 2 && answer.size() < fault->size)
    answer.insert(answer.end() - 2, fault->size - answer.size(), 0x00);
  if (fault && fault->kind == Kind::ReplaceSw && answer.size() >= 2) {
    // High byte first: 0x6A82 gives 6A, then 82.
    answer[answer.size() - 2] = static_cast<uint8_t>(fault->sw >> 8);
    answer[answer.size() - 1] = static_cast<uint8_t>(fault->sw);
  }
  if (fault && fault->kind == Kind::Answer)
    answer = fault->answer;
  // Records the answer after the fault, as the caller would see it. It is recorded even if the
  // buffer proves too small, since the card has run the command by then.
  s.transcript.push_back({cmd, answer});
  if (answer.size() > *response_len)
    return SCARD_E_INSUFFICIENT_BUFFER;
  copy_out(response, answer);
  *response_len = static_cast<DWORD>(answer.size());
  return SCARD_S_SUCCESS;
}

LONG SCardStatus(SCARDHANDLE card, LPSTR reader_name, LPDWORD reader_len, LPDWORD card_state, LPDWORD protocol,
                 LPBYTE atr, LPDWORD atr_len)
{
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (handle_dead(s, card))
    return SCARD_E_NO_SERVICE;
  wait_for_reader(s, lock, reader_of(s, card));
  Handle* h = nullptr;
  LONG rv = usable_handle(s, card, &h);
  if (rv != SCARD_S_SUCCESS)
    return rv;
  if (reader_len != nullptr) {
    // Includes the closing NUL, so a 6-character name needs 7. A null name with a length pointer
    // only asks for this length.
    DWORD needed = static_cast<DWORD>(h->reader.size() + 1);
    if (reader_name != nullptr && *reader_len < needed) {
      *reader_len = needed;
      return SCARD_E_INSUFFICIENT_BUFFER;
    }
    if (reader_name != nullptr)
      std::memcpy(reader_name, h->reader.c_str(), needed);
    *reader_len = needed;
  }
  if (card_state != nullptr)
    *card_state = SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;
  if (protocol != nullptr)
    *protocol = h->protocol;
  if (atr_len != nullptr) {
    Bytes value = h->card->atr();
    // The buffer size is saved first, because *atr_len is overwritten with the true length, which
    // the caller gets even when the buffer is too small.
    DWORD given = *atr_len;
    *atr_len = static_cast<DWORD>(value.size());
    if (atr != nullptr && given < value.size())
      return SCARD_E_INSUFFICIENT_BUFFER;
    if (atr != nullptr)
      copy_out(atr, value);
  }
  return SCARD_S_SUCCESS;
}

// pcsclite's own texts are not reproduced: the fake names the code, which is what tests compare.
const char* pcsc_stringify_error(const LONG error)
{
  // One buffer for each thread: the text holds until that thread's next call.
  static thread_local char text[48];
  // The mask keeps 32 bits where LONG is wider, so a negative code still prints as 8 digits.
  std::snprintf(text, sizeof text, "PC/SC error 0x%08lX", static_cast<unsigned long>(error) & 0xFFFFFFFFUL);
  return text;
}

LONG SCardGetAttrib(SCARDHANDLE card, DWORD attribute, LPBYTE value, LPDWORD len)
{
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (handle_dead(s, card))
    return SCARD_E_NO_SERVICE;
  Handle* h = find_handle(s, card);
  if (h == nullptr)
    return SCARD_E_INVALID_HANDLE;
  if (attribute != SCARD_ATTR_ATR_STRING)
    return SCARD_E_UNSUPPORTED_FEATURE;
  // The handle's own card is asked without usable(), so the ATR can still be read after a reset or
  // a removal.
  Bytes atr = h->card->atr();
  if (value == nullptr) {
    *len = static_cast<DWORD>(atr.size());
    return SCARD_S_SUCCESS;
  }
  if (*len < atr.size())
    return SCARD_E_INSUFFICIENT_BUFFER;
  copy_out(value, atr);
  *len = static_cast<DWORD>(atr.size());
  return SCARD_S_SUCCESS;
}

}  // extern "C"
