// The Options dialog's routes table without a display: loading the section with its broken
// routes, the cells shown, adding, removing, moving and editing rows, the checks that name the
// route as it would be saved, and saving back as Route1..RouteN (against the private CUPS server
// where printers are asked).
#include "common/MInfIniFileIO.h"
#include "lintor/core/RoutesTable.h"
#include "tests/tools/OptionsQueue.h"
#include "tests/tools/SamplePdf.h"
#include "tests/tools/TestFiles.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class RoutesTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        printer_ = Env("LINTOR_TEST_PRINTER");
        printer2_ = Env("LINTOR_TEST_PRINTER2");
        if (Env("CUPS_SERVER").empty() || printer_.empty() || printer2_.empty())
            FAIL() << "The private CUPS server is not running: run the tests through "
                      "tests/services/run (scripts/test does).";
        ini_ = dir_.File("Lintor.ini");
    }
    void Write(const std::string& text) { ASSERT_TRUE(SamplePdf::WriteFile(ini_, text)); }
    std::string Ini() const { return TestFiles::ReadAll(ini_); }
    static std::vector<std::string> Texts(const RoutesTable& table) {
        std::vector<std::string> texts;
        for (size_t row = 0; row < table.Count(); ++row)
            texts.push_back(table.Text(row));
        return texts;
    }
    static std::vector<std::string> Messages(const RoutesTable::Verdict& verdict) {
        std::vector<std::string> messages;
        for (const RouteProblem& p : verdict.problems)
            messages.push_back(p.Message());
        return messages;
    }

    TestFiles::TempDir dir_;
    std::string ini_, printer_, printer2_;
};

// The file's routes in the order of their numbers, the broken ones too, each row's cells.
TEST_F(RoutesTableTest, LoadsEveryRouteInItsOrderWithItsCellsOrItsProblem) {
    const std::string cut(260, 'x');
    Write("[Settings]\r\nPrinterName=Default\r\n[Routes]\r\n"
          "Route10=Printer=Catch_All\r\n"
          "Route2=DocumentType=POL|SCH; BusDomain=MARINE; Printer=Office_Duplex; "
          "sides=two-sided-long-edge; media=A4; Copies=2\r\n"
          "Colour=red\r\n"
          "Route3=DocumentType=CN; Copies=0; Printer=Letterhead\r\n"
          "Route4=Printer=Long; page-ranges=" +
          cut + "\r\n");
    RoutesTable table;
    table.Load(ini_);
    EXPECT_FALSE(table.Changed());
    ASSERT_EQ(table.Count(), 4u);
    EXPECT_EQ(table.Text(0), "DocumentType=POL|SCH; BusDomain=MARINE; Printer=Office_Duplex; "
                             "sides=two-sided-long-edge; media=A4; Copies=2");
    const struct {
        std::string order, match, printer, copies, options, problem;
    } expected[] = {
        {"1", "DocumentType=POL|SCH; BusDomain=MARINE", "Office_Duplex", "2",
         "sides=two-sided-long-edge media=iso_a4_210x297mm", ""},
        {"2", "", "", "", "", "Copies=0: the number of copies is a whole number from 1 to 999"},
        {"3", "", "", "", "", "a route is at most 253 characters long; the rest was cut off"},
        {"4", "", "Catch_All", "", "", ""},
    };
    for (size_t row = 0; row < table.Count(); ++row) {
        SCOPED_TRACE(row);
        const RoutesTable::Cells cells = table.CellsOf(row);
        EXPECT_EQ(cells.order, expected[row].order);
        EXPECT_EQ(cells.match, expected[row].match);
        EXPECT_EQ(cells.printer, expected[row].printer);
        EXPECT_EQ(cells.copies, expected[row].copies);
        EXPECT_EQ(cells.options, expected[row].options);
        EXPECT_EQ(cells.problem, expected[row].problem);
    }
    // The file's keys find their rows wherever they move.
    EXPECT_EQ(table.RowOf("route10"), std::optional<size_t>(3));
    EXPECT_TRUE(table.MoveUp(3));
    EXPECT_EQ(table.RowOf("Route10"), std::optional<size_t>(2));
    EXPECT_EQ(table.RowOf("Route4"), std::optional<size_t>(3));
    EXPECT_EQ(table.RowOf("Colour"), std::nullopt);
    table.Remove(0);
    EXPECT_EQ(table.RowOf("Route2"), std::nullopt);
}

