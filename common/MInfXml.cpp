// XML helpers: well-formed parsing on pugixml, typed readers and writers, element text.
#include "common/MInfXml.h"

#include "common/Convert.h"
#include "common/Error.h"
#include "common/MInfCommon.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <unordered_set>
#include <vector>

namespace MInfXml {

namespace {

constexpr int32_t kXmlError = 40000;
// The platform's error for an operation on no object (a none parent).
constexpr int32_t kNoObject = 91;

[[noreturn]] void RaiseNoObject() {
    PlatformError::Raise(kNoObject, "Object variable or With block variable not set");
}

// Line and position (both from 1) of a byte offset; a position counts characters, not bytes.
void LineAndPos(std::string_view text, ptrdiff_t offset, long& line, long& pos) {
    const size_t end = offset < 0 ? 0 : std::min(static_cast<size_t>(offset), text.size());
    line = 1;
    pos = 1;
    for (size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            pos = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++pos;
        }
    }
}

bool IsElementNamed(const Node& n, std::string_view name) {
    return n.type() == pugi::node_element && name == n.name();
}

Node FirstChildElement(Node node, std::string_view name) {
    if (!node || name.empty())
        return Node();
    for (Node child = node.first_child(); child; child = child.next_sibling())
        if (IsElementNamed(child, name))
            return child;
    return Node();
}

// Replaces an element's content by one text node (none for the empty text).
void SetText(Node element, std::string_view text) {
    while (Node child = element.first_child())
        element.remove_child(child);
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

Currency TextToCurrency(std::string_view text) {
    if (!Convert::ParseNumber(text))
        PlatformError::Raise(PlatformError::TypeMismatch);
    const std::string_view t = Convert::TrimBlanks(text);
    if (t.find_first_of("eE") != std::string_view::npos) {
        // An exponent: through a double, which holds such amounts well enough.
        const double cents = std::nearbyint(*Convert::ParseNumber(t) * 100.0);
        if (!(std::fabs(cents) < 9.2e18))
            PlatformError::Raise(PlatformError::Overflow);
        return Currency{static_cast<int64_t>(cents)};
    }
    // Exact decimal arithmetic: a binary double would misround amounts such as 0.125.
    size_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-')
        negative = t[i++] == '-';
    const __int128 limit = std::numeric_limits<int64_t>::max();
    __int128 cents = 0;
    for (; i < t.size() && t[i] != '.'; ++i) {
        cents = cents * 10 + (t[i] - '0');
        if (cents > limit)
            PlatformError::Raise(PlatformError::Overflow);
    }
    if (i < t.size())
        ++i; // the point
    for (int decimals = 0; decimals < 2; ++decimals) {
        cents = cents * 10 + (i < t.size() ? t[i++] - '0' : 0);
    }
    // The rest decides the rounding: above a half up, below down, exactly a half to even.
    if (i < t.size()) {
        const char first = t[i];
        const bool more = t.find_first_not_of('0', i + 1) != std::string_view::npos;
        if (first > '5' || (first == '5' && (more || cents % 2 != 0)))
            ++cents;
    }
    if (cents > limit)
        PlatformError::Raise(PlatformError::Overflow);
    return Currency{static_cast<int64_t>(negative ? -cents : cents)};
}

// pugixml is asked to keep what it would otherwise drop unseen, so that CheckTree can check it:
// text beside the root element and further root elements (parse_fragment), references (read by
// CheckTree, not by pugixml), comments, processing instructions and the document type. No DTD is
// ever expanded and nothing outside the text is read.
constexpr unsigned kParseOptions = (pugi::parse_default | pugi::parse_fragment |
                                    pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype) &
                                   ~pugi::parse_escapes;

// A document that is not well-formed: the reason, pugixml's nearest status as the code, and
// the byte offset where it was found (-1 when unknown).
struct ParseFailure {
    std::string reason;
    pugi::xml_parse_status status;
    ptrdiff_t offset;
};

std::string StatusText(pugi::xml_parse_status status) {
    pugi::xml_parse_result result;
    result.status = status;
    return result.description();
}

// The offset of the first byte that is no valid UTF-8 or no XML character (the C0 controls
// but tab, line feed and carriage return, U+FFFE and U+FFFF); -1 when all are valid.
ptrdiff_t FirstInvalidCharacter(std::string_view text, bool& bad_utf8) {
    size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x80) {
            ++i;
            continue;
        }
        if (b < 0x20) {
            if (b != '\t' && b != '\n' && b != '\r') {
                bad_utf8 = false;
                return static_cast<ptrdiff_t>(i);
            }
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t min = 0, cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            min = 0x80;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            min = 0x800;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            min = 0x10000;
            cp = b & 0x07;
        }
        bool valid = len != 0 && i + len <= text.size();
        for (size_t k = 1; valid && k < len; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid) {
            bad_utf8 = true;
            return static_cast<ptrdiff_t>(i);
        }
        if (cp == 0xFFFE || cp == 0xFFFF) {
            bad_utf8 = false;
            return static_cast<ptrdiff_t>(i);
        }
        i += len;
    }
    return -1;
}

bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The general entities the document type declares. A reference to one of them stays in the
// text as it is, unexpanded. When the declarations may lie outside the document (an external
// subset, a parameter entity reference), a reference to any other name is kept the same way.
struct Entities {
    std::unordered_set<std::string> declared;
    bool others_allowed = false;
};

bool IsNameEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '"' || c == '\'' ||
           c == ';' || c == '%' || c == '&' || c == '<' || c == '[' || c == ']';
}

Entities DeclaredEntities(std::string_view doctype) {
    Entities entities;
    const size_t open = doctype.find('[');
    const std::string_view head = doctype.substr(0, open);
    if (head.find("SYSTEM") != std::string_view::npos ||
        head.find("PUBLIC") != std::string_view::npos)
        entities.others_allowed = true;
    if (open == std::string_view::npos)
        return entities;
    const std::string_view subset = doctype.substr(open + 1);
    char quote = 0;
    for (size_t i = 0; i < subset.size(); ++i) {
        const char c = subset[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (subset.substr(i).starts_with("<!--")) {
            const size_t end = subset.find("-->", i + 4);
            if (end == std::string_view::npos)
                break;
            i = end + 2;
        } else if (c == '%' && i + 1 < subset.size() && !IsNameEnd(subset[i + 1])) {
            entities.others_allowed = true; // declarations may come from elsewhere
        } else if (subset.substr(i).starts_with("<!ENTITY")) {
            size_t j = i + 8;
            while (j < subset.size() && IsXmlBlank(subset[j]))
                ++j;
            if (j < subset.size() && subset[j] == '%')
                continue; // a parameter entity: not referred to from the document's text
            const size_t start = j;
            while (j < subset.size() && !IsNameEnd(subset[j]))
                ++j;
            if (j > start)
                entities.declared.emplace(subset.substr(start, j - start));
            i = j - 1;
        }
    }
    return entities;
}

// The offset of the `index`-th "&" (from 0) at or after `from` in the text; -1 when there is none.
ptrdiff_t NthAmpersand(std::string_view text, ptrdiff_t from, size_t index) {
    if (from < 0 || static_cast<size_t>(from) > text.size())
        return -1;
    size_t pos = static_cast<size_t>(from);
    for (;;) {
        pos = text.find('&', pos);
        if (pos == std::string_view::npos)
            return -1;
        if (index-- == 0)
            return static_cast<ptrdiff_t>(pos);
        ++pos;
    }
}

// Reads the references of a raw text: the predefined entities and character references become
// their characters, declared entities stay as written. False for anything else, with the
// reason and the number of the failing "&" among the text's ampersands.
bool ReadReferences(std::string_view raw, const Entities& entities, std::string& out,
                    std::string& reason, size_t& failing) {
    out.clear();
    out.reserve(raw.size());
    size_t amp = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        size_t end = i + 1;
        while (end < raw.size() && !IsNameEnd(raw[end]))
            ++end;
        if (end == i + 1 || end >= raw.size() || raw[end] != ';') {
            reason = "Invalid entity reference";
            failing = amp;
            return false;
        }
        const std::string_view name = raw.substr(i + 1, end - i - 1);
        if (name[0] == '#') {
            const bool hex = name.size() > 1 && name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            uint32_t code = 0;
            const auto [ptr, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
                !IsXmlChar(code)) {
                reason = "Invalid character reference '&" + std::string(name) + ";'";
                failing = amp;
                return false;
            }
            AppendUtf8(out, code);
        } else if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "apos") {
            out += '\'';
        } else if (name == "quot") {
            out += '"';
        } else if (entities.others_allowed || entities.declared.contains(std::string(name))) {
            out.append(raw.substr(i, end - i + 1));
        } else {
            reason = "Undefined entity '&" + std::string(name) + ";'";
            failing = amp;
            return false;
        }
        ++amp;
        i = end;
    }
    return true;
}

