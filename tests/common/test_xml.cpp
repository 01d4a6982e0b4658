/*
 * Tests the MInfXml wrapper around parsing, node selection, typed reading and writing, and
 * hand-built XML text. Parse failures are checked as RuntimeError number 40000. Their description
 * holds CRLF-separated parts: a reason, "Line: n Pos: m", "File:" for files, and a numeric code.
 * The typed readers are checked for their error numbers: 13 when text does not convert, 6 when the
 * value does not fit. The XmlTest fixture owns the parsed document, so a node from Root stays
 * usable for the rest of the test. RaisedNumber turns a thrown error into its number so that
 * table-driven cases can set an expected error beside an expected value.
 */
#include "common/DateTime.h"
#include "common/Error.h"
#include "common/MInfXml.h"
#include "tests/common/ChildRun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace MInfXml;

namespace {

// Parses `xml` and gives its root element; the document lives as long as the fixture.
class XmlTest : public ::testing::Test {
protected:
    // Each call parses into the same doc member and replaces the document held there, so looping
    // tests take a fresh root for every case and use only that one.
    Node Root(const std::string& xml) {
        XMLParseString(xml, doc);
        return doc->document_element();
    }
    // The texts of an element's children in order.
    static std::vector<std::string> ChildTexts(Node node) {
        // Entries read name=text, so an <LI>a</LI> child gives "LI=a", and one vector comparison
        // checks both the element names and their contents in order.
        std::vector<std::string> texts;
        for (Node c = node.first_child(); c; c = c.next_sibling())
            texts.push_back(std::string(c.name()) + "=" + NodeText(c));
        return texts;
    }
    // Owned by the fixture and filled by Root or by tests that call the parser directly.
    DocumentPtr doc;
};

// The error number a call raises, 0 when it raises none.
template <typename F> int32_t RaisedNumber(F&& f) {
    // Only RuntimeError is caught; any other exception leaves the call and fails the test as
    // uncaught.
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.number;
    }
    return 0;
}

// Expects XMLParseString to refuse `xml` with error 40000 and `description`; gives the document
// it handed over.
DocumentPtr ExpectParseError(const std::string& xml, const std::string& description) {
    // Declared before the try so that whatever XMLParseString placed in it before throwing is
    // still returned. ADD_FAILURE is used instead of FAIL because FAIL returns without a value and
    // cannot be used in a function that returns one.
    DocumentPtr doc;
    try {
        XMLParseString(xml, doc);
        ADD_FAILURE() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 40000);
        EXPECT_EQ(e.source, "XMLParseString");
        EXPECT_EQ(e.description, description);
    }
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Parsing and its errors

TEST(XmlParse, ParseErrorsCarryReasonLineColumnAndCode) {
    const struct {
        std::string xml, description;
    } cases[] = {
        // The root element is never closed.
        {"<a><b>x</b>", "XML Parse error: Start-end tags mismatch\r\nLine: 1 Pos: 11\r\nCode: 14"},
        {"<a>\r\n<b></c>\r\n</a>",
         "XML Parse error: Start-end tags mismatch\r\nLine: 2 Pos: 6\r\nCode: 14"},
        // Positions count characters: the two-byte e-acute is one.
        {"<r>\n<\xC3\xA9 x='1></r>",
         "XML Parse error: Error parsing element attribute\r\nLine: 2 Pos: 7\r\nCode: 12"},
        {"", "XML Parse error: No document element found\r\nLine: 1 Pos: 1\r\nCode: 16"},
    };
    // SCOPED_TRACE adds the failing input to each expectation message from this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        // The failed document is handed over all the same.
        EXPECT_NE(ExpectParseError(c.xml, c.description), nullptr);
    }
}

TEST(XmlParse, EntitiesAreNeverExpandedNorFetched) {
    // An external entity and a nested internal one ("billion laughs") stay unexpanded text.
    const std::string xml = "<!DOCTYPE a [<!ENTITY ext SYSTEM \"file:///etc/hostname\">"
                            "<!ENTITY l0 \"lol\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;\">]>"
                            "<a><x>&ext;</x><y>&l1;</y><z>&lt;&#65;</z></a>";
    DocumentPtr doc;
    XMLParseString(xml, doc);
    const Node a = doc->document_element();
    // The reference comes back as its literal source text, so no file was read and no replacement
    // text was substituted.
    EXPECT_EQ(XMLGetString(a, "x"), "&ext;");
    EXPECT_EQ(XMLGetString(a, "y"), "&l1;");
    EXPECT_EQ(XMLGetString(a, "z"), "<A"); // predefined and character references are read
}

