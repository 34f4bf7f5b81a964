#pragma once

// The prefixes of the device fingerprint's error texts: a value that could not be collected reads as
// its prefix followed by the failing call's errno, or by the message of what was thrown. Some belong to
// the fingerprint of other systems and are never used here; they keep their numbers.
namespace dfperror
{
inline constexpr char MEMORY[] = "ERR1_";
inline constexpr char TIMEZONE[] = "ERR2_";
inline constexpr char OPEN_KEY[] = "ERR3_";
inline constexpr char QUERY_KEY[] = "ERR4_";
inline constexpr char NO_SUBKEYS[] = "ERR5_";
inline constexpr char OPEN_SUBKEY[] = "ERR6_";
inline constexpr char QUERY_VALUE[] = "ERR7_";
inline constexpr char CONVERT_SID[] = "ERR8_";
inline constexpr char GET_COMPUTER_NAME[] = "ERR9_";
inline constexpr char LOOKUP_ACCOUNT_NAME[] = "ERR10_";
inline constexpr char MALLOC[] = "ERR11_";
inline constexpr char OPEN_FILE[] = "ERR12_";
inline constexpr char GET_FILE_INFO[] = "ERR13_";
inline constexpr char GET_DISK_SPACE[] = "ERR14_";
inline constexpr char GET_SCREEN[] = "ERR15_";
inline constexpr char USER_HOME[] = "ERR16_";
inline constexpr char USER_NAME[] = "ERR17_";
inline constexpr char COMPUTER_NAME[] = "ERR18_";
inline constexpr char GET_PROCESSOR_COUNT[] = "ERR19_";
inline constexpr char MTU[] = "ERR20_";
inline constexpr char DNS[] = "ERR21_";
inline constexpr char PROXY[] = "ERR22_";
inline constexpr char OPEN_TOKEN[] = "ERR23_";
inline constexpr char GET_TOKEN_INFO[] = "ERR24_";
inline constexpr char OPEN_PROCESS[] = "ERR25_";
} // namespace dfperror