// The checks of well-formedness that pugixml leaves out, on the parsed tree: one root element
// and no text beside it, attribute names unique within their element, no "<" in an attribute
// value, and every reference defined (references are read here, not by pugixml).
std::optional<ParseFailure> CheckTree(Document& document, std::string_view text) {
    Entities entities;
    Node root;
    for (Node n = document.first_child(); n; n = n.next_sibling()) {
        switch (n.type()) {
        case pugi::node_element:
            if (root)
                return ParseFailure{"More than one root element", pugi::status_bad_start_element,
                                    n.offset_debug()};
            root = n;
            break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
            return ParseFailure{"Text outside the root element", pugi::status_bad_pcdata,
                                n.offset_debug()};
        case pugi::node_doctype:
            entities = DeclaredEntities(n.value());
            break;
        default:
            break;
        }
    }
    if (!root)
        return ParseFailure{StatusText(pugi::status_no_document_element),
                            pugi::status_no_document_element, static_cast<ptrdiff_t>(text.size())};
    std::string decoded, reason;
    size_t failing = 0;
    std::vector<std::string_view> names;
    // Every node below the root, in document order, without recursion.
    Node n = root;
    while (n) {
        if (n.type() == pugi::node_element) {
            size_t amps_before = 0;
            names.clear();
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                names.push_back(a.name());
                const std::string_view value = a.value();
                if (value.find('<') != std::string_view::npos)
                    return ParseFailure{"Character '<' in an attribute value",
                                        pugi::status_bad_attribute, n.offset_debug()};
                if (value.find('&') == std::string_view::npos)
                    continue;
                if (!ReadReferences(value, entities, decoded, reason, failing))
                    return ParseFailure{
                        reason, pugi::status_bad_attribute,
                        NthAmpersand(text, n.offset_debug(), amps_before + failing)};
                amps_before += static_cast<size_t>(std::count(value.begin(), value.end(), '&'));
                a.set_value(decoded.c_str());
            }
            if (names.size() > 1) {
                std::sort(names.begin(), names.end());
                const auto twin = std::adjacent_find(names.begin(), names.end());
                if (twin != names.end())
                    return ParseFailure{"Duplicate attribute '" + std::string(*twin) + "'",
                                        pugi::status_bad_attribute, n.offset_debug()};
            }
        } else if (n.type() == pugi::node_pcdata) {
            const std::string_view value = n.value();
            if (value.find('&') != std::string_view::npos) {
                if (!ReadReferences(value, entities, decoded, reason, failing))
                    return ParseFailure{reason, pugi::status_bad_pcdata,
                                        NthAmpersand(text, n.offset_debug(), failing)};
                n.set_value(decoded.c_str());
            }
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != root && !n.next_sibling())
            n = n.parent();
        n = n == root ? Node() : n.next_sibling();
    }
    return std::nullopt;
}

[[noreturn]] void RaiseParseError(const ParseFailure& failure, std::string_view text,
                                  const char* source, const std::string* file_name) {
    long line = 0, pos = 0;
    if (failure.status != pugi::status_file_not_found && failure.status != pugi::status_io_error)
        LineAndPos(text, failure.offset, line, pos);
    std::string description = "XML Parse error: " + failure.reason + "\r\n" +
                              "Line: " + std::to_string(line) + " Pos: " + std::to_string(pos) +
                              "\r\n";
    if (file_name != nullptr)
        description += "File: " + *file_name + "\r\n";
    description += "Code: " + std::to_string(static_cast<int>(failure.status));
    throw RuntimeError(kXmlError, source, description);
}

// Parses the text into a new document and checks that it is well-formed XML.
void Parse(std::string_view text, DocumentPtr& document, const char* source,
           const std::string* file_name) {
    document = std::make_unique<Document>();
    const pugi::xml_parse_result result =
        document->load_buffer(text.data(), text.size(), kParseOptions);
    if (!result)
        RaiseParseError({result.description(), result.status, result.offset}, text, source,
                        file_name);
    if (result.encoding == pugi::encoding_utf8) {
        bool bad_utf8 = false;
        const ptrdiff_t bad = FirstInvalidCharacter(text, bad_utf8);
        if (bad >= 0)
            RaiseParseError({bad_utf8 ? "Invalid UTF-8 byte" : "Invalid character",
                             pugi::status_bad_pcdata, bad},
                            text, source, file_name);
    }
    if (const std::optional<ParseFailure> failure = CheckTree(*document, text))
        RaiseParseError(*failure, text, source, file_name);
}

} // namespace

