#pragma once

#include <winscard.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// What a PC/SC call that reached the card in time gave: its result and the card handle as the call
// left it (a connect sets it, a disconnect clears it).
struct CardCallResult {
    LONG result = SCARD_S_SUCCESS;
    SCARDHANDLE card = 0;
};

// Runs one PC/SC call that reaches the card (connect, transaction, status, transmit, disconnect) and waits
// for it at most `limit`: pcsclite cannot interrupt such a call (SCardCancel only ends a status-change
// wait; SCardDisconnect and SCardReleaseContext from another thread wait for the call), and a card that
// never answers holds it until the card is pulled. Nothing when the wait was given up: the call then goes
// on alone on a thread of its own, which owns the context and the card handle from then on and releases
// them when the call returns at last (ending a transaction held with them); until then the reader counts
// as silent (silent_readers). The call gets the context and the card handle (which it may set) and must
// own everything else it touches.
std::optional<CardCallResult> callCard(const std::string& reader, SCARDCONTEXT context, SCARDHANDLE card,
                                       std::chrono::milliseconds limit,
                                       std::function<LONG(SCARDCONTEXT, SCARDHANDLE&)> call);
