#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What "/x509/encrypt" may answer: every data item is enveloped for every certificate, so the answer grows
// with the product of the two lists, and a page sending a few hundred kilobytes would have the token wrap
// a key hundreds of thousands of times and receive tens of megabytes. The messages together may take four
// times the request's bytes (certificates and items) and a megabyte; past that the command is refused with
// the CMS error, before the token is touched when the items and certificates alone already exceed it.
namespace crypto_command
{

// Refuses (ParseCmsContainerError) a request whose messages cannot fit: no message is smaller than its
// item, and no recipient's entry smaller than its wrapped key with the sender's ephemeral key.
void checkEnvelopesCanFit(const std::vector<std::vector<std::uint8_t>>& certificates,
                          const std::vector<std::vector<std::uint8_t>>& items);

// Refuses the messages made when together they exceed the bound.
void checkEnvelopesFit(const std::vector<std::vector<std::uint8_t>>& certificates,
                       const std::vector<std::vector<std::uint8_t>>& items,
                       const std::vector<std::vector<std::uint8_t>>& messages);

} // namespace crypto_command
