#pragma once

#include <cstdint>

// The kind of a key store, passed by callers as a number: 0 a device in a PC/SC reader, 1 a file key
// store (answers only), 2 a CSP container, 3 the MAC token; 4, 8 and 9 are further CSP-backed kinds.
using KeyStoreType = std::int32_t;

// The category of a certificate: 1 the user certificate of the current key, 2 an authority certificate,
// 3 another certificate of a chain, 4 a certificate revocation list.
using CertType = std::int32_t;
