#pragma once

#include <exception>

// The card's PC/SC connection failing: a pulled card, a card that stopped answering or a stopped service,
// never a card answer.
// Operations that swallow a card's refusals still let these through.
bool isTransportFailure(const std::exception_ptr& error);
