// The module over one simulated token with a read-write session on it (h).
#pragma once

#include "module/tests/module_fixture.h"

namespace cert_test {

class SessionTest : public didavo_test::ModuleTest {
protected:
  CK_SESSION_HANDLE h = 0;

  void SetUp() override
  {
    ModuleTest::SetUp();
    one_token();
    h = open(1);
  }
};

}  // namespace cert_test
