// The main of tests that load SoftHSM2: the library tears its state down in its own static
// destructors, which run before the PKCS#11 module cache would close its sessions and finalise it at
// exit. The test ends the process once the results are out instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}
