#pragma once

#include <string>
#include <string_view>

// An object identifier kept as its dotted-decimal text, exactly as given; the text is only parsed
// when the identifier is DER-encoded (der::encode in pki/asn1/Der.h).
class ObjectIdentifier {
public:
    ObjectIdentifier() = default;
    explicit ObjectIdentifier(std::string_view text) : text_(text) {}

    std::string toString() const { return text_; }
    bool empty() const { return text_.empty(); }

    bool operator==(const ObjectIdentifier& other) const { return text_ == other.text_; }
    bool operator!=(const ObjectIdentifier& other) const { return text_ != other.text_; }
    // Reversed text order: maps keyed by identifiers run from the highest text to the lowest.
    bool operator<(const ObjectIdentifier& other) const { return other.text_ < text_; }

private:
    std::string text_;
};
