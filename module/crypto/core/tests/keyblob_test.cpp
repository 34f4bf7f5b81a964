// Password-protected key export and import.
#include <gtest/gtest.h>

#include "modcrypto/gost3411.h"
#include "modcrypto/keylist.h"
#include "test_support.h"

using mctest::Bytes;

namespace {

const Bytes kPassword = mctest::bytes_of("correct horse");

int32_t make_key(const Bytes& value, uint8_t type, uint32_t processed, uint8_t attribute)
{
    int32_t id = 0;
    EXPECT_EQ(CR_OK, klist_add_node(&id, type, value.data(), static_cast<int32_t>(value.size()), nullptr, 0, processed,
                                    attribute));
    return id;
}

Bytes export_blob(int32_t id, const Bytes& password = kPassword)
{
    int32_t len = 0;
    EXPECT_EQ(CR_OK, export_secret(id, password.data(), static_cast<int32_t>(password.size()), nullptr, &len));
    Bytes blob(static_cast<size_t>(len));
    EXPECT_EQ(CR_OK, export_secret(id, password.data(), static_cast<int32_t>(password.size()), blob.data(), &len));
    return blob;
}

TEST(KeyBlob, LengthQueryAndShortBuffer)
{
    int32_t id = make_key(mctest::random_bytes(32, 70), CR_KEY_GOST28147, 0, 0);
    int32_t len = 0;
    ASSERT_EQ(CR_OK, export_secret(id, kPassword.data(), 13, nullptr, &len));
    EXPECT_EQ(81, len);
    Bytes blob(80, 0xEE);
    len = 80;
    EXPECT_EQ(CR_ERR_BUFFER_SMALL, export_secret(id, kPassword.data(), 13, blob.data(), &len));
    EXPECT_EQ(80, len);
    EXPECT_EQ(Bytes(80, 0xEE), blob);
    EXPECT_EQ(CR_ERR_KEY_ID, export_secret(id + 100000, kPassword.data(), 13, nullptr, &len));
    EXPECT_EQ(CR_OK, clear_secret(id));
}

TEST(KeyBlob, AgreedGost2001KeysNeverLeave)
{
    int32_t id = make_key(mctest::random_bytes(32, 71), CR_KEY_GOST2001_AGREED, 0, 0);
    Bytes blob(200);
    int32_t len = 200;
    EXPECT_EQ(CR_ERR_KEY_TYPE, export_secret(id, kPassword.data(), 13, blob.data(), &len));
    EXPECT_EQ(CR_OK, clear_secret(id));
}

TEST(KeyBlob, RoundTripKeepsTypeAttributeValueAndLow24BitsOfTheCounter)
{
    struct Case {
        size_t value_len;
        uint8_t type;
        uint8_t attribute;
        uint32_t processed;
        uint64_t expected_processed;
    } cases[] = {{32, CR_KEY_GOST28147, 0, 1000, 1000},
                 {32, CR_KEY_GOST3410_256, CR_PARAM_CURVE_CRYPTOPRO_A, 0x1234567, 0x234567},
                 {256, CR_KEY_RSA_PRIVATE, CR_PARAM_RSA_E65537, 0xFFFFFF, 0xFFFFFF},
                 {0, CR_KEY_GENERIC, 0, 0, 0},
                 {24, CR_KEY_DES3, 0, 0x1000000, 0}};
    for (const Case& c : cases) {
        Bytes value = mctest::random_bytes(c.value_len, static_cast<uint32_t>(72 + c.value_len));
        int32_t id = make_key(value, c.type, c.processed, c.attribute);
        ASSERT_EQ(CR_OK, key_meshing_secret(id));
        Bytes blob = export_blob(id);
        ASSERT_EQ(c.value_len + 49, blob.size());
        int32_t back = 0;
        ASSERT_EQ(CR_OK, import_secret(blob.data(), static_cast<int32_t>(blob.size()), kPassword.data(), 13, &back));
        EXPECT_NE(id, back);
        Bytes out(KEY_VALUE_MAX);
        uint8_t type = 0, attribute = 0, meshing = 1;
        int32_t len = 0;
        uint64_t processed = 0;
        ASSERT_EQ(CR_OK, klist_get_node(back, &type, out.data(), KEY_VALUE_MAX, &len, nullptr, 0, nullptr, &processed,
                                        &attribute, &meshing));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.attribute, attribute);
        EXPECT_EQ(static_cast<int32_t>(c.value_len), len);
        EXPECT_TRUE(std::equal(value.begin(), value.end(), out.begin()));
        EXPECT_EQ(c.expected_processed, processed);
        EXPECT_EQ(0, meshing) << "an imported key starts with meshing off";
        EXPECT_EQ(CR_OK, clear_secret(id));
        EXPECT_EQ(CR_OK, clear_secret(back));
    }
}

