#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/Gost3410ECParams.h"
#include "crypto/gost/IcryptoErrors.h"
#include "crypto/testing/OpensslTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace icrypto;
using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::toHex;

namespace {

struct Numbers {
    Bytes p, a, b, q, x, y;
};

Numbers numbersOf(const gost3410ec_params* params)
{
    Numbers n{Bytes(32), Bytes(32), Bytes(32), Bytes(32), Bytes(32), Bytes(32)};
    EXPECT_EQ(gost3410ec_params_get(params, n.p.data(), n.a.data(), n.b.data(), n.q.data(), n.x.data(), n.y.data()),
              CORE_OK);
    return n;
}

// A record that failed validation has lost its tag, so gost3410ec_params_free no longer recognises
// it: such records go back with std::free.
struct RecordDeleter {
    void operator()(gost3410ec_params* params) const
    {
        if (params->tag == CURVE_RECORD_TAG)
            gost3410ec_params_free(params);
        else
            std::free(params);
    }
};
using Record = std::unique_ptr<gost3410ec_params, RecordDeleter>;

int validate(const Numbers& n, Record& record)
{
    record.reset(gost3410ec_params_alloc());
    return gost3410ec_params_init(record.get(), n.p.data(), n.a.data(), n.b.data(), n.q.data(), n.x.data(),
                                  n.y.data());
}

Bytes number(const char* hex)
{
    return fromHex(std::string(64 - std::string(hex).size(), '0') + hex);
}

TEST(Gost3410ParamsTest, BuiltInCurvesPassTheFullValidation)
{
    for (int id = GOST3410EC_PARAMS_TEST; id <= GOST3410EC_PARAMS_P256; ++id) {
        const Gost3410ECParamsiCrypto builtin{static_cast<uint8_t>(id)};
        Record explicitRecord;
        EXPECT_EQ(validate(numbersOf(builtin.get()), explicitRecord), CORE_OK) << id;
        EXPECT_EQ(explicitRecord->state, 1u);
        EXPECT_TRUE(gost3410ec_params_equals(explicitRecord.get(), builtin.get())) << id;
    }
}

TEST(Gost3410ParamsTest, IdFourIsP256AndFiveIsUnknown)
{
    const Gost3410ECParamsiCrypto p256(GOST3410EC_PARAMS_P256);
    Numbers n = numbersOf(p256.get());
    EXPECT_EQ(toHex(n.p), "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
    EXPECT_EQ(toHex(n.q), "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    EXPECT_EQ(toHex(n.x), "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296");
    EXPECT_THROW(Gost3410ECParamsiCrypto(5), icrypto::Gost3410ECParamsUnknown);
    Record record(gost3410ec_params_alloc());
    EXPECT_EQ(gost3410ec_params_init_default(record.get(), gost3410ec_params_id_t(5)), CORE_UNKNOWN_PARAMS);
    EXPECT_EQ(record->state, 0u);
    EXPECT_EQ(gost3410ec_params_get(record.get(), n.p.data(), n.p.data(), n.p.data(), n.p.data(), n.p.data(),
                                    n.p.data()),
              CORE_NOT_READY);
    EXPECT_EQ(gost3410ec_params_init_default(nullptr, GOST3410EC_PARAMS_TEST), CORE_BAD_TAG);
}

TEST(Gost3410ParamsTest, CryptoProCBasePointWithXZeroIsValid)
{
    const Gost3410ECParamsiCrypto c(GOST3410EC_PARAMS_CRYPTOPRO_C);
    const Numbers n = numbersOf(c.get());
    EXPECT_EQ(toHex(n.x), toHex(Bytes(32)));
    Record record;
    EXPECT_EQ(validate(n, record), CORE_OK);
}

// Each row changes the test curve (RFC 5832) so that exactly one check fails first.
TEST(Gost3410ParamsTest, ValidationCodes)
{
    const Gost3410ECParamsiCrypto test(GOST3410EC_PARAMS_TEST);
    const Numbers base = numbersOf(test.get());
    // A 256-bit safe prime p = 2 q' + 1 (q' prime, 255 bits): p mod q' = 1 breaks the MOV condition.
    const Bytes safeP = number("E91F841225165E6618B8FFA14D4748A0CA264E1C4D3C1A6FE54E9BC8A5CDA987");
    const Bytes safeQ = number("748FC209128B2F330C5C7FD0A6A3A4506513270E269E0D37F2A74DE452E6D4C3");
    // The next prime above the test curve's q: the base point's order is not this.
    const Bytes otherPrime = number("8000000000000000000000000000000150FE8A1892976154C59CFC193ACCF61F");
    Bytes pMinus3 = base.p;
    pMinus3[31] -= 3;
    Bytes yPlus1 = base.y;
    yPlus1[31] += 1;

    struct Row {
        const char* what;
        std::function<void(Numbers&)> change;
        int code;
    };
    const Row rows[] = {
        {"p of 255 bits", [](Numbers& n) { n.p = number("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED"); },
         CORE_P_NOT_256_BITS},
        {"p composite", [](Numbers& n) { n.p[31] += 2; }, CORE_P_NOT_PRIME},
        {"a = 0", [](Numbers& n) { n.a = Bytes(32); }, CORE_A_OUT_OF_RANGE},
        {"a = p", [](Numbers& n) { n.a = n.p; }, CORE_A_OUT_OF_RANGE},
        {"b = 0", [](Numbers& n) { n.b = Bytes(32); }, CORE_B_OUT_OF_RANGE},
        {"b = p", [](Numbers& n) { n.b = n.p; }, CORE_B_OUT_OF_RANGE},
        {"singular: a = -3, b = 2", [&](Numbers& n) { n.a = pMinus3, n.b = number("02"); }, CORE_CURVE_SINGULAR},
        {"q of 254 bits", [](Numbers& n) { n.q = number("3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"); },
         CORE_Q_BAD_LENGTH},
        {"q composite", [](Numbers& n) { n.q[31] += 2; }, CORE_Q_NOT_PRIME},
        {"anomalous: q = p", [](Numbers& n) { n.q = n.p; }, CORE_CURVE_ANOMALOUS},
        {"p = 1 mod q", [&](Numbers& n) { n.p = safeP, n.q = safeQ, n.a = number("01"), n.b = number("01"); },
         CORE_MOV_CONDITION},
        {"x = p", [](Numbers& n) { n.x = n.p; }, CORE_X_OUT_OF_RANGE},
        {"y = 0", [](Numbers& n) { n.y = Bytes(32); }, CORE_Y_OUT_OF_RANGE},
        {"y = p", [](Numbers& n) { n.y = n.p; }, CORE_Y_OUT_OF_RANGE},
        {"point off the curve", [&](Numbers& n) { n.y = yPlus1; }, CORE_POINT_NOT_ON_CURVE},
        {"order of the point is not q", [&](Numbers& n) { n.q = otherPrime; }, CORE_POINT_ORDER},
    };
    for (const auto& row : rows) {
        Numbers n = base;
        row.change(n);
        Record record;
        EXPECT_EQ(validate(n, record), row.code) << row.what;
        // Nothing of a refused record survives, its tag included.
        EXPECT_EQ(toHex(Bytes(reinterpret_cast<uint8_t*>(record.get()),
                              reinterpret_cast<uint8_t*>(record.get()) + sizeof(gost3410ec_params))),
                  toHex(Bytes(sizeof(gost3410ec_params))))
            << row.what;
        Bytes out(32);
        EXPECT_EQ(gost3410ec_params_get(record.get(), out.data(), out.data(), out.data(), out.data(), out.data(),
                                        out.data()),
                  CORE_BAD_TAG);
    }
}

} // namespace
