#include "crypto/gost/Prng.h"

namespace icrypto {

namespace {

constexpr int MIN_ONES = 101;
constexpr int MAX_ONES = 155;
constexpr int MIN_CHANGES = 101;
constexpr int MAX_CHANGES = 154;
constexpr int MAX_RUN = 24;

int bitAt(const uint8_t block[32], int j)
{
    return (block[j / 8] >> (j % 8)) & 1;
}

} // namespace

bool prng_block_test(const uint8_t block[32])
{
    int ones = 0;
    int changes = 0;
    int run = 1;
    int longestRun = 0;
    for (int j = 0; j < 256; ++j) {
        ones += bitAt(block, j);
        if (j == 255)
            break;
        if (bitAt(block, j) != bitAt(block, j + 1)) {
            // A run is measured only once a bit of the other value ends it; the run that reaches
            // bit 255 is not.
            ++changes;
            if (run > longestRun)
                longestRun = run;
            run = 1;
        } else {
            ++run;
        }
    }
    return ones >= MIN_ONES && ones <= MAX_ONES && changes >= MIN_CHANGES && changes <= MAX_CHANGES &&
           longestRun <= MAX_RUN;
}

} // namespace icrypto
