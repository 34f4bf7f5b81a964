/*
 * Fills two containers together: add copies a value and points an attribute at the copy, while
 * append takes attributes whose pointers belong to the caller.
 */
#include "pkcs11/helper/AttributeTemplate.h"

#include <cstring>

namespace pkcs11
{

AttributeTemplate& AttributeTemplate::add(CK_ATTRIBUTE_TYPE type, const ByteVector& value)
{
    // A list never moves its elements, so pointers in earlier attributes survive later additions.
    ByteVector& stored = values_.emplace_back(value);
    attributes_.push_back({type, stored.empty() ? nullptr : stored.data(), stored.size()});
    return *this;
}

AttributeTemplate& AttributeTemplate::addNumber(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    ByteVector bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return add(type, bytes);
}

AttributeTemplate& AttributeTemplate::append(const Pkcs11Template& attributes)
{
    attributes_.insert(attributes_.end(), attributes.begin(), attributes.end());
    return *this;
}

void AttributeTemplate::removeLast()
{
    if (!attributes_.empty())
        attributes_.pop_back();
}

} // namespace pkcs11
