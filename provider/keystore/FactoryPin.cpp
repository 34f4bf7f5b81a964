/*
 * Appends the PIN's digits in ascending order to a SecretWString.
 */
#include "provider/keystore/FactoryPin.h"

SecretWString factoryUserPin()
{
    SecretWString pin;
    for (wchar_t digit = L'1'; digit <= L'8'; ++digit)
        pin.push_back(digit);
    return pin;
}
