#pragma once

#include "api/properties/PropertyCache.h"

#include <cstddef>
#include <string>
#include <string_view>

// Limits on what web pages keep in the property file that every site shares. A bank keeps a few settings
// and the paths the user chose; the limits are far above that and far below what slows the file down.
namespace client_prop
{

// The longest value a page may store: a chosen path (4095 bytes, escaped) or a settings object.
inline constexpr std::size_t MAX_VALUE_SIZE = 16 * 1024;
// The longest stored key a page may make: its name, its root (4096 bytes at most) and its origin.
inline constexpr std::size_t MAX_KEY_SIZE = 8 * 1024;
// What one site (siteOf: a registrable domain with all its subdomains, schemes and ports) may keep in
// all: the keys and values of its origins, and their share of the owners' list. Counted per site, not
// per origin: a page framing one subdomain after another would otherwise get a quota for each.
inline constexpr std::size_t SITE_QUOTA = 64 * 1024;
// No page's write may grow the file beyond this: at this size one rewrite still takes some
// milliseconds, and reading is cached. A file larger than this (written by an earlier version) is
// repaired by dropping what no page may store any more (see pruneOversized).
inline constexpr std::size_t MAX_SHARED_SIZE = 4 * 1024 * 1024;
// The global entry that records which origin wrote each global key that carries no origin of its own.
inline constexpr char OWNERS_KEY[] = "qs_property_owners";

// The bytes the entries take in the file: key, "=", value and line feed each.
std::size_t textSize(const Entries& entries);

// What the origin's site keeps: every entry whose key ends with "@" and an origin of that site, the global
// keys the owners' list gives the site's origins, and their share of that list.
std::size_t usage(const Entries& entries, std::string_view origin);

// Records that the origin wrote the stored key, unless the key already names the origin as its host.
void recordOwner(Entries& entries, std::string_view origin, const std::string& storedKey);

// BasicException 501 ("Data size more than allowed") when the origin's write of storedKey, which turned
// before into after, stores a value or key over its limit, or grows its site's data beyond the quota
// or the file beyond MAX_SHARED_SIZE. A write that shrinks what is over a limit passes.
void checkPageWrite(const Entries& before, const Entries& after, std::string_view origin,
                    const std::string& storedKey);

// BasicException 501 when a write the user approved (a path chosen or a folder granted at a window)
// stores a value or key over its limit. What pages filled never refuses it: it is held to no quota.
void checkApprovedWrite(const Entries& after, const std::string& storedKey);

// For a file over MAX_SHARED_SIZE: drops the entries whose key or value no page may store any more, then,
// while the file is still too big, the entries of each site over its quota (the site of the origin
// named by a key's last "@" part, or by the owners' list). Entries within every limit, and global entries of no
// known origin, are kept. True when something was dropped.
bool pruneOversized(Entries& entries);

} // namespace client_prop
