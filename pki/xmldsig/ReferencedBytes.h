#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "pki/asn1/ByteVector.h"

namespace xmldsig {

// The document bytes that one Reference covers: a part of a text that all the References of a
// signature share, so that many References over a large document hold the document once.
class ReferencedBytes {
public:
    explicit ReferencedBytes(std::string text)
        : text_(std::make_shared<const std::string>(std::move(text))), length_(text_->size())
    {
    }
    ReferencedBytes(std::shared_ptr<const std::string> text, std::size_t offset, std::size_t length)
        : text_(std::move(text)), offset_(offset), length_(length)
    {
    }

    std::string_view view() const { return std::string_view(*text_).substr(offset_, length_); }
    ByteVector bytes() const
    {
        const std::string_view part = view();
        return ByteVector(part.begin(), part.end());
    }
    bool operator==(const ReferencedBytes& other) const { return view() == other.view(); }

private:
    std::shared_ptr<const std::string> text_;
    std::size_t offset_ = 0;
    std::size_t length_ = 0;
};

}  // namespace xmldsig
