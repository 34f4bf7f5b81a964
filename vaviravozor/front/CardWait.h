#pragma once

#include <chrono>

namespace front
{

// How long a request waits to be taken by the request process while that process waits for a card or
// token before it is answered busy. A card that answers takes well under a second per command; one
// that stopped answering holds the process up to the card's time limit, a minute.
inline constexpr std::chrono::seconds CARD_GRACE{3};

// True when the request process of this user waits for a card or token now (base/system/CardActivity.h).
bool vaviravozorWaitsForCard();

} // namespace front