TEST(KeyBlob, WrongPasswordOrAnyChangedByteIsRefusedAndCreatesNoKey)
{
    int32_t id = make_key(mctest::random_bytes(32, 80), CR_KEY_GOST28147, 5, 0);
    Bytes blob = export_blob(id);
    key_node_t* head_before = khead;
    int32_t back = -1;
    Bytes wrong = mctest::bytes_of("correct horsf");
    EXPECT_EQ(CR_ERR_BLOB_MAC, import_secret(blob.data(), 81, wrong.data(), 13, &back));
    EXPECT_EQ(CR_ERR_BLOB_MAC, import_secret(blob.data(), 81, kPassword.data(), 12, &back));
    for (size_t i = 0; i < blob.size(); i++) {
        Bytes bad = blob;
        bad[i] ^= 0x80;
        EXPECT_EQ(CR_ERR_BLOB_MAC, import_secret(bad.data(), 81, kPassword.data(), 13, &back)) << "byte " << i;
    }
    EXPECT_EQ(-1, back);
    EXPECT_EQ(head_before, khead);
    EXPECT_EQ(CR_ERR_PARAM, import_secret(blob.data(), 48, kPassword.data(), 13, &back));
    Bytes huge(306, 0);
    EXPECT_EQ(CR_ERR_PARAM, import_secret(huge.data(), 306, kPassword.data(), 13, &back));
    EXPECT_EQ(CR_OK, clear_secret(id));
}

TEST(KeyBlob, EachExportUsesAFreshIvAndSalt)
{
    int32_t id = make_key(mctest::random_bytes(32, 81), CR_KEY_GOST28147, 0, 0);
    Bytes a = export_blob(id), b = export_blob(id);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 40), Bytes(b.begin(), b.begin() + 40));
    EXPECT_NE(Bytes(a.begin() + 40, a.end()), Bytes(b.begin() + 40, b.end()));
    for (const Bytes& blob : {a, b}) {
        int32_t back = 0;
        ASSERT_EQ(CR_OK, import_secret(blob.data(), 81, kPassword.data(), 13, &back));
        EXPECT_EQ(CR_OK, clear_secret(back));
    }
    EXPECT_EQ(CR_OK, clear_secret(id));
}

// The derivation written out: H(32 x id || salt || password repeated and cut to a multiple of 32).
Bytes derive_reference(uint8_t id, const Bytes& password, const Bytes& salt)
{
    size_t p_len = (password.size() + 31) / 32 * 32;
    Bytes input(64 + p_len, id);
    std::copy(salt.begin(), salt.end(), input.begin() + 32);
    for (size_t i = 0; i < p_len; i++) input[64 + i] = password[i % password.size()];
    const uint8_t zero[32] = {0};
    gost3411_ctx* h = gost3411_alloc();
    gost3411_init(h, SBOXS_DEFAULT_3, zero);
    gost3411_update(h, input.data(), static_cast<uint32_t>(input.size()));
    Bytes out(32);
    gost3411_dofinal(h, out.data());
    gost3411_free(h);
    return out;
}

TEST(KeyBlob, KeyDerivationRepeatsThePasswordToAMultipleOf32)
{
    Bytes salt = mctest::random_bytes(32, 90);
    for (size_t n : {0, 1, 5, 31, 32, 33, 100}) {
        Bytes password = mctest::random_bytes(n, static_cast<uint32_t>(91 + n));
        Bytes cipher_key(32), mac_key(32);
        ASSERT_EQ(CR_OK, secret_generate_keys(password.data(), static_cast<int32_t>(n), salt.data(), cipher_key.data(),
                                              mac_key.data()));
        EXPECT_EQ(derive_reference(0x01, password, salt), cipher_key) << n;
        EXPECT_EQ(derive_reference(0x03, password, salt), mac_key) << n;
    }
}

}  // namespace
