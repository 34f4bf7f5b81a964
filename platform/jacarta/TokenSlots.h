#pragma once

// The module's slots: one per PC/SC reader seen so far (ids stay with their reader), a token in each
// that holds a card with the JaCarta ATR, and the login state of each token.
#include "platform/jacarta/CardChannel.h"

#include <p11-kit/pkcs11.h>

#include <map>
#include <string>

namespace jc
{

// Refreshes the frame's slot list from PC/SC.
void refreshSlots();
// The reader of a slot; CardError(CKR_SLOT_ID_INVALID) for an unknown one.
std::string slotReader(CK_SLOT_ID slot);
// The token's information read from the card now.
CK_TOKEN_INFO readTokenInfo(CK_SLOT_ID slot);
// The GOST 2.0 model, told by its chip data.
bool isGost2(CK_SLOT_ID slot);

// Who is logged in on each slot's token.
std::map<CK_SLOT_ID, CK_USER_TYPE>& logins();

} // namespace jc
