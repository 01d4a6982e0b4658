#include "MInfXml.h"

#include "Convert.h"
#include "Error.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace MInfXml {

namespace {

constexpr int32_t kXmlError = 40000;
// The platform's error for an operation on no object (a none parent).
constexpr int32_t kNoObject = 91;

// Plain parsing: no DTD is kept or expanded, and entities other than the predefined ones and
// character references are left as text, so nothing outside the text is ever read.
constexpr unsigned kParseOptions = pugi::parse_default;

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

std::string ParseErrorText(const pugi::xml_parse_result& result, long line, long pos,
                           const std::string* file_name) {
    std::string text = "XML Parse error: " + std::string(result.description()) + "\r\n" +
                       "Line: " + std::to_string(line) + " Pos: " + std::to_string(pos) + "\r\n";
    if (file_name != nullptr)
        text += "File: " + *file_name + "\r\n";
    text += "Code: " + std::to_string(static_cast<int>(result.status));
    return text;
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

} // namespace

void XMLOpen(const std::string& file_name, DocumentPtr& document) {
    document = std::make_unique<Document>();
    const pugi::xml_parse_result result = document->load_file(file_name.c_str(), kParseOptions);
    if (result)
        return;
    long line = 0, pos = 0;
    if (result.status != pugi::status_file_not_found && result.status != pugi::status_io_error) {
        std::ifstream in(file_name, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        LineAndPos(text, result.offset, line, pos);
    }
    throw RuntimeError(kXmlError, "XMLOpen", ParseErrorText(result, line, pos, &file_name));
}

void XMLParseString(std::string_view text, DocumentPtr& document) {
    document = std::make_unique<Document>();
    const pugi::xml_parse_result result =
        document->load_buffer(text.data(), text.size(), kParseOptions);
    if (result)
        return;
    long line = 0, pos = 0;
    LineAndPos(text, result.offset, line, pos);
    throw RuntimeError(kXmlError, "XMLParseString", ParseErrorText(result, line, pos, nullptr));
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
        default:
            out += c;
        }
    }
    return out;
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
    for (Node n = child.first_child(); n; n = n.next_sibling()) {
        const auto type = n.type();
        if (type != pugi::node_element && type != pugi::node_pcdata && type != pugi::node_cdata)
            continue;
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

std::string DoubleText(double value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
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
