// XML helpers on pugixml: documents from files or text with parse failures raised as run-time
// errors, typed readers and writers of child elements, and element text built by hand.
//
// A Node is a pugi::xml_node; the empty node stands for "none". A path is a plain element name
// and selects the first direct child element of that name. The text of a node is all the text
// it holds, its descendants' included.
#pragma once

#include "common/DateTime.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace MInfXml {

using Document = pugi::xml_document;
using DocumentPtr = std::unique_ptr<pugi::xml_document>;
using Node = pugi::xml_node;

// A currency amount in whole cents. Texts are read with round-half-to-even to the cent and
// written in the pattern "0.00".
struct Currency {
    int64_t cents = 0;
    auto operator<=>(const Currency&) const = default;
};

// Raise RuntimeError 40000 (source "XMLOpen" / "XMLParseString") with the parser's reason, line,
// position and status code for any text that is not well-formed XML: also two root elements,
// text outside the root, a duplicate attribute, an undefined entity, invalid UTF-8. `document`
// holds the new document, parsed or failed. DTDs are never expanded and external entities never
// fetched: a reference to an entity that the document type declares stays in the text as
// written. XMLOpen reads only a regular file; anything else is a file that was not found.
void XMLOpen(const std::string& file_name, DocumentPtr& document);
void XMLParseString(std::string_view text, DocumentPtr& document);
// Raises the platform's file error when the file cannot be written.
void XMLSave(const Document& document, const std::string& file_name);
// The XML text of the root element; the empty text without a document or root element.
std::string XMLToString(const Document* document);
inline std::string XMLToString(const DocumentPtr& document) {
    return XMLToString(document.get());
}

Node XMLAddElement(Node parent, const std::string& name);
std::string XMLEscape(std::string_view text);
// The encoding named by the XML declaration at the start of the text (after blanks), as
// written; empty text when there is no declaration or it names none.
std::string DeclaredEncoding(std::string_view text);
Node XMLGetNode(Node node, std::string_view path);
std::string XMLGetAttribute(Node node, std::string_view name);
// The text content of a node (all descendant text); the empty text for none.
std::string NodeText(Node node);

// Readers: the default (empty, false, 0, the zero date-time) when the child is missing; a text
// that does not convert raises type mismatch (13), a number beyond the width overflow (6).
std::string XMLGetString(Node node, std::string_view path);
bool XMLGetBoolean(Node node, std::string_view path);
int16_t XMLGetInteger(Node node, std::string_view path);
int32_t XMLGetLong(Node node, std::string_view path);
double XMLGetDouble(Node node, std::string_view path);
Currency XMLGetCurrency(Node node, std::string_view path);
DateTime XMLGetDate(Node node, std::string_view path);
std::string XMLGetLines(Node node, std::string_view path);

// Writers of the named child, created as the parent's last child when missing.
void XMLSetString(Node parent, const std::string& name, std::string_view text);
void XMLSetBoolean(Node parent, const std::string& name, bool value);
void XMLSetCurrency(Node parent, const std::string& name, Currency value);
void XMLSetDate(Node parent, const std::string& name, DateTime value);
void XMLSetLines(Node parent, const std::string& name, std::string_view text);

// Text forms of the values.
std::string CurrencyText(Currency value); // "0.00"
std::string DateText(DateTime value);     // "YYYY-MM-DDTHH:NN:SS"; empty for the zero date-time
// The ordinary text of a number: 15 significant digits for a double, 7 for a float, so 0.1 + 0.2
// is "0.3" and the float 0.1 is "0.1"; an exponent only beyond them, as in "1E+20".
std::string DoubleText(double value);
std::string SingleText(float value);

// "<" + name + ">" + the value's text + "</" + name + ">" + CR LF. The value is not escaped;
// pass it through XMLEscape when it may hold "&", "<" or ">".
std::string XMLElement(std::string_view name, std::string_view value);
inline std::string XMLElement(std::string_view name, const char* value) {
    return XMLElement(name, std::string_view(value));
}
inline std::string XMLElement(std::string_view name, const std::string& value) {
    return XMLElement(name, std::string_view(value));
}
inline std::string XMLElement(std::string_view name, bool value) {
    return XMLElement(name, std::string_view(value ? "1" : "0"));
}
inline std::string XMLElement(std::string_view name, DateTime value) {
    return XMLElement(name, DateText(value));
}
inline std::string XMLElement(std::string_view name, Currency value) {
    return XMLElement(name, CurrencyText(value));
}
template <std::integral T>
requires(!std::same_as<T, bool>) std::string XMLElement(std::string_view name, T value) {
    return XMLElement(name, std::to_string(value));
}
template <std::floating_point T> std::string XMLElement(std::string_view name, T value) {
    if constexpr (std::same_as<T, float>)
        return XMLElement(name, SingleText(value));
    else
        return XMLElement(name, DoubleText(static_cast<double>(value)));
}

} // namespace MInfXml