// The codes group the failures: 10 for bad content or text outside the root, 11 for a second root,
// 12 for attribute problems, and 16 for no element. In "<R>x</R>junk" the root takes eight
// characters, so Pos 9 is the first j. For the b attribute, Pos 22 is the & of &zz;, which shows
// that the valid references before it passed. The comment-only text is 23 characters long, so Pos
// 24 lies just past its end.
TEST(XmlParse, TextThatIsNotWellFormedIsRefusedWith40000) {
    const struct {
        std::string xml, description;
    } cases[] = {
        {"<R>x</R>junk",
         "XML Parse error: Text outside the root element\r\nLine: 1 Pos: 9\r\nCode: 10"},
        {"junk<R/>",
         "XML Parse error: Text outside the root element\r\nLine: 1 Pos: 1\r\nCode: 10"},
        {"<R/>]]>", "XML Parse error: Text outside the root element\r\nLine: 1 Pos: 5\r\nCode: 10"},
        {"<R/>\r\n<S/>",
         "XML Parse error: More than one root element\r\nLine: 2 Pos: 2\r\nCode: 11"},
        {"<R a=\"1\" b=\"2\" a=\"3\"/>",
         "XML Parse error: Duplicate attribute 'a'\r\nLine: 1 Pos: 2\r\nCode: 12"},
        {"<R><a>&nbsp;</a></R>",
         "XML Parse error: Undefined entity '&nbsp;'\r\nLine: 1 Pos: 7\r\nCode: 10"},
        {"<R a=\"&lt;&#10;\" b=\"y&zz;\"/>",
         "XML Parse error: Undefined entity '&zz;'\r\nLine: 1 Pos: 22\r\nCode: 12"},
        {"<R>AT&T</R>", "XML Parse error: Invalid entity reference\r\nLine: 1 Pos: 6\r\nCode: 10"},
        {"<R>&#0;</R>",
         "XML Parse error: Invalid character reference '&#0;'\r\nLine: 1 Pos: 4\r\nCode: 10"},
        {"<R>\r\n<a>caf\xE9</a></R>",
         "XML Parse error: Invalid UTF-8 byte\r\nLine: 2 Pos: 7\r\nCode: 10"},
        {"<R>\xED\xA0\x80</R>",
         "XML Parse error: Invalid UTF-8 byte\r\nLine: 1 Pos: 4\r\nCode: 10"},
        {"<R>\x01</R>", "XML Parse error: Invalid character\r\nLine: 1 Pos: 4\r\nCode: 10"},
        {"<R a=\"<\"/>",
         "XML Parse error: Character '<' in an attribute value\r\nLine: 1 Pos: 2\r\nCode: 12"},
        {"<!-- only a comment -->",
         "XML Parse error: No document element found\r\nLine: 1 Pos: 24\r\nCode: 16"},
    };
    for (const auto& c : cases) {
        // PrintToString quotes the input and writes control and non-ASCII bytes as escapes, so the
        // trace stays readable.
        SCOPED_TRACE(::testing::PrintToString(c.xml));
        ExpectParseError(c.xml, c.description);
    }
}

// root_text is the root's whole text content and attribute is the value of "a" or "" when absent.
// The lone byte \xE9 that the previous test refuses is accepted here under a declared ISO-8859-1
// encoding and read back as the two UTF-8 bytes \xC3\xA9.
TEST(XmlParse, WellFormedTextIsStillReadWithItsReferences) {
    const struct {
        std::string xml, root_text, attribute;
    } cases[] = {
        {"<R a=\"&lt;&#10;&amp;\">&lt;&gt;&amp;&apos;&quot;&#233;&#xE9;</R>",
         "<>&'\"\xC3\xA9\xC3\xA9", "<\n&"},
        {"<R a=\"x\"><![CDATA[&x; <y>]]></R>", "&x; <y>", "x"},
        {"\xEF\xBB\xBF<R>\xE2\x82\xAC</R>", "\xE2\x82\xAC", ""},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R>caf\xE9</R>", "caf\xC3\xA9", ""},
        {"<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<R>x</R>\r\n<!-- after -->\r\n<?pi data?>\r\n",
         "x", ""},
        // Declarations outside the document may define any entity: it stays unexpanded.
        {"<!DOCTYPE R SYSTEM \"r.dtd\"><R>&foo;</R>", "&foo;", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.xml));
        DocumentPtr doc;
        // ASSERT ends the test at the first case that fails to parse, before the next lines use
        // its document element.
        ASSERT_NO_THROW(XMLParseString(c.xml, doc));
        EXPECT_EQ(NodeText(doc->document_element()), c.root_text);
        EXPECT_EQ(XMLGetAttribute(doc->document_element(), "a"), c.attribute);
    }
}