TEST_F(RoutesTableTest, AddRemoveMoveAndEditChangeTheRowsInOrder) {
    Write("[Routes]\r\nRoute1=Printer=A\r\nRoute2=Printer=B\r\n");
    RoutesTable table;
    table.Load(ini_);
    EXPECT_EQ(table.Add("Printer=C"), 2u);
    EXPECT_TRUE(table.Changed());
    EXPECT_EQ(Texts(table), (std::vector<std::string>{"Printer=A", "Printer=B", "Printer=C"}));
    EXPECT_FALSE(table.MoveUp(0)) << "the top row stays";
    EXPECT_FALSE(table.MoveDown(2)) << "the last row stays";
    EXPECT_FALSE(table.MoveDown(7));
    EXPECT_TRUE(table.MoveUp(2));
    EXPECT_EQ(Texts(table), (std::vector<std::string>{"Printer=A", "Printer=C", "Printer=B"}));
    EXPECT_TRUE(table.MoveDown(0));
    EXPECT_EQ(Texts(table), (std::vector<std::string>{"Printer=C", "Printer=A", "Printer=B"}));
    table.Remove(1);
    EXPECT_EQ(Texts(table), (std::vector<std::string>{"Printer=C", "Printer=B"}));
    table.SetText(1, "DocumentType=CN; Printer=B");
    EXPECT_EQ(Texts(table), (std::vector<std::string>{"Printer=C", "DocumentType=CN; Printer=B"}));
    EXPECT_EQ(table.CellsOf(1).order, "2");
    EXPECT_EQ(table.CellsOf(1).match, "DocumentType=CN");

    // Loading again forgets the changes; an edit to the same text is none.
    table.Load(ini_);
    EXPECT_FALSE(table.Changed());
    table.SetText(0, "Printer=A");
    EXPECT_FALSE(table.Changed());
}

