#pragma once

#include "base/system/CardActivity.h"
#include "pkcs11/binding/Pkcs11Types.h"

// A module's function list for the length of one call into it: a call into a token's module may wait
// for the token, and while it does this process shows so (CardActivity). As a temporary,
// module.get()->C_Xxx(...) holds it for the call's whole expression.
class ModuleCall
{
  public:
    explicit ModuleCall(CK_FUNCTION_LIST_PTR functions) : functions_(functions) {}
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;

    CK_FUNCTION_LIST_PTR operator->() const { return functions_; }
    CK_FUNCTION_LIST_PTR functions() const { return functions_; }

  private:
    CardActivity waiting_;
    CK_FUNCTION_LIST_PTR functions_;
};
