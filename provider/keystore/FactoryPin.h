#pragma once

#include "provider/types/SecretText.h"

// The user PIN a device leaves the factory with (eight decimal digits). The token simulators use the
// same value. It is put together when asked for, so no image of the program holds it as one text.
SecretWString factoryUserPin();
