#pragma once

// Byte-order switch passed with hashes and GOST public keys. Its effect is told where it is taken:
// a GOST R 34.11-94 hash gives the core's own output order for 1 and its reversal for 0; a GOST
// key of a certificate gives each coordinate as stored (little-endian) for 0 and each reversed for 1.
enum Endian : int {
    ENDIAN_0 = 0,
    ENDIAN_1 = 1,
};