void XMLOpen(const std::string& file_name, DocumentPtr& document) {
    document = std::make_unique<Document>();
    std::string text;
    // Only a regular file is read: a folder, a FIFO or a device is a file that was not found.
    if (!MInfCommon::ReadRegularFile(file_name, text)) {
        const auto status = errno == ENOENT || errno == ENOTDIR ? pugi::status_file_not_found
                                                                : pugi::status_io_error;
        RaiseParseError({StatusText(status), status, -1}, {}, "XMLOpen", &file_name);
    }
    Parse(text, document, "XMLOpen", &file_name);
}

void XMLParseString(std::string_view text, DocumentPtr& document) {
    Parse(text, document, "XMLParseString", nullptr);
}

void XMLSave(const Document& document, const std::string& file_name) {
    errno = 0;
    if (!document.save_file(file_name.c_str(), "\t", pugi::format_default, pugi::encoding_utf8)) {
        const int err = errno;
        PlatformError::Raise(err == ENOENT ? 76 : PlatformError::FromErrno(err));
    }
}

std::string XMLToString(const Document* document) {
    if (document == nullptr)
        return std::string();
    const Node root = document->document_element();
    if (!root)
        return std::string();
    std::ostringstream out;
    root.print(out, "", pugi::format_raw);
    return out.str();
}

Node XMLAddElement(Node parent, const std::string& name) {
    if (!parent)
        RaiseNoObject();
    return parent.append_child(name.c_str());
}

std::string XMLEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // Line breaks as character references: a parser keeps them as they are, where literal
        // ones would be normalised (and a line-wise reader of the body would drop them).
        case '\r':
            out += "&#13;";
            break;
        case '\n':
            out += "&#10;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string DeclaredEncoding(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text.substr(start, 5) != "<?xml")
        return std::string();
    const size_t end = text.find("?>", start);
    const std::string_view declaration = text.substr(
        start + 5, end == std::string_view::npos ? std::string_view::npos : end - start - 5);
    const size_t key = declaration.find("encoding");
    if (key == std::string_view::npos)
        return std::string();
    size_t at = declaration.find_first_not_of(" \t\r\n", key + 8);
    if (at == std::string_view::npos || declaration[at] != '=')
        return std::string();
    at = declaration.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || (declaration[at] != '"' && declaration[at] != '\''))
        return std::string();
    const size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos)
        return std::string();
    return std::string(declaration.substr(at + 1, close - at - 1));
}

Node XMLGetNode(Node node, std::string_view path) {
    return FirstChildElement(node, path);
}

std::string XMLGetAttribute(Node node, std::string_view name) {
    if (!node)
        return std::string();
    return node.attribute(std::string(name).c_str()).value();
}

std::string NodeText(Node node) {
    if (!node)
        return std::string();
    if (node.type() != pugi::node_element && node.type() != pugi::node_document)
        return node.value();
    // Walks the subtree without recursion, so a deeply nested response cannot exhaust the stack.
    std::string text;
    Node n = node.first_child();
    while (n && n != node) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            text += n.value();
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != node && !n.next_sibling())
            n = n.parent();
        if (n != node)
            n = n.next_sibling();
    }
    return text;
}

std::string XMLGetString(Node node, std::string_view path) {
    return NodeText(XMLGetNode(node, path));
}

bool XMLGetBoolean(Node node, std::string_view path) {
    const Node child = XMLGetNode(node, path);
    if (!child)
        return false;
    const std::string text = NodeText(child);
    size_t b = 0, e = text.size();
    while (b < e && IsXmlBlank(text[b]))
        ++b;
    while (e > b && IsXmlBlank(text[e - 1]))
        --e;
    return text.compare(b, e - b, "1") == 0;
}

int16_t XMLGetInteger(Node node, std::string_view path) {
    const Node child = XMLGetNode(node, path);
    return child ? Convert::TextToInt16(NodeText(child)) : int16_t{0};
}