// Adds a fresh temporary folder per test for files written and opened through the XMLOpen and
// XMLSave paths.
class XmlFileTest : public XmlTest {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer.
        // A fatal failure in SetUp skips the test body.
        std::string templ = (fs::temp_directory_path() / "lintor-xml-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    // Removes the folder together with every file the test wrote.
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

TEST_F(XmlFileTest, OpenNamesTheFileInItsError) {
    const std::string bad = dir + "/bad.xml";
    std::ofstream(bad) << "<r>\r\n  <a>\r\n</r>";
    try {
        XMLOpen(bad, doc);
        FAIL() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 40000);
        EXPECT_EQ(e.source, "XMLOpen");
        EXPECT_EQ(e.description, "XML Parse error: Start-end tags mismatch\r\nLine: 3 Pos: 3\r\n"
                                 "File: " +
                                     bad + "\r\nCode: 14");
    }
    const std::string missing = dir + "/missing.xml";
    try {
        XMLOpen(missing, doc);
        FAIL() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 40000);
        EXPECT_EQ(e.description, "XML Parse error: File was not found\r\nLine: 0 Pos: 0\r\n"
                                 "File: " +
                                     missing + "\r\nCode: 1");
    }
}

// A folder, a FIFO and a symlink to /dev/zero each get the same "File was not found" error as a
// missing file.
TEST_F(XmlFileTest, OpenReadsOnlyARegularFileAndRefusesTextThatIsNotWellFormed) {
    const std::string folder = dir + "/folder.xml";
    fs::create_directory(folder);
    const std::string fifo = dir + "/fifo.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir + "/zero.xml";
    fs::create_symlink("/dev/zero", zero);
    for (const std::string& path : {folder, fifo, zero}) {
        SCOPED_TRACE(path);
        // The attempts run through InChildWithin with 5000 as its limit, because a FIFO with no
        // writer or the endless /dev/zero could keep a read going.
        const std::optional<std::string> description = InChildWithin(5000, [&] {
            DocumentPtr doc;
            try {
                XMLOpen(path, doc);
            } catch (const RuntimeError& e) {
                return std::to_string(e.number) + " " + e.source + " " + e.description;
            }
            return std::string("opened");
        });
        EXPECT_EQ(description, "40000 XMLOpen XML Parse error: File was not found\r\n"
                               "Line: 0 Pos: 0\r\nFile: " +
                                   path + "\r\nCode: 1");
    }
    // Junk after the root gives the same reason and position as from XMLParseString, with the File
    // part added.
    const std::string junk = dir + "/junk.xml";
    std::ofstream(junk) << "<R>x</R>\r\njunk";
    try {
        XMLOpen(junk, doc);
        FAIL() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 40000);
        EXPECT_EQ(e.description, "XML Parse error: Text outside the root element\r\n"
                                 "Line: 1 Pos: 9\r\nFile: " +
                                     junk + "\r\nCode: 10");
    }
}

// The t child is added before saving, so the round trip covers a modified document as well as
// parsed text with an entity and an empty element.
TEST_F(XmlFileTest, SaveAndOpenGiveTheSameDocument) {
    Node r = Root("<r a=\"1\"><s>x &amp; y</s><l><LI>1</LI><LI/></l></r>");
    XMLSetString(r, "t", "new");
    XMLSave(*doc, dir + "/out.xml");
    DocumentPtr again;
    XMLOpen(dir + "/out.xml", again);
    EXPECT_EQ(XMLToString(again), XMLToString(doc));
    // Saving into a folder that does not exist raises error 76.
    EXPECT_EQ(RaisedNumber([&] { XMLSave(*doc, dir + "/no/such/folder.xml"); }), 76);
}