// Each check names the route by the key it would be saved under (its row), the first failing
// row only; the print system is asked only when told to.
TEST_F(RoutesTableTest, CheckNamesTheFirstRouteThatCannotBeSavedAsItWouldBeSaved) {
    Write("[Routes]\r\nRoute7=Printer=" + printer_ + "; page-ranges=" + std::string(260, '1') +
          "\r\n");
    const struct {
        const char* name;
        std::vector<std::string> rows;
        bool ask_printers;
        size_t row;
        std::vector<std::string> messages; // empty: the rows check
    } cases[] = {
        {"Sound",
         {"Printer=" + printer_, "DocumentType=CN; Printer=" + printer2_ + "; Copies=2"},
         true,
         0,
         {}},
        {"Malformed",
         {"Printer=" + printer_, "Printer=" + printer_ + "; Copies=1000; sides"},
         false,
         1,
         {"Lintor.ini: Route2: Copies=1000: the number of copies is a whole number from 1 to 999",
          "Lintor.ini: Route2: 'sides' is not an item (items are Key=Value, separated by ';')"}},
        {"NoPrinter",
         {"DocumentType=POL"},
         false,
         0,
         {"Lintor.ini: Route1: Printer=QUEUE is required"}},
        {"Reserved",
         {"Printer=A", "Printer=B", "Printer=C; job-name=x"},
         false,
         2,
         {"Lintor.ini: Route3: job-name=x: the program sets job-name itself"}},
        {"UnknownPrinterNotAsked", {"Printer=Office_Laser"}, false, 0, {}},
        {"UnknownPrinterAsked",
         {"Printer=" + printer_, "Printer=Office_Laser"},
         true,
         1,
         {"Lintor.ini: Route2: Printer=Office_Laser: Unknown printer 'Office_Laser'."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoutesTable table;
        for (const std::string& row : c.rows)
            table.Add(row);
        const RoutesTable::Verdict verdict = table.Check(c.ask_printers);
        EXPECT_EQ(Messages(verdict), c.messages);
        if (c.messages.empty()) {
            ASSERT_EQ(verdict.routes.size(), c.rows.size());
            EXPECT_EQ(verdict.routes.back().name, "Route" + std::to_string(c.rows.size()));
        } else {
            EXPECT_EQ(verdict.row, c.row);
            EXPECT_TRUE(verdict.routes.empty());
        }
    }

    // A route cut short in the file is refused until its text is mended.
    RoutesTable table;
    table.Load(ini_);
    const RoutesTable::Verdict cut = table.Check(false);
    EXPECT_EQ(Messages(cut), std::vector<std::string>{
                                 "Lintor.ini: Route1: a route is at most 253 characters long; the "
                                 "rest was cut off: mend it"});
    table.SetText(0, "Printer=" + printer_ + "; page-ranges=1-2");
    EXPECT_TRUE(table.Check(true).problems.empty());
}

// Saving writes the rows as Route1..RouteN in the table's order, removes every other route key
// and keeps the rest of the file; a row that does not check writes nothing at all.
TEST_F(RoutesTableTest, SaveRenumbersInTheTablesOrderOrWritesNothing) {
    const std::string before =
        "[Settings]\r\nPrinterName=" + printer_ +
        "\r\n[Routes]\r\n; the office's routes\r\nRoute5=Printer=" + printer_ +
        "\r\nRoute12=DocumentType=CN; Printer=" + printer2_ +
        "\r\nColour=red\r\nRoute20=Printer=" + printer2_ + "\r\n";
    Write(before);
    RoutesTable table;
    table.Load(ini_);
    ASSERT_EQ(table.Count(), 3u);
    table.MoveUp(1);
    table.Remove(2);
    table.Add("ClientId=C-1; Printer=" + printer2_ + "; Copies=3");
    table.Add("Printer=Office_Laser");
    const RoutesTable::Verdict refused = table.Save(ini_);
    EXPECT_EQ(Messages(refused),
              std::vector<std::string>{
                  "Lintor.ini: Route4: Printer=Office_Laser: Unknown printer 'Office_Laser'."});
    EXPECT_EQ(Ini(), before) << "nothing written";
    EXPECT_TRUE(table.Changed());

    table.Remove(3);
    const RoutesTable::Verdict saved = table.Save(ini_);
    EXPECT_TRUE(saved.problems.empty()) << Messages(saved).front();
    EXPECT_FALSE(table.Changed());
    EXPECT_EQ(Ini(), "[Settings]\r\nPrinterName=" + printer_ +
                         "\r\n[Routes]\r\n; the office's routes\r\nColour=red\r\n"
                         "Route1=DocumentType=CN; Printer=" +
                         printer2_ + "\r\nRoute2=Printer=" + printer_ +
                         "\r\nRoute3=ClientId=C-1; Printer=" + printer2_ + "; Copies=3\r\n");
    ASSERT_EQ(saved.routes.size(), 3u);
    EXPECT_EQ(saved.routes[2].name, "Route3");
    EXPECT_EQ(saved.routes[2].copies, 3);
    // What was saved reads back as the same routes.
    EXPECT_EQ(PrintRoutes::Read(ini_).routes, saved.routes);

    // Every row removed: the section keeps only what is no route.
    table.Load(ini_);
    while (table.Count() > 0)
        table.Remove(0);
    EXPECT_TRUE(table.Save(ini_).problems.empty());
    EXPECT_EQ(MInfIniFileIO::ReadIniKeys(ini_, "Routes"), std::vector<std::string>{"Colour"});
}

} // namespace
