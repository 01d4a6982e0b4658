// Print routes: a route's value read, the [Routes] section read in the order of the route
// numbers, the first matching route chosen for a document, the routes written back, and their
// printers and options checked against the private CUPS server.
#include "common/MInfIniFileIO.h"
#include "lintor/core/PrintRoutes.h"
#include "lintor/core/Settings.h"
#include "tests/tools/OptionsQueue.h"
#include "tests/tools/SamplePdf.h"
#include "tests/tools/TestFiles.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Column = DocumentEntry::Column;

struct ParseCase {
    const char* name;
    std::string value;
    // When it reads: the route it gives (its name is the case's "RouteN").
    std::vector<RouteMatch> match{};
    std::string printer{};
    int32_t copies = 0;
    PrintOptions::List options{};
    // When it does not: every problem's text.
    std::vector<std::string> problems{};
};
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class RouteParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RouteParseTest, ReadsTheRouteOrSaysWhatIsWrong) {
    const ParseCase& c = GetParam();
    std::vector<RouteProblem> problems;
    const std::optional<PrintRoute> route = PrintRoutes::Parse("Route7", c.value, problems);
    std::vector<std::string> texts;
    for (const RouteProblem& p : problems) {
        EXPECT_EQ(p.route, "Route7");
        EXPECT_EQ(p.severity, RouteProblem::Error);
        texts.push_back(p.text);
    }
    EXPECT_EQ(texts, c.problems);
    if (!c.problems.empty()) {
        EXPECT_FALSE(route);
        return;
    }
    ASSERT_TRUE(route);
    EXPECT_EQ(route->name, "Route7");
    EXPECT_EQ(route->match, c.match);
    EXPECT_EQ(route->printer, c.printer);
    EXPECT_EQ(route->copies, c.copies);
    EXPECT_EQ(route->options, c.options);
    // What reads, reads back the same from its own text.
    std::vector<RouteProblem> again;
    EXPECT_EQ(PrintRoutes::Parse("Route7", PrintRoutes::Text(*route), again), route);
    EXPECT_TRUE(again.empty());
}

const char* const kCopiesRange = ": the number of copies is a whole number from 1 to 999";