// The expected text keeps only the root element: the declaration, the comment and the line breaks
// and indentation between elements are all absent from the output.
TEST_F(XmlTest, ToStringGivesTheRootElementAlone) {
    Root("<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<r>\r\n  <a x=\"1\">t</a>\r\n</r>");
    EXPECT_EQ(XMLToString(doc), "<r><a x=\"1\">t</a></r>");
    EXPECT_EQ(XMLToString(nullptr), "");
    Document empty;
    EXPECT_EQ(XMLToString(&empty), "");
}

// ---------------------------------------------------------------------------------------------
// Selecting nodes and reading text

TEST_F(XmlTest, GetNodeSelectsTheFirstDirectChildElementOfTheName) {
    // The <a> inside <x> comes first in the document but is skipped because only direct children
    // count. Names compare case-sensitively. An empty name or a null parent finds nothing, and the
    // document node itself can be the parent.
    Node r = Root("<?xml version=\"1.0\"?><r><!--a--><x><a>deep</a></x><a>one</a><a>two</a>"
                  "<A>upper</A></r>");
    EXPECT_EQ(NodeText(XMLGetNode(r, "a")), "one");
    EXPECT_EQ(NodeText(XMLGetNode(r, "A")), "upper");
    EXPECT_FALSE(XMLGetNode(r, "missing"));
    EXPECT_FALSE(XMLGetNode(r, ""));
    EXPECT_FALSE(XMLGetNode(Node(), "a"));
    EXPECT_FALSE(XMLGetNode(*doc, "xml")); // the declaration is no element
    EXPECT_EQ(XMLGetNode(*doc, "r"), r);
}

TEST_F(XmlTest, StringIsTheWholeTextContentAndEmptyWhenMissing) {
    // The text content joins every descendant's text, including CDATA, keeps surrounding blanks,
    // and gives a CR LF inside an element back as a lone LF. A missing element and an empty one
    // both give "".
    Node r = Root("<r><e/><f></f><m>a<b>c<![CDATA[<d>]]></b>e</m><s>  x y  </s>"
                  "<n>l1\r\nl2</n></r>");
    const struct {
        const char* path;
        std::string text;
    } cases[] = {{"missing", ""}, {"e", ""},        {"f", ""},
                 {"m", "ac<d>e"}, {"s", "  x y  "}, {"n", "l1\nl2"}};
    for (const auto& c : cases)
        EXPECT_EQ(XMLGetString(r, c.path), c.text) << c.path;
    EXPECT_EQ(XMLGetString(Node(), "e"), "");
}

TEST_F(XmlTest, AttributeTextOrEmpty) {
    // Entity references in attribute values are expanded, and an absent attribute or a null node
    // gives "" without an error.
    Node r = Root("<r id=\"7\" e=\"\" q=\"a&amp;b\"/>");
    EXPECT_EQ(XMLGetAttribute(r, "id"), "7");
    EXPECT_EQ(XMLGetAttribute(r, "e"), "");
    EXPECT_EQ(XMLGetAttribute(r, "q"), "a&b");
    EXPECT_EQ(XMLGetAttribute(r, "missing"), "");
    EXPECT_EQ(XMLGetAttribute(Node(), "id"), "");
}

// A reader that recursed once per level would need 100000 nested calls here. The root's text still
// joins the innermost x with the sibling b's y in document order.
TEST_F(XmlTest, DeeplyNestedTextIsReadWithoutRecursion) {
    const int depth = 100000;
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    xml += "x";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    DocumentPtr deep;
    XMLParseString("<r>" + xml + "<b>y</b></r>", deep);
    EXPECT_EQ(XMLGetString(deep->document_element(), "a"), "x");
    EXPECT_EQ(NodeText(deep->document_element()), "xy");
}

// ---------------------------------------------------------------------------------------------
// Typed readers

TEST_F(XmlTest, BooleanIsTrueOnlyForOneWithBlanksAround) {
    // Only text that is exactly 1 after blanks are trimmed (spaces, tabs, CR and LF, as in case g)
    // reads as true. "true", "01" and "-1" read as false, and a missing or empty element also
    // gives false without an error.
    Node r = Root("<r><a> 1 </a><b>1</b><c>true</c><d>0</d><e/><f>01</f><g>\n\t1\r\n</g>"
                  "<h>-1</h></r>");
    const struct {
        const char* path;
        bool value;
    } cases[] = {{"a", true},  {"b", true}, {"c", false}, {"d", false},      {"e", false},
                 {"f", false}, {"g", true}, {"h", false}, {"missing", false}};
    for (const auto& c : cases)
        EXPECT_EQ(XMLGetBoolean(r, c.path), c.value) << c.path;
}

