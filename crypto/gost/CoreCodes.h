#pragma once

// Result codes of the crypto core's procedural records. 0 is success; every other value names the
// one reason a call refused or failed. The classes turn any non-zero code into an icrypto exception.
enum CoreCode : int {
    CORE_OK = 0,
    CORE_NO_MEMORY = 1,
    CORE_BAD_TAG = 2,          // a handle does not carry the tag of its kind
    CORE_NOT_READY = 3,        // a context or record is not initialised
    CORE_UNKNOWN_PARAMS = 4,   // built-in S-box set or curve id out of range
    CORE_PRECOMP_MISMATCH = 7, // a precomputation record holds another point
    CORE_BAD_SIGNATURE = 8,
    CORE_OVERLAP = 17,         // input and output overlap without being identical

    // Explicit curve parameters that fail validation, in the order of the checks.
    CORE_P_NOT_256_BITS = 48,
    CORE_P_NOT_PRIME = 49,
    CORE_A_OUT_OF_RANGE = 50,
    CORE_B_OUT_OF_RANGE = 51,
    CORE_CURVE_SINGULAR = 52,
    CORE_Q_BAD_LENGTH = 53,
    CORE_Q_NOT_PRIME = 54,
    CORE_CURVE_ANOMALOUS = 55,
    CORE_MOV_CONDITION = 56,
    CORE_X_OUT_OF_RANGE = 57,
    CORE_Y_OUT_OF_RANGE = 58,
    CORE_POINT_NOT_ON_CURVE = 59,
    CORE_POINT_ORDER = 60,

    CORE_BAD_PRIVATE_KEY = 61,
    CORE_PUBLIC_X_RANGE = 62,
    CORE_PUBLIC_Y_RANGE = 63,
    CORE_PUBLIC_NOT_ON_CURVE = 64,

    CORE_GENERATOR_FAILURE = 129, // the generator's block test failed
};
