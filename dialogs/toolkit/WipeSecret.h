#pragma once

#include "base/text/SecureZero.h"
#include "provider/types/SecretText.h"

#include <utility>

namespace toolkit
{

// Overwrites the whole buffer of the text, then empties it: a secret text emptied in place (clear alone
// leaves the characters in the buffer).
inline void wipe(SecretWString& text)
{
    qs::secureZero(text.data(), (text.capacity() + 1) * sizeof(wchar_t));
    text.clear();
}

// Puts source's text in place of target's and wipes source; neither buffer keeps the old text.
inline void replaceSecret(SecretWString& target, SecretWString&& source)
{
    wipe(target);
    target.assign(source.view());
    wipe(source);
}

} // namespace toolkit