TEST_F(XmlTest, NumbersConvertOrRaiseMismatchAndOverflow) {
    // XMLGetInteger returns 16 bits and XMLGetLong 32 bits. So 32768 raises 6 only from the first,
    // while 2147483648 overflows both. An empty element raises 13, a missing one reads as 0,
    // blanks around 42 are allowed, and 1.5e3 gives 1500.
    Node r = Root("<r><e/><n> 42 </n><half>2.5</half><big>32768</big><neg>-32768</neg>"
                  "<huge>2147483648</huge><word>abc</word><f>1.5e3</f></r>");
    const struct {
        const char* path;
        int32_t integer_error, integer; // XMLGetInteger: error number or value
        int32_t long_error, long_value; // XMLGetLong
    } cases[] = {
        {"missing", 0, 0, 0, 0}, {"e", 13, 0, 13, 0},  // present but empty: a mismatch, not zero
        {"n", 0, 42, 0, 42},     {"half", 0, 2, 0, 2}, // a half goes to the even neighbour
        {"big", 6, 0, 0, 32768}, {"neg", 0, -32768, 0, -32768}, {"huge", 6, 0, 6, 0},
        {"word", 13, 0, 13, 0},  {"f", 0, 1500, 0, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Both readers are called for every case, so one table row checks the 16-bit and 32-bit
        // limits side by side. The value is compared only when no error was expected.
        int16_t i = -1;
        EXPECT_EQ(RaisedNumber([&] { i = XMLGetInteger(r, c.path); }), c.integer_error);
        if (c.integer_error == 0) {
            EXPECT_EQ(i, c.integer);
        }
        int32_t l = -1;
        EXPECT_EQ(RaisedNumber([&] { l = XMLGetLong(r, c.path); }), c.long_error);
        if (c.long_error == 0) {
            EXPECT_EQ(l, c.long_value);
        }
    }
    EXPECT_DOUBLE_EQ(XMLGetDouble(r, "f"), 1500.0);
    EXPECT_DOUBLE_EQ(XMLGetDouble(r, "half"), 2.5);
    EXPECT_DOUBLE_EQ(XMLGetDouble(r, "missing"), 0.0);
    // The double reader follows the same rule: missing gives 0.0, present but empty raises 13.
    EXPECT_EQ(RaisedNumber([&] { XMLGetDouble(r, "e"); }), 13);
}

TEST_F(XmlTest, CurrencyReadsExactlyToTheCentRoundingHalvesToEven) {
    const struct {
        std::string text;
        int32_t error;
        int64_t cents;
    } cases[] = {
        {"12.34", 0, 1234},
        {"5", 0, 500},
        {" 0.1 ", 0, 10},
        {"0.125", 0, 12},
        {"0.135", 0, 14},
        {"0.1251", 0, 13},
        {"-0.125", 0, -12},
        {"-1234.565", 0, -123456},
        {"1e2", 0, 10000},
        {".5", 0, 50},
        {"+7.", 0, 700},
        {"92233720368547758.07", 0, std::numeric_limits<int64_t>::max()},
        {"92233720368547758.08", 6, 0},
        {"99999999999999999999", 6, 0},
        {"", 13, 0},
        {"1,5", 13, 0},
        {"12.34 EUR", 13, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Node r = Root("<r><c>" + c.text + "</c></r>");
        Currency value{-1};
        EXPECT_EQ(RaisedNumber([&] { value = XMLGetCurrency(r, "c"); }), c.error);
        if (c.error == 0) {
            EXPECT_EQ(value.cents, c.cents);
        }
    }
    // A missing element gives 0 cents, while an empty one raises 13, as in the table.
    EXPECT_EQ(XMLGetCurrency(Root("<r/>"), "c").cents, 0);
}

// The text always has two decimals and at least one digit before the point, with the minus sign in
// front. The most negative value, whose size is one cent more than the largest positive one, still
// prints in full.
TEST(XmlText, CurrencyPatternHasAtLeastOneDigitAndTwoDecimals) {
    const struct {
        int64_t cents;
        std::string text;
    } cases[] = {{1234, "12.34"},
                 {5, "0.05"},
                 {-5, "-0.05"},
                 {0, "0.00"},
                 {-100, "-1.00"},
                 {10, "0.10"},
                 {123456789, "1234567.89"},
                 {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"}};
    for (const auto& c : cases)
        EXPECT_EQ(CurrencyText(Currency{c.cents}), c.text);
}

// The accepted forms are a date alone, a time without seconds, and full seconds, with any
// characters as separators. Longer text, such as a fraction or a zone, and impossible months, days
// or hours raise 13. An empty element gives the null date without an error.
TEST_F(XmlTest, DateReadsCharactersByPosition) {
    const struct {
        std::string text;
        int32_t error;
        DateTime value;
    } cases[] = {
        {"2005-08-25T13:45:00", 0, DateTime::FromParts(2005, 8, 25, 13, 45, 0)},
        {"", 0, DateTime()},
        {"2005-08-25", 0, DateTime::FromParts(2005, 8, 25)},
        {"2005-08-25T13:45", 0, DateTime::FromParts(2005, 8, 25, 13, 45, 0)},
        {"2005/08/25 13:45:00", 0, DateTime::FromParts(2005, 8, 25, 13, 45, 0)}, // any separators
        {"1999-12-31T23:59:59", 0, DateTime::FromParts(1999, 12, 31, 23, 59, 59)},
        {"2005-08-25T13:45:00.5", 13, {}}, // a fraction
        {"2005-08-25T13:45:00Z", 13, {}},  // a zone
        {"2005-13-25T13:45:00", 13, {}},
        {"2005-02-30T00:00:00", 13, {}},
        {"2005-08-25T25:00:00", 13, {}},
        {"garbage", 13, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Node r = Root("<r><d>" + c.text + "</d></r>");
        DateTime value(-1);
        EXPECT_EQ(RaisedNumber([&] { value = XMLGetDate(r, "d"); }), c.error);
        if (c.error == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
    EXPECT_TRUE(XMLGetDate(Root("<r/>"), "d").IsNull());
}

TEST_F(XmlTest, LinesJoinTheChildrenWithCrLf) {
    // Each child of the element becomes one line, joined with CR LF. The empty <LI/> adds an empty
    // last line, which is why the result ends in CR LF. Plain text is one line, and in mixed
    // content the text x and the LI each give a line.
    Node r = Root("<r><l><LI>a</LI><LI>b</LI><LI/></l><p>plain</p><e/><m>x<LI>y</LI></m></r>");
    EXPECT_EQ(XMLGetLines(r, "l"), "a\r\nb\r\n");
    EXPECT_EQ(XMLGetLines(r, "p"), "plain");
    EXPECT_EQ(XMLGetLines(r, "e"), "");
    EXPECT_EQ(XMLGetLines(r, "m"), "x\r\ny");
    EXPECT_EQ(XMLGetLines(r, "missing"), "");
}

TEST_F(XmlTest, LinesCountCommentsAndProcessingInstructionsAsChildren) {
    // The comment and the processing instruction each contribute their content as a line. The text
    // b and the CDATA c stay separate lines even though they are adjacent.
    Node r = Root("<r><l><LI>a</LI><!--note--><?pi data?>b<![CDATA[c]]></l></r>");
    EXPECT_EQ(XMLGetLines(r, "l"), "a\r\nnote\r\ndata\r\nb\r\nc");
    EXPECT_EQ(XMLGetString(r, "l"), "abc"); // the text content holds neither
}

// ---------------------------------------------------------------------------------------------
// Writers

TEST_F(XmlTest, SetStringCreatesOrReplacesTheChildsWholeContent) {
    // The whole content of the first matching child is replaced, and its <b> element goes too. A
    // new child is appended after the existing ones, and < and & are escaped only in the written
    // text. An empty value leaves a self-closed element.
    Node r = Root("<r><a>old<b>inner</b></a><z/></r>");
    XMLSetString(r, "a", "new");
    XMLSetString(r, "c", "x<y & z");
    XMLSetString(r, "z", "");
    EXPECT_EQ(XMLToString(doc), "<r><a>new</a><z/><c>x&lt;y &amp; z</c></r>");
    EXPECT_EQ(XMLGetString(r, "c"), "x<y & z");
}

TEST_F(XmlTest, TypedSettersWriteTheirPatterns) {
    // Booleans are written as 1 and 0, currency with two decimals, and dates in the same form the
    // date reader takes. A null date leaves an empty element.
    Node r = Root("<r/>");
    XMLSetBoolean(r, "t", true);
    XMLSetBoolean(r, "f", false);
    XMLSetCurrency(r, "c", Currency{-1205});
    XMLSetDate(r, "d", DateTime::FromParts(2005, 8, 25, 13, 45, 0));
    XMLSetDate(r, "z", DateTime());
    EXPECT_EQ(XMLToString(doc), "<r><t>1</t><f>0</f><c>-12.05</c><d>2005-08-25T13:45:00</d><z/>"
                                "</r>");
    // What the setters write, the readers read back.
    EXPECT_TRUE(XMLGetBoolean(r, "t"));
    EXPECT_FALSE(XMLGetBoolean(r, "f"));
    EXPECT_EQ(XMLGetCurrency(r, "c").cents, -1205);
    EXPECT_EQ(XMLGetDate(r, "d"), DateTime::FromParts(2005, 8, 25, 13, 45, 0));
    EXPECT_TRUE(XMLGetDate(r, "z").IsNull());
}

TEST_F(XmlTest, SetLinesMakesOneLiPerLine) {
    using V = std::vector<std::string>;
    const struct {
        std::string text;
        V items;
    } cases[] = {
        {"a\r\nb", {"LI=a", "LI=b"}},
        {"a\r\nb\r\n", {"LI=a", "LI=b", "LI="}},
        {"", {}},
        {"a\nb", {"LI=a", "LI=b"}},
        {"a\rb", {"LI=a\rb"}}, // a lone CR ends no line
        {"\r\n", {"LI=", "LI="}},
        {"one", {"LI=one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        Node r = Root("<r/>");
        XMLSetLines(r, "L", c.text);
        EXPECT_EQ(ChildTexts(XMLGetNode(r, "L")), c.items);
    }
}

TEST_F(XmlTest, SetLinesReplacesTheChildInItsPlace) {
    // Only the first L is rebuilt, and it stays between x and y; the second L keeps its old
    // content.
    Node r = Root("<r><x/><L>old</L><y/><L>second</L></r>");
    XMLSetLines(r, "L", "a\r\nb");
    EXPECT_EQ(XMLToString(doc), "<r><x/><L><LI>a</LI><LI>b</LI></L><y/><L>second</L></r>");
    EXPECT_EQ(XMLGetLines(r, "L"), "a\r\nb");
}

TEST_F(XmlTest, AddElementAppendsAndNoneParentRaises) {
    // The new element becomes the parent's last child. A null parent raises 91 from this call and
    // from both setters that create children.
    Node r = Root("<r><a/></r>");
    Node added = XMLAddElement(r, "b");
    EXPECT_EQ(r.last_child(), added);
    EXPECT_EQ(XMLToString(doc), "<r><a/><b/></r>");
    EXPECT_EQ(RaisedNumber([] { XMLAddElement(Node(), "b"); }), 91);
    EXPECT_EQ(RaisedNumber([] { XMLSetString(Node(), "b", "x"); }), 91);
    EXPECT_EQ(RaisedNumber([] { XMLSetLines(Node(), "b", "x"); }), 91);
}

// ---------------------------------------------------------------------------------------------
// Text built by hand

TEST(XmlText, EscapeReplacesAmpersandFirst) {
    // The ampersand is replaced first, so the & of an existing &lt; becomes &amp;lt; and stays as
    // written text. Quotes and non-ASCII bytes pass through, and CR and LF become the numeric
    // references &#13; and &#10;.
    const struct {
        std::string in, out;
    } cases[] = {{"a&lt;b", "a&amp;lt;b"},
                 {"<a & b>", "&lt;a &amp; b&gt;"},
                 {"\"quoted\" 'x'", "\"quoted\" 'x'"},
                 {"", ""},
                 {"\xC3\xA9", "\xC3\xA9"},
                 {"A\r\nB\rC\nD", "A&#13;&#10;B&#13;C&#10;D"}};
    for (const auto& c : cases)
        EXPECT_EQ(XMLEscape(c.in), c.out);
}

// Line breaks written as references reach a parser as they were: the element's text is the
// value, where literal ones would come back as a lone LF.
TEST(XmlText, EscapedLineBreaksComeBackFromTheParser) {
    // The value mixes CR LF, a lone CR and a trailing LF. All three come back unchanged because
    // references are not turned into a lone LF the way literal line breaks are in the text-content
    // test.
    const std::string value = "REF-1\r\n*** EXIT\rX\n";
    DocumentPtr doc;
    XMLParseString("<r><DocumentRef>" + XMLEscape(value) + "</DocumentRef></r>", doc);
    EXPECT_EQ(XMLGetString(doc->document_element(), "DocumentRef"), value);
}

// Only an XML declaration at the very start, after optional whitespace, is read. Single or double
// quotes and blanks around = are allowed. An unquoted value, an encoding attribute on an element,
// or a declaration after the root gives "".
TEST(XmlText, DeclaredEncodingIsReadFromALeadingDeclarationOnly) {
    const struct {
        const char* text;
        const char* encoding;
    } cases[] = {{"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", "ISO-8859-1"},
                 {"  \r\n<?xml version='1.0' encoding = 'latin1' ?><r/>", "latin1"},
                 {"<?xml version=\"1.0\"?><r encoding=\"x\"/>", ""},
                 {"<r/><?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", ""},
                 {"<?xml version=\"1.0\" encoding=ISO-8859-1?><r/>", ""},
                 {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(DeclaredEncoding(c.text), c.encoding) << c.text;
}

// Doubles keep at most 15 significant digits, so 0.1 + 0.2 prints as 0.3 and 1/3 as fifteen
// threes. Integral values print in plain form up to 15 digits; the 16-digit one switches to
// exponent form with a rounded mantissa and a signed two-digit exponent. 0.0001 stays plain while
// 0.00001 becomes 1E-05, and -0.0 prints as 0.
TEST(XmlText, NumbersAreWrittenInTheOrdinaryTextForm) {
    const struct {
        double value;
        const char* text;
    } doubles[] = {
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {-2.5, "-2.5"},
        {-0.0, "0"},
        {100, "100"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E+15"},
        {1e20, "1E+20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
    };
    for (const auto& c : doubles)
        EXPECT_EQ(XMLElement("N", c.value), std::string("<N>") + c.text + "</N>\r\n") << c.text;
    // Floats keep 7 significant digits: 1/3 gives seven threes, and 16777216 rounds to
    // 1.677722E+07.
    const struct {
        float value;
        const char* text;
    } floats[] = {
        {0.1f, "0.1"}, {1.0f / 3, "0.3333333"}, {16777216.0f, "1.677722E+07"}, {2.5f, "2.5"}};
    for (const auto& c : floats)
        EXPECT_EQ(XMLElement("N", c.value), std::string("<N>") + c.text + "</N>\r\n") << c.text;
}

TEST(XmlText, ElementFormsEachValueType) {
    // Every element ends with CR LF. String values are placed as they are, so a caller escapes
    // them first with XMLEscape, as the last line does.
    EXPECT_EQ(XMLElement("N", true), "<N>1</N>\r\n");
    EXPECT_EQ(XMLElement("N", false), "<N>0</N>\r\n");
    EXPECT_EQ(XMLElement("N", DateTime()), "<N></N>\r\n");
    EXPECT_EQ(XMLElement("N", DateTime::FromParts(2005, 8, 25, 13, 45, 0)),
              "<N>2005-08-25T13:45:00</N>\r\n");
    EXPECT_EQ(XMLElement("N", Currency{1234}), "<N>12.34</N>\r\n");
    EXPECT_EQ(XMLElement("N", 42), "<N>42</N>\r\n");
    EXPECT_EQ(XMLElement("N", int16_t{-7}), "<N>-7</N>\r\n");
    EXPECT_EQ(XMLElement("N", int64_t{1} << 40), "<N>1099511627776</N>\r\n");
    EXPECT_EQ(XMLElement("N", 1.5), "<N>1.5</N>\r\n");
    EXPECT_EQ(XMLElement("N", 0.1), "<N>0.1</N>\r\n");
    EXPECT_EQ(XMLElement("N", 0.1f), "<N>0.1</N>\r\n");
    EXPECT_EQ(XMLElement("N", "a&b"), "<N>a&b</N>\r\n"); // not escaped
    EXPECT_EQ(XMLElement("N", std::string("text")), "<N>text</N>\r\n");
    EXPECT_EQ(XMLElement("SessionId", XMLEscape("<x>")), "<SessionId>&lt;x&gt;</SessionId>\r\n");
}

} // namespace