int32_t XMLGetLong(Node node, std::string_view path) {
    const Node child = XMLGetNode(node, path);
    return child ? Convert::TextToInt32(NodeText(child)) : 0;
}

double XMLGetDouble(Node node, std::string_view path) {
    const Node child = XMLGetNode(node, path);
    return child ? Convert::TextToDouble(NodeText(child)) : 0.0;
}

Currency XMLGetCurrency(Node node, std::string_view path) {
    const Node child = XMLGetNode(node, path);
    return child ? TextToCurrency(NodeText(child)) : Currency{};
}

DateTime XMLGetDate(Node node, std::string_view path) {
    const Node child = XMLGetNode(node, path);
    const std::string s = NodeText(child);
    if (s.empty())
        return DateTime();
    // Characters by position: YYYY?MM?DD?time; the separators are not examined.
    auto part = [&s](size_t from, size_t count) {
        return from < s.size() ? s.substr(from, count) : std::string();
    };
    const std::string year = part(0, 4), month = part(5, 2), day = part(8, 2),
                      time = part(11, std::string::npos);
    const auto month_number = Convert::ParseNumber(month);
    if (!month_number || *month_number != std::floor(*month_number) || *month_number < 1 ||
        *month_number > 12)
        PlatformError::Raise(PlatformError::TypeMismatch);
    const std::string text =
        day + " " + kMonthNames[static_cast<int>(*month_number) - 1] + " " + year + " " + time;
    const std::optional<DateTime> value = DateTime::Parse(text);
    if (!value)
        PlatformError::Raise(PlatformError::TypeMismatch);
    return *value;
}

std::string XMLGetLines(Node node, std::string_view path) {
    const Node child = XMLGetNode(node, path);
    std::string text;
    bool first = true;
    // Every child counts: elements, text, comments and processing instructions alike.
    for (Node n = child.first_child(); n; n = n.next_sibling()) {
        if (!first)
            text += "\r\n";
        text += NodeText(n);
        first = false;
    }
    return text;
}

void XMLSetString(Node parent, const std::string& name, std::string_view text) {
    if (!parent)
        RaiseNoObject();
    Node child = FirstChildElement(parent, name);
    if (!child)
        child = parent.append_child(name.c_str());
    SetText(child, text);
}

void XMLSetBoolean(Node parent, const std::string& name, bool value) {
    XMLSetString(parent, name, value ? "1" : "0");
}

void XMLSetCurrency(Node parent, const std::string& name, Currency value) {
    XMLSetString(parent, name, CurrencyText(value));
}

void XMLSetDate(Node parent, const std::string& name, DateTime value) {
    XMLSetString(parent, name, DateText(value));
}

void XMLSetLines(Node parent, const std::string& name, std::string_view text) {
    if (!parent)
        RaiseNoObject();
    const Node old = FirstChildElement(parent, name);
    Node list =
        old ? parent.insert_child_before(name.c_str(), old) : parent.append_child(name.c_str());
    if (old)
        parent.remove_child(old);
    if (text.empty())
        return;
    size_t start = 0;
    while (true) {
        const size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? lf : lf - start);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        SetText(list.append_child("LI"), line);
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
}

std::string CurrencyText(Currency value) {
    const bool negative = value.cents < 0;
    // Unsigned, so the most negative amount has a magnitude too.
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(value.cents) : static_cast<uint64_t>(value.cents);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 100);
    text += magnitude % 100 < 10 ? ".0" : ".";
    text += std::to_string(magnitude % 100);
    return text;
}

std::string DateText(DateTime value) {
    return value.IsNull() ? std::string() : value.ToXmlText();
}

namespace {
// The ordinary text form of a number: at most `digits` significant digits, no trailing zeros,
// an exponent ("1E+20", "1E-05") only for very large or small numbers; always with a point.
std::string NumberText(double value, int digits) {
    if (value == 0)
        return "0"; // negative zero too
    char buf[64];
    const auto result =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    std::string text(buf, result.ptr);
    for (char& c : text)
        if (c == 'e')
            c = 'E';
    return text;
}
} // namespace

std::string DoubleText(double value) {
    return NumberText(value, 15);
}

std::string SingleText(float value) {
    return NumberText(value, 7);
}

std::string XMLElement(std::string_view name, std::string_view value) {
    std::string out;
    out.reserve(name.size() * 2 + value.size() + 7);
    out += '<';
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += ">\r\n";
    return out;
}

} // namespace MInfXml
