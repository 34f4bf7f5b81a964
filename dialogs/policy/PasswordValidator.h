#pragma once

#include "dialogs/policy/PasswordPolicy.h"

#include <string_view>
#include <vector>

// One policy applied to one password, all at once on construction: whether the length is out of range
// and, requirement by requirement, whether it is met. Every requirement is checked, so that the dialog
// can report the first one that fails. A bank pattern that is not a valid expression raises
// std::regex_error from the constructor.
class PasswordValidator
{
  public:
    PasswordValidator(const PasswordPolicy& policy, std::wstring_view password);

    // True when the length in code points is below minLength or above maxLength.
    bool isOutOfRange() const { return outOfRange_; }
    // The policy's requirements in ascending order.
    std::vector<PasswordRequirement> requirementList() const;
    // The recorded result; false for a requirement the policy does not hold.
    bool hasRequirement(PasswordRequirement requirement) const;

    // Records the result of each requirement not yet recorded as met, in ascending order.
    void strongCheck(const PasswordPolicy& policy, std::wstring_view password);

  private:
    bool outOfRange_;
    std::uint8_t minLength_;
    std::uint8_t maxLength_;
    std::map<PasswordRequirement, std::shared_ptr<AbstractChecker>> requirements_;
    std::map<PasswordRequirement, bool> results_;
};
