#pragma once

#include "pkcs11/binding/Pkcs11.h"

#include <list>

namespace pkcs11
{

// A template whose values live as long as it does: the attributes point into its own copies, so a
// template can be built from temporaries and handed to a module in one piece.
class AttributeTemplate
{
  public:
    AttributeTemplate() = default;
    AttributeTemplate(const AttributeTemplate&) = delete;
    AttributeTemplate& operator=(const AttributeTemplate&) = delete;

    AttributeTemplate& add(CK_ATTRIBUTE_TYPE type, const ByteVector& value);
    // A number as the module's native CK_ULONG (key types, categories, bit counts).
    AttributeTemplate& addNumber(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    // Attributes whose values the caller keeps alive, in their order.
    AttributeTemplate& append(const Pkcs11Template& attributes);
    void removeLast();

    Pkcs11Template& get() { return attributes_; }

  private:
    std::list<ByteVector> values_;
    Pkcs11Template attributes_;
};

} // namespace pkcs11
