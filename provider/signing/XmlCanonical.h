#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The single textual form from which an XML signature is computed: the prolog consumed (entity and
// attribute-default declarations applied to the text, the document-type header and every other prolog
// line dropped), comments removed unless kept, attributes sorted by name after the namespace
// declarations, self-closed elements below the root written with an end tag, printed by the XML library.
// XMLParseError for what cannot be signed faithfully: a text the library cannot parse, an unterminated
// comment, a comment opener inside a CDATA section or an attribute value, and declarations that expand
// without end or beyond the bounds below.
std::string canonicalizeXml(std::string_view xml, bool keepComments);

namespace xml_limits
{
// The prepared text may not grow beyond this many bytes through declarations.
inline constexpr std::size_t MAX_EXPANDED_SIZE = 8u * 1024u * 1024u;
// Nor may declarations make more substitutions than this in all.
inline constexpr std::size_t MAX_SUBSTITUTIONS = 100000;
// Nor rewrite more than this many bytes in all (each substitution rewrites the text behind it).
inline constexpr std::size_t MAX_SUBSTITUTION_WORK = 512u * 1024u * 1024u;
} // namespace xml_limits