INSTANTIATE_TEST_SUITE_P(
    Routes, RouteParseTest,
    ::testing::Values(
        ParseCase{
            "Example",
            "DocumentType=POL|SCH; Printer=Office_Duplex; sides=two-sided-long-edge; Copies=2",
            {{"DocumentType", Column::DocumentType, {"POL", "SCH"}}},
            "Office_Duplex",
            2,
            {{"sides", "two-sided-long-edge"}}},
        // Every match key and the document field it is compared with.
        ParseCase{"EveryField",
                  "DocumentType=T; BusDomain=B; QueuedBy=Q; ProductId=P; ClientId=C; Printer=X",
                  {{"DocumentType", Column::DocumentType, {"T"}},
                   {"BusDomain", Column::BusinessDomain, {"B"}},
                   {"QueuedBy", Column::UserId, {"Q"}},
                   {"ProductId", Column::ProductId, {"P"}},
                   {"ClientId", Column::ClientId, {"C"}}},
                  "X"},
        ParseCase{"BlanksAndEmptyItems",
                  "  DocumentType = POL | SCH ;Printer= P Q ; ;",
                  {{"DocumentType", Column::DocumentType, {"POL", "SCH"}}},
                  "P Q"},
        ParseCase{
            "KeysInAnyCase",
            "documenttype=pol; PRINTER=P; copies=3; QUEUEDBY=me",
            {{"DocumentType", Column::DocumentType, {"pol"}}, {"QueuedBy", Column::UserId, {"me"}}},
            "P",
            3},
        ParseCase{"NoMatchItems", "Printer=P", {}, "P"},
        ParseCase{"Options",
                  "Printer=P; media=A4; media-source=tray-2; print-color-mode=monochrome; "
                  "fit-to-page=true; page-ranges=1-2; Duplex=DuplexNoTumble",
                  {},
                  "P",
                  0,
                  {{"media", "iso_a4_210x297mm"},
                   {"media-source", "tray-2"},
                   {"print-color-mode", "monochrome"},
                   {"fit-to-page", "true"},
                   {"page-ranges", "1-2"},
                   {"Duplex", "DuplexNoTumble"}}},
        ParseCase{"CopiesBounds", "Printer=P; Copies=999", {}, "P", 999},
        ParseCase{"NoPrinter", "DocumentType=POL", {}, "", 0, {}, {"Printer=QUEUE is required"}},
        ParseCase{
            "EmptyPrinter", "Printer= ", {}, "", 0, {}, {"Printer=: a printer's name is needed"}},
        ParseCase{"EmptyRoute", "", {}, "", 0, {}, {"Printer=QUEUE is required"}},
        ParseCase{"CopiesZero",
                  "Printer=P; Copies=0",
                  {},
                  "",
                  0,
                  {},
                  {std::string("Copies=0") + kCopiesRange}},
        ParseCase{"CopiesTooMany",
                  "Printer=P; Copies=1000",
                  {},
                  "",
                  0,
                  {},
                  {std::string("Copies=1000") + kCopiesRange}},
        ParseCase{"CopiesNegative",
                  "Printer=P; Copies=-1",
                  {},
                  "",
                  0,
                  {},
                  {std::string("Copies=-1") + kCopiesRange}},
        ParseCase{"CopiesFraction",
                  "Printer=P; Copies=2.5",
                  {},
                  "",
                  0,
                  {},
                  {std::string("Copies=2.5") + kCopiesRange}},
        ParseCase{"CopiesWord",
                  "Printer=P; Copies=two",
                  {},
                  "",
                  0,
                  {},
                  {std::string("Copies=two") + kCopiesRange}},
        ParseCase{"CopiesEmpty",
                  "Printer=P; Copies=",
                  {},
                  "",
                  0,
                  {},
                  {std::string("Copies=") + kCopiesRange}},
        ParseCase{"NotAnItem",
                  "Printer=P; duplex",
                  {},
                  "",
                  0,
                  {},
                  {"'duplex' is not an item (items are Key=Value, separated by ';')"}},
        ParseCase{"NoKey",
                  "Printer=P; =x",
                  {},
                  "",
                  0,
                  {},
                  {"'=x' is not an item (items are Key=Value, separated by ';')"}},
        ParseCase{"Company",
                  "Company=ACME; Printer=P",
                  {},
                  "",
                  0,
                  {},
                  {"Company=ACME: the TE's documents carry no Company, so it can never match"}},
        ParseCase{"EmptyMatchValue",
                  "DocumentType=; Printer=P",
                  {},
                  "",
                  0,
                  {},
                  {"DocumentType=: each value to match is needed"}},
        ParseCase{"EmptyAlternative",
                  "DocumentType=POL||SCH; Printer=P",
                  {},
                  "",
                  0,
                  {},
                  {"DocumentType=POL||SCH: each value to match is needed"}},
        ParseCase{
            "PrinterTwice", "Printer=P; Printer=Q", {}, "", 0, {}, {"Printer is given twice"}},
        ParseCase{"CopiesTwice",
                  "Printer=P; Copies=1; copies=2",
                  {},
                  "",
                  0,
                  {},
                  {"Copies is given twice"}},
        ParseCase{"MatchTwice",
                  "DocumentType=A; documenttype=B; Printer=P",
                  {},
                  "",
                  0,
                  {},
                  {"DocumentType is given twice"}},
        ParseCase{"OptionTwice",
                  "Printer=P; sides=one-sided; Sides=two-sided-long-edge",
                  {},
                  "",
                  0,
                  {},
                  {"Sides is given twice"}},
        ParseCase{"ReservedOption",
                  "Printer=P; job-hold-until=no-hold",
                  {},
                  "",
                  0,
                  {},
                  {"job-hold-until=no-hold: the program sets job-hold-until itself"}},
        ParseCase{"BadOptionName",
                  "Printer=P; two sided=yes",
                  {},
                  "",
                  0,
                  {},
                  {"two sided=yes: an option's name is letters, digits, '-', '_' and '.'"}},
        ParseCase{
            "EmptyOption", "Printer=P; sides=", {}, "", 0, {}, {"sides=: the value is empty"}},
        ParseCase{"ControlCharacter",
                  "Printer=P; sides=a\x01",
                  {},
                  "",
                  0,
                  {},
                  {"sides=a\\x01: the value holds a control character"}},
        // Every problem of a route is told, not only the first.
        ParseCase{"SeveralProblems",
                  "Company=X; Copies=0; bad",
                  {},
                  "",
                  0,
                  {},
                  {"Company=X: the TE's documents carry no Company, so it can never match",
                   std::string("Copies=0") + kCopiesRange,
                   "'bad' is not an item (items are Key=Value, separated by ';')",
                   "Printer=QUEUE is required"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------
// The section, the match, writing back

class RoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = MainMod::Settings();
        MainMod::Settings().PrinterName = "Default_Queue";
        MainMod::Settings().PrintCopies = 4;
        ini_ = dir_.File("Lintor.ini");
    }
    void TearDown() override { MainMod::Settings() = saved_; }
    void Write(const std::string& text) { ASSERT_TRUE(SamplePdf::WriteFile(ini_, text)); }
    static DocumentEntry Document(std::vector<std::pair<Column, std::string>> fields) {
        DocumentEntry entry;
        for (const auto& [column, text] : fields)
            entry.text[column] = text;
        return entry;
    }

    MainMod::ProgramSettings saved_;
    TestFiles::TempDir dir_;
    std::string ini_;
};

const char* const kOffice = "[Settings]\r\n"
                            "PrinterName=Default_Queue\r\n"
                            "[Routes]\r\n"
                            "Route10=Printer=Catch_All\r\n"
                            "Route2=DocumentType=POL|SCH; Printer=Office_Duplex; "
                            "sides=two-sided-long-edge; Copies=2\r\n"
                            "Route9=DocumentType=CN; BusDomain=MOTOR|MARINE; Printer=Letterhead; "
                            "media-source=tray-2\r\n"
                            "Route1=QueuedBy=JSMITH; ClientId=C-1; Printer=Personal\r\n"
                            "Route3=ProductId=PX; Printer=Products; Copies=3\r\n"
                            "[Other]\r\n"
                            "Route4=Printer=Not_A_Route\r\n";

TEST_F(RoutesTest, RoutesAreTakenInTheOrderOfTheirNumbers) {
    Write(kOffice);
    const PrintRoutes::Routes routes = PrintRoutes::Read(ini_);
    EXPECT_TRUE(routes.problems.empty());
    std::vector<std::string> names;
    for (const PrintRoute& r : routes.routes)
        names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Route1", "Route2", "Route3", "Route9", "Route10"}));
}

TEST_F(RoutesTest, TheFirstRouteThatMatchesGivesPrinterCopiesAndOptions) {
    Write(kOffice);
    const std::vector<PrintRoute> routes = PrintRoutes::Read(ini_).routes;
    const PrintOptions::List duplex = {{"sides", "two-sided-long-edge"}};
    const PrintOptions::List tray = {{"media-source", "tray-2"}};
    struct Case {
        const char* what;
        DocumentEntry document;
        PrintTarget target;
    } cases[] = {
        {"DocumentType",
         Document({{Column::DocumentType, "POL"}}),
         {"Office_Duplex", 2, duplex, "Route2"}},
        {"SecondValue",
         Document({{Column::DocumentType, "SCH"}}),
         {"Office_Duplex", 2, duplex, "Route2"}},
        {"LetterCase",
         Document({{Column::DocumentType, "sch"}}),
         {"Office_Duplex", 2, duplex, "Route2"}},
        {"NotAPrefix",
         Document({{Column::DocumentType, "POLICY"}}),
         {"Catch_All", 4, {}, "Route10"}},
        {"BusDomainWithType",
         Document({{Column::DocumentType, "CN"}, {Column::BusinessDomain, "marine"}}),
         {"Letterhead", 4, tray, "Route9"}},
        {"EveryItemMustHold",
         Document({{Column::DocumentType, "CN"}, {Column::BusinessDomain, "AVIATION"}}),
         {"Catch_All", 4, {}, "Route10"}},
        {"QueuedByAndClient",
         Document({{Column::UserId, "jsmith"},
                   {Column::ClientId, "C-1"},
                   {Column::DocumentType, "POL"}}),
         {"Personal", 4, {}, "Route1"}},
        {"QueuedByAlone", Document({{Column::UserId, "JSMITH"}}), {"Catch_All", 4, {}, "Route10"}},
        {"ProductId", Document({{Column::ProductId, "px"}}), {"Products", 3, {}, "Route3"}},
        // Route2 before Route10, though "Route10" sorts first as text.
        {"NumberOrder",
         Document({{Column::DocumentType, "POL"}, {Column::ProductId, "PX"}}),
         {"Office_Duplex", 2, duplex, "Route2"}},
        {"OtherFieldsDoNotCount",
         Document({{Column::SupplierId, "POL"}, {Column::TransRef, "PX"}}),
         {"Catch_All", 4, {}, "Route10"}},
        {"Empty", DocumentEntry(), {"Catch_All", 4, {}, "Route10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PrintRoutes::Match(routes, c.document), c.target);
    }
}

TEST_F(RoutesTest, WithoutAMatchingRouteTheSettingsPrinterAndCopies) {
    Write("[Routes]\r\nRoute1=DocumentType=POL; Printer=Office_Duplex\r\n");
    const std::vector<PrintRoute> routes = PrintRoutes::Read(ini_).routes;
    const DocumentEntry cover = Document({{Column::DocumentType, "CN"}});
    EXPECT_EQ(PrintRoutes::Match(routes, cover), (PrintTarget{"Default_Queue", 4, {}, ""}));
    EXPECT_EQ(PrintRoutes::Match({}, cover), (PrintTarget{"Default_Queue", 4, {}, ""}));
    Write("[Settings]\r\nPrinterName=Default_Queue\r\n");
    EXPECT_TRUE(PrintRoutes::Read(ini_).routes.empty());
    EXPECT_TRUE(PrintRoutes::Read(dir_.File("missing.ini")).routes.empty());
}

// A route that cannot be used is left out, so nothing prints as it would not have printed;
// what is not a route is a warning.
TEST_F(RoutesTest, ReadLeavesOutRoutesWithErrorsAndTellsOfEveryProblem) {
    Write("[Routes]\r\n"
          "; Route1=commented out\r\n"
          "# Route2=commented out\r\n"
          "Route3=DocumentType=POL; Printer=P; Copies=0\r\n"
          "Rout4=Printer=P\r\n"
          "Route5=Printer=P5\r\n"
          "Route6=Printer=P; sides=" +
          std::string(260, 'x') +
          "\r\n"
          "Route99999999999=Printer=P\r\n"
          "RouteX=Printer=P\r\n"
          "Route=Printer=P\r\n");
    const PrintRoutes::Routes routes = PrintRoutes::Read(ini_);
    ASSERT_EQ(routes.routes.size(), 1u);
    EXPECT_EQ(routes.routes[0].name, "Route5");
    std::vector<std::string> messages;
    for (const RouteProblem& p : routes.problems)
        messages.push_back((p.severity == RouteProblem::Error ? "E " : "W ") + p.Message());
    EXPECT_EQ(
        messages,
        (std::vector<std::string>{
            "W Lintor.ini: [Routes]: Rout4 is not a route (Route1, Route2, ...): it is not used",
            "W Lintor.ini: [Routes]: Route99999999999 is not a route (Route1, Route2, ...): it is "
            "not used",
            "W Lintor.ini: [Routes]: RouteX is not a route (Route1, Route2, ...): it is not used",
            "W Lintor.ini: [Routes]: Route is not a route (Route1, Route2, ...): it is not used",
            std::string("E Lintor.ini: Route3: Copies=0") + kCopiesRange,
            "E Lintor.ini: Route6: a route is at most 253 characters long; the rest is cut off",
        }));
}

TEST_F(RoutesTest, WriteGivesRoute1ToNAndRemovesEveryOtherRoute) {
    Write("; the office's settings\r\n"
          "[Settings]\r\nPrinterName=Default_Queue\r\n"
          "[Routes]\r\n"
          "; Route1=a comment stays\r\n"
          "Route1=Printer=Old1\r\n"
          "route2=Printer=Old2\r\n"
          "Route01=Printer=Old01\r\n"
          "Route7=Printer=Old7\r\n"
          "Route12=Printer=Old12\r\n"
          "Note=kept\r\n"
          "[After]\r\nRoute3=kept too\r\n");
    PrintRoute duplex{"Route12",
                      {{"documenttype", Column::DocumentType, {"POL", "SCH"}}},
                      "Office_Duplex",
                      2,
                      {{"sides", "two-sided-long-edge"}, {"media", "A4"}}};
    PrintRoute letterhead{"",
                          {{"BusDomain", Column::BusinessDomain, {"MOTOR"}}},
                          "Letterhead",
                          0,
                          {{"media-source", "tray-2"}}};
    PrintRoute rest{"RouteX", {}, "Catch_All", 1, {}};
    EXPECT_TRUE(PrintRoutes::Write(ini_, {duplex, letterhead, rest}).empty());
    EXPECT_EQ(TestFiles::ReadAll(ini_),
              "; the office's settings\r\n"
              "[Settings]\r\nPrinterName=Default_Queue\r\n"
              "[Routes]\r\n"
              "; Route1=a comment stays\r\n"
              "Route1=DocumentType=POL|SCH; Printer=Office_Duplex; Copies=2; "
              "sides=two-sided-long-edge; media=iso_a4_210x297mm\r\n"
              "route2=BusDomain=MOTOR; Printer=Letterhead; media-source=tray-2\r\n"
              "Note=kept\r\n"
              "Route3=Printer=Catch_All; Copies=1\r\n"
              "[After]\r\nRoute3=kept too\r\n");
    const PrintRoutes::Routes back = PrintRoutes::Read(ini_);
    EXPECT_TRUE(back.problems.size() == 1 && back.problems[0].text.rfind("Note ", 0) == 0);
    ASSERT_EQ(back.routes.size(), 3u);
    EXPECT_EQ(back.routes[0].printer, "Office_Duplex");
    EXPECT_EQ(back.routes[2].copies, 1);

    // No routes: the section keeps only what is not a route.
    EXPECT_TRUE(PrintRoutes::Write(ini_, {}).empty());
    EXPECT_TRUE(PrintRoutes::Read(ini_).routes.empty());
    EXPECT_EQ(MInfIniFileIO::ReadIniFile(ini_, "Routes", "Note"), "kept");
}

TEST_F(RoutesTest, WriteRefusesRoutesThatWouldNotReadBackAndWritesNothing) {
    Write("[Routes]\r\nRoute1=Printer=Old\r\n");
    const std::string before = TestFiles::ReadAll(ini_);
    const PrintRoute good{"", {}, "P", 0, {}};
    struct Case {
        PrintRoute route;
        std::string problem;
    } cases[] = {
        {{"", {}, "", 0, {}}, "Printer=: a printer's name is needed"},
        {{"", {}, "P;Q", 0, {}},
         "'Printer=P;Q' would not read back as the route (a value holds "
         "';', '|' or blanks at its ends)"},
        {{"", {{"DocumentType", Column::DocumentType, {"A|B"}}}, "P", 0, {}},
         "'DocumentType=A|B; Printer=P' would not read back as the route (a value holds ';', "
         "'|' or blanks at its ends)"},
        {{"", {}, "P", 0, {{"x", "a;b"}}},
         "'Printer=P; x=a;b' would not read back as the route (a value holds ';', '|' or blanks "
         "at its ends)"},
        {{"", {}, "P", 0, {{"copies", "2"}}},
         "copies=2: the number of copies is given on its own (one job a copy)"},
        {{"", {}, "P", 1000, {}}, std::string("Copies=1000") + kCopiesRange},
        {{"", {{"Company", Column::SupplierId, {"ACME"}}}, "P", 0, {}},
         "Company=ACME: the TE's documents carry no Company, so it can never match"},
        {{"", {}, " P", 0, {}},
         "'Printer= P' would not read back as the route (a value holds "
         "';', '|' or blanks at its ends)"},
        {{"", {}, "P", 0, {{"x", std::string(250, 'y')}}},
         "a route is at most 253 characters long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        const std::vector<RouteProblem> problems = PrintRoutes::Write(ini_, {good, c.route});
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].route, "Route2");
        EXPECT_EQ(problems[0].text, c.problem);
        EXPECT_EQ(TestFiles::ReadAll(ini_), before);
    }
}

// ------------------------------------------------------------------------------------------
// Against the private CUPS server

TEST_F(RoutesTest, CheckAsksThePrintSystemAboutEachRoutesPrinterAndOptions) {
    const char* raw = std::getenv("LINTOR_TEST_PRINTER");
    if (!std::getenv("CUPS_SERVER") || !raw)
        FAIL() << "The private CUPS server is not running: run the tests through "
                  "tests/services/run (scripts/test does).";
    OptionsQueue::Queue queue("lintor-routes", raw);
    ASSERT_TRUE(queue.Made()) << queue.Error();
    const std::string q = queue.Name();
    Write("[Routes]\r\n"
          "Route1=DocumentType=POL; Printer=" +
          q +
          "; sides=two-sided-long-edge; media=A4; "
          "media-source=tray-2; print-color-mode=monochrome; page-ranges=1-2\r\n"
          "Route2=Printer=" +
          q +
          "; sides=two-sided-sideways; media=Legal\r\n"
          "Route3=Printer=" +
          std::string(raw) +
          "; sides=two-sided-long-edge\r\n"
          "Route4=Printer=" +
          q +
          "; Duplex=DuplexNoTumble\r\n"
          "Route5=Printer=Office_Laser; sides=one-sided\r\n"
          "Route6=Printer=" +
          q + "\r\n");
    const PrintRoutes::Routes routes = PrintRoutes::Read(ini_);
    ASSERT_TRUE(routes.problems.empty());
    std::vector<std::string> messages;
    for (const RouteProblem& p : PrintRoutes::Check(routes.routes))
        messages.push_back((p.severity == RouteProblem::Error ? "E " : "W ") + p.Message());
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "E Lintor.ini: Route2: sides=two-sided-sideways: the printer " + q +
                      " does not support it (supported: one-sided, two-sided-long-edge, "
                      "two-sided-short-edge)",
                  "E Lintor.ini: Route2: media=na_legal_8.5x14in: the printer " + q +
                      " does not support it (supported: iso_a4_210x297mm, na_letter_8.5x11in)",
                  "W Lintor.ini: Route3: sides=two-sided-long-edge: the print system does not say "
                  "whether the printer " +
                      std::string(raw) + " supports it; it is sent as it is",
                  "W Lintor.ini: Route4: Duplex=DuplexNoTumble: the print system does not say "
                  "whether the printer " +
                      q + " supports it; it is sent as it is",
                  "E Lintor.ini: Route5: Printer=Office_Laser: Unknown printer 'Office_Laser'.",
              }));
}

} // namespace
