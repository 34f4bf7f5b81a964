// One-shot hashing through the digest object, shared by the hash tests.
#pragma once

#include "modcrypto/digest.h"
#include "modcrypto/sha.h"
#include "test_support.h"

namespace mctest {

struct HashAlg {
    const char* name;
    int algorithm;
    int param;
};

// The start vector is read only for GOST R 34.11-94 (all zero here).
inline Bytes digest_pieces(const HashAlg& alg, const Bytes& data, const std::vector<size_t>& pieces)
{
    static const uint8_t zero_start[32] = {0};
    cr_handle_t* h = digest_alloc();
    if (h == nullptr) throw std::runtime_error("digest_alloc");
    if (digest_init(h, alg.algorithm, alg.param, zero_start, 32) != CR_OK) throw std::runtime_error("digest_init");
    size_t at = 0;
    for (size_t p : pieces) {
        if (digest_update(h, data.data() + at, static_cast<uint32_t>(p)) != CR_OK)
            throw std::runtime_error("digest_update");
        at += p;
    }
    Bytes out(64);
    uint32_t len = 0;
    if (digest_dofinal(h, out.data(), &len) != CR_OK) throw std::runtime_error("digest_dofinal");
    out.resize(len);
    digest_free(h);
    return out;
}

inline Bytes digest_once(const HashAlg& alg, const Bytes& data)
{
    return digest_pieces(alg, data, {data.size()});
}

}  // namespace mctest
