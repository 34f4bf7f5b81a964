// An in-process PC/SC library for unit tests: the SCard calls of pcsclite served by simulated
// readers and cards, with faults a test can inject. Link it in place of pcsclite.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <winscard.h>

#include "testing/cardsim/card.h"

namespace pcsc_fake {

using cardsim::Bytes;

// Back to no readers, no faults, an empty transcript, the service running.
void reset();
// The service is down: SCardEstablishContext answers SCARD_E_NO_SERVICE.
void set_service_available(bool available);
// The service ends (as pcscd killed or stopped): every context and card handle made until now answers
// SCARD_E_NO_SERVICE for good, a status wait on one ends with it, and no new context is made until
// start_service(); the readers and cards stay as they are.
void stop_service();
void start_service();

// A reader appears (the plug-and-play pseudo-reader reports the change).
void add_reader(const std::string& reader);
// A reader goes away with its card: handles on it see SCARD_W_REMOVED_CARD, status waits on it report it
// unknown.
void remove_reader(const std::string& reader);
// A card offering neither T=0 nor T=1 (e.g. SCARD_PROTOCOL_RAW alone) is connected with that
// protocol reported as the active one, like a reader that negotiated something else.
void insert_card(const std::string& reader, std::shared_ptr<cardsim::Card> card,
                 DWORD protocols = SCARD_PROTOCOL_T0);
// The reader holds its card but has no ATR of it yet (a card being powered up, or mute): it reports the
// card present and mute, and connections are refused as unresponsive, until this is set back.
void set_unsettled(const std::string& reader, bool unsettled);
// The card is pulled: every handle on it sees SCARD_W_REMOVED_CARD from then on, also once a card is
// put back, until it reconnects (as in pcscd).
void remove_card(const std::string& reader);
// Another application resets the card: every handle sees SCARD_W_RESET_CARD until it reconnects.
void reset_card(const std::string& reader);

// Faults on the n-th SCardTransmit from now on (1 = the next one).
void reset_card_at_transmit(int n);            // the card is reset while the command is in flight
void remove_card_at_transmit(int n);           // the card is pulled while the command is in flight
void short_answer_at_transmit(int n, size_t keep);  // only the first `keep` bytes of the answer arrive

// What goes wrong with one exchange.
struct Fault {
  enum class Kind { Reset, Remove, Short, Fail, Long, ReplaceSw, Answer, Silent };
  Kind kind;
  size_t size = 0;      // Short: bytes kept; Long: bytes delivered (zero data bytes are added before the SW)
  LONG result = 0;      // Fail: what SCardTransmit returns; the receive buffer and length stay as passed
  uint16_t sw = 0;      // ReplaceSw: the status word the caller sees instead of the card's
  Bytes answer;         // Answer: what the caller receives instead of the card's answer (data and SW)
};
Fault reset_fault();
Fault remove_fault();
Fault short_fault(size_t keep);
Fault fail_fault(LONG result);
Fault long_fault(size_t size);
Fault replace_sw_fault(uint16_t sw);
Fault answer_fault(Bytes answer);
// The card never answers the command: the exchange waits until the card is pulled (then
// SCARD_W_REMOVED_CARD) or the fake is reset. Meanwhile, as in pcscd, every other call on that reader
// (connect, status, transactions, transmit, disconnect) waits too; other readers go on working.
Fault silent_fault();
void fault_at_transmit(int n, Fault fault);
// Drops every fault that has not met its exchange yet.
void clear_faults();
// The first command from now on that begins with these bytes meets the fault (once).
void fault_on_command(const Bytes& prefix, Fault fault);

// Between the sizing call of SCardListReaders and the next call, these readers appear (or, with
// an empty list, every reader goes away).
void change_readers_between_listing_calls(const std::vector<std::string>& added);

struct Exchange {
  Bytes command;
  Bytes response;
};
// Every command sent to a card (as sent) with its answer, in order.
std::vector<Exchange> transcript();
void clear_transcript();

struct Counters {
  int begins = 0;          // successful SCardBeginTransaction calls
  int ends = 0;            // successful SCardEndTransaction calls
  int max_depth = 0;       // deepest nesting seen
  int reconnects = 0;
  DWORD last_reconnect_init = 0;
  int status_queries = 0;  // SCardGetStatusChange calls

};
Counters counters();
// Exchanges waiting for a silent card right now.
int silent_exchanges();
// Card handles not disconnected yet (each keeps its card alive).
int open_handles();
// Open transactions over all handles.
int open_transactions();
// Whether this thread is inside a call of the fake (where the simulated card handles what it is sent).
bool inside_call();

}  // namespace pcsc_fake
