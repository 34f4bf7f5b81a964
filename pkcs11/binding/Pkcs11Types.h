#pragma once

// The PKCS#11 types of the modules the system loads: standard names, 64-bit CK_ULONG, structures
// laid out without packing.
#include <p11-kit/pkcs11.h>

#include <cstddef>

static_assert(sizeof(CK_ULONG) == 8, "modules are called with 64-bit CK_ULONG values");
static_assert(sizeof(CK_BBOOL) == 1);
static_assert(sizeof(CK_ATTRIBUTE) == 24 && offsetof(CK_ATTRIBUTE, pValue) == 8 &&
              offsetof(CK_ATTRIBUTE, ulValueLen) == 16);
static_assert(sizeof(CK_MECHANISM) == 24 && offsetof(CK_MECHANISM, pParameter) == 8 &&
              offsetof(CK_MECHANISM, ulParameterLen) == 16);
static_assert(offsetof(CK_INFO, libraryDescription) == 48 && sizeof(CK_INFO::libraryDescription) == 32);
static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80 && sizeof(CK_TOKEN_INFO::serialNumber) == 16);
static_assert(offsetof(CK_TOKEN_INFO, model) == 64 && sizeof(CK_TOKEN_INFO::model) == 16);
