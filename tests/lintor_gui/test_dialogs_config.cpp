// Window tests of the Options dialog: loading, the entry and leaving rules, Enter, the Done checks,
// writing exactly the changed keys to Lintor.ini, opening on the settings' problems, and fitting
// a small screen.
#include "lintor/core/Settings.h"
#include "lintor/gui/frmConfig.h"
#include "platform/Printers.h"
#include "tests/lintor_gui/GuiTestSupport.h"
#include "tests/lintor_gui/ScreenCheck.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

using gui_test::GuiTest;
using MInfDisplay::Icon;

namespace {

// Drives the Options dialog (frmConfig) as a user would and checks what it shows, which message
// boxes it raises (counted in boxes_), and the exact text it leaves in the settings file.
// ConfigTest seeds the shared in-memory settings and a small settings file before each test. Its
// helpers show the dialog active, type into a numbered box after switching to that box's tab, and
// tab out so the leave checks run. RoutesTabTest adds two routes to the file, plus helpers that
// read table rows and edit the selected route. Each test builds a fresh dialog and compares the
// file against ini_before_, the baseline every "nothing saved" check relies on.
class ConfigTest : public GuiTest {
protected:
    void SetUp() override {
        // The base fixture's SetUp runs first, so the values set below overwrite whatever settings
        // it left.
        GuiTest::SetUp();
        auto& s = MainMod::Settings();
        s.Host = "http://te.example/te/servlet/VNServlet";
        s.Proxy = "proxy:3128";
        s.TimeOut = 30;
        s.PollPeriod = 5;
        // Two o'clock here is why box 4 loads as "02:00:00" in the first test.
        s.CleanUpTime = DateTime::FromTime(2, 0, 0);
        s.StationName = "desk-1";
        // CRLF endings matter: the tests compare the file byte for byte and expect changed keys
        // appended after these two lines, or rewritten in place when already present, as Proxy is.
        ini_before_ = "[Settings]\r\nLoginId=office1\r\nProxy=proxy:3128\r\n";
        // The file and the in-memory settings agree on Proxy, so a Done without changes has
        // nothing to write.
        SamplePdf::WriteFile(s.IniFileName, ini_before_);
    }
    // Reads the file afresh on each call, so a check sees what Done actually wrote rather than the
    // in-memory settings.
    std::string Ini() const { return TestFiles::ReadAll(MainMod::Settings().IniFileName); }

    // Shows the dialog, active, as the user meets it.
    void Open(frmConfig& config) {
        config.show();
        // Key clicks and focus checks need the window to be active; a merely shown window may not
        // receive them.
        QApplication::setActiveWindow(&config);
        // Being an ASSERT in a void helper, a failure here returns from Open only; the calling
        // test records it and goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&config));
    }
    // Types into a box as the user does: focus, select all, type, leave with Tab.
    void Type(frmConfig& config, int index, const QString& text) {
        QLineEdit* box = config.Text1(index);
        // Takes each box to sit directly inside a widget that is the tab page, and shows that page
        // first so the box can take the focus.
        config.SSTab1()->setCurrentWidget(box->parentWidget()->parentWidget());
        // TabFocusReason makes the focus arrive as it does when the user tabs in.
        box->setFocus(Qt::TabFocusReason);
        // Selecting all makes typed text replace the old value; typing "" leaves the old text
        // selected, not deleted, so tests follow Type(..., "") with a Backspace to clear the box.
        box->selectAll();
        // Sends each character as its own key event, so the box's input filter judges every key as
        // it would the user's, unlike setText.
        QTest::keyClicks(box, text);
    }
    void Leave(frmConfig& config, int index) {
        // Tab moves the focus away, and that is what fires the box's leave check.
        QTest::keyClick(config.Text1(index), Qt::Key_Tab);
        // The two passes let the focus change, and whatever it queues in turn (a message box, a
        // refocus), run before the caller checks.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // The exact file text SetUp wrote: tests expect it unchanged when nothing is saved, or with
    // the expected keys appended.
    std::string ini_before_;
};

TEST_F(ConfigTest, LoadsTheSettingsWithTheNetworkTabAndAMaskedPassword) {
    frmConfig config;
    EXPECT_EQ(config.windowTitle(), "Options");
    EXPECT_EQ(config.SSTab1()->currentIndex(), 0);
    EXPECT_EQ(config.SSTab1()->tabText(0), "Network");
    EXPECT_EQ(config.SSTab1()->tabText(1), "Processing");
    EXPECT_EQ(config.Text1(6)->text(), "http://te.example/te/servlet/VNServlet");
    EXPECT_EQ(config.Text1(7)->text(), "proxy:3128");
    EXPECT_EQ(config.Text1(8)->text(), "30");
    EXPECT_EQ(config.Text1(9)->text(), "office1");
    EXPECT_EQ(config.Text1(10)->text(), "secret");
    EXPECT_EQ(config.Text1(10)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(config.Text1(11)->text(), "clerk");
    EXPECT_EQ(config.Text1(2)->text(), "5");
    EXPECT_EQ(config.Text1(3)->text(), "60");
    EXPECT_EQ(config.Text1(4)->text(), "02:00:00");
    EXPECT_EQ(config.Text1(5)->text(), "30");
    EXPECT_EQ(config.Text1(1)->text(), "1");
    EXPECT_EQ(config.Text1(12)->text(), "3") << "print attempts: the default";
    EXPECT_EQ(config.Text1(13)->text(), "") << "no shared journal";
    EXPECT_EQ(config.Text1(14)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(config.Text1(15)->text(), "desk-1");
    // Text1 answers null past the last box, so 15 is the highest index.
    EXPECT_EQ(config.Text1(16), nullptr);
    EXPECT_FALSE(config.Check1(0)->isChecked());
    EXPECT_EQ(config.Check1(1)->text(), "Deb&ug Mode?");
    EXPECT_EQ(config.cmdCancel()->text(), "Cancel");
    EXPECT_EQ(config.cmdDone()->text(), "&Done");
    // With no close button on the title bar, only Done, Cancel or Escape end the dialog.
    EXPECT_FALSE(config.windowFlags() & Qt::WindowCloseButtonHint) << "no close box";
    EXPECT_GE(config.width(), 389);
    EXPECT_GE(config.height(), 308);
    // The printer list depends on the machine, so the combo is checked only when the environment
    // names the expected printer.
    const char* printer = std::getenv("LINTOR_TEST_PRINTER");
    if (printer != nullptr) {
        EXPECT_EQ(config.cboPrinter()->currentText(), printer);
    }
}

// Also with a Polling Period missing from the file, which reads as 0 and is shown so.
TEST_F(ConfigTest, DoneWithoutChangesWritesNothingAndShowsNothing) {
    // Two passes, each with a fresh dialog: 5 is the seeded value; 0 is the value the dialog shows
    // for a missing key.
    for (const int32_t poll_period : {5, 0}) {
        SCOPED_TRACE(poll_period);
        MainMod::Settings().PollPeriod = poll_period;
        MainMod::Settings().PrinterName = "not-installed"; // the default printer is selected
        frmConfig config;
        Open(config);
        if (std::getenv("LINTOR_TEST_PRINTER") != nullptr) {
            std::string device, driver, port;
            Printers::GetDefaultPrinter(device, driver, port);
            // On load the combo falls back to the system default printer because the configured
            // name matches none.
            EXPECT_EQ(config.cboPrinter()->currentText().toStdString(), device);
        }
        EXPECT_EQ(config.Text1(2)->text().toInt(), poll_period);
        config.cmdDone()->click();
        EXPECT_EQ(config.result(), QDialog::Accepted);
        EXPECT_FALSE(config.isVisible());
        // Nothing changed, so the file is not touched at all: not even rewritten with the same
        // keys.
        EXPECT_EQ(Ini(), ini_before_);
        EXPECT_EQ(boxes_.Count(), 0u);
        // Selecting the default printer on load is not counted as a change, so the unknown name
        // survives Done.
        EXPECT_EQ(MainMod::Settings().PrinterName, "not-installed");
        EXPECT_EQ(MainMod::Settings().PollPeriod, poll_period);
    }
}

TEST_F(ConfigTest, DoneWritesExactlyTheChangedKeysInTheirOrder) {
    frmConfig config;
    Open(config);
    Type(config, 10, "n3w");
    Type(config, 7, "other:8080");
    // "2:30" is written as "02:30:00": the hour is padded and seconds are added.
    Type(config, 4, "2:30");
    // Only the Cleanup Time box is left with Tab here; the boxes typed before lost the focus when
    // the next Type focused another box.
    Leave(config, 4);
    config.Check1(1)->click();
    config.cmdDone()->click();
    // The keys come out in the dialog's own order, not the order typed. Proxy keeps its line and
    // takes the new value; Debug, CleanUpTime and LoginPwd are appended after it, though the
    // password was typed first.
    EXPECT_EQ(Ini(), "[Settings]\r\nLoginId=office1\r\nProxy=other:8080\r\nDebug=True\r\n"
                     "CleanUpTime=02:30:00\r\nLoginPwd=n3w\r\n");
    ASSERT_EQ(boxes_.Count(), 1u);
    // One box for the whole save, because some changed keys only apply after a restart.
    EXPECT_EQ(boxes_.Last().text, "Changes will not take effect until you re-start.");
    EXPECT_EQ(boxes_.Last().icon, Icon::Information);
    // Proxy stays at its old value in memory, while the password and Debug (below) take effect at
    // once.
    EXPECT_EQ(MainMod::Settings().Proxy, "proxy:3128") << "until the next start";
    EXPECT_EQ(MainMod::Settings().LoginPwd, "n3w");
    EXPECT_TRUE(MainMod::Settings().Debug);
    EXPECT_EQ(config.result(), QDialog::Accepted);
}

// The shared journal's fields are written as typed and taken at the next start.
TEST_F(ConfigTest, TheSharedJournalsFieldsAreSavedForTheNextStart) {
    frmConfig config;
    Open(config);
    Type(config, 13, "postgresql://db.office/journal");
    Type(config, 14, "j0urnal");
    Type(config, 15, "desk-2");
    config.cmdDone()->click();
    // The three journal keys are appended after the two existing lines, in the order URL,
    // password, station.
    EXPECT_EQ(Ini(), ini_before_ +
                         "JournalUrl=postgresql://db.office/journal\r\nJournalPassword=j0urnal\r\n"
                         "StationName=desk-2\r\n");
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text, "Changes will not take effect until you re-start.");
    // The in-memory URL stays empty, so the journal in use is not swapped while running.
    EXPECT_EQ(MainMod::Settings().JournalUrl, "") << "the journal open now stays";
    EXPECT_EQ(config.result(), QDialog::Accepted);
}

TEST_F(ConfigTest, CancelAndEscapeDiscardEverything) {
    frmConfig config;
    Open(config);
    Type(config, 9, "someone");
    // Escape goes to the dialog itself and rejects it, just as Cancel does.
    QTest::keyClick(&config, Qt::Key_Escape);
    EXPECT_FALSE(config.isVisible());
    EXPECT_EQ(config.result(), QDialog::Rejected);
    EXPECT_EQ(Ini(), ini_before_);
    // "someone" was typed but is dropped: neither the file nor the settings change on rejection.
    EXPECT_EQ(MainMod::Settings().LoginId, "office1");
}

TEST_F(ConfigTest, NumberFieldsTakeDigitsOnlyAndCheckOnLeaving) {
    frmConfig config;
    Open(config);
    // The letters are dropped and the last digit is refused because the box takes at most three:
    // "4x5y6z7" leaves "456".
    Type(config, 8, "4x5y6z7");
    EXPECT_EQ(config.Text1(8)->text(), "456") << "digits only, at most three";
    config.Text1(8)->selectAll();
    // A paste is judged as a whole: one letter refuses all of "12a", so the earlier "456" stays.
    config.Text1(8)->insert("12a"); // a paste with a letter is refused whole
    EXPECT_EQ(config.Text1(8)->text(), "456");
    Type(config, 4, "1a2:3b0");
    // In the Cleanup Time box the letters go but the colon stays, so "1a2:3b0" leaves "12:30".
    EXPECT_EQ(config.Text1(4)->text(), "12:30");

    // Cleared Polling Period becomes 1 on leaving.
    Type(config, 2, "");
    // Type left the old value selected; Backspace deletes it, so the box is truly empty on
    // leaving.
    QTest::keyClick(config.Text1(2), Qt::Key_Backspace);
    Leave(config, 2);
    // An empty Polling Period is silently set to 1, the minimum, with no box.
    EXPECT_EQ(config.Text1(2)->text(), "1");
    EXPECT_EQ(boxes_.Count(), 0u);

    // 0 is refused and the focus comes back.
    Type(config, 2, "0");
    Leave(config, 2);
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text, "Minimum value is 1.");
    EXPECT_EQ(boxes_.Last().icon, Icon::Information);
    EXPECT_EQ(QApplication::focusWidget(), config.Text1(2));

    // Done refuses it too, so it is never saved.
    config.cmdDone()->click();
    // The dialog stays open and the file is untouched while the field holds 0.
    EXPECT_TRUE(config.isVisible());
    EXPECT_EQ(Ini(), ini_before_);

    // An empty Cleanup Time becomes 0:00.
    Type(config, 4, "");
    QTest::keyClick(config.Text1(4), Qt::Key_Backspace);
    Leave(config, 4);
    // An empty Cleanup Time becomes midnight in the short "0:00" form, not the "02:00:00" form it
    // loaded in.
    EXPECT_EQ(config.Text1(4)->text(), "0:00");
}

TEST_F(ConfigTest, EnterMovesToTheNextControl) {
    frmConfig config;
    Open(config);
    config.Text1(6)->setFocus();
    // Both Return and the keypad's Enter move the focus one field on. The dialog stays open, so
    // Enter does not press Done.
    QTest::keyClick(config.Text1(6), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), config.Text1(7));
    QTest::keyClick(config.Text1(7), Qt::Key_Enter);
    EXPECT_EQ(QApplication::focusWidget(), config.Text1(8));
    EXPECT_TRUE(config.isVisible());
}

TEST_F(ConfigTest, DoneChecksInOrderAndFocusesTheField) {
    frmConfig config;
    Open(config);
    Type(config, 9, "");
    QTest::keyClick(config.Text1(9), Qt::Key_Backspace);
    // A trailing slash makes the URL invalid, but Login ID is checked first, so its message comes
    // first.
    Type(config, 6, "http://te.example/te/servlet/VNServlet/");
    config.cmdDone()->click();
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text, "Login ID is required.");
    EXPECT_EQ(boxes_.Last().icon, Icon::Warning);
    // Each failed check names one field and puts the focus in it; only the first failure is
    // reported per Done.
    EXPECT_EQ(QApplication::focusWidget(), config.Text1(9));

    Type(config, 9, "office2");
    config.cmdDone()->click();
    // With Login ID mended, the next check in order is the server URL.
    EXPECT_EQ(boxes_.Last().text, "Invalid Varnel Transaction Engine URL. The URL must end in "
                                  "/te/servlet/VNServlet, e.g. "
                                  "https://te.example.com/te/servlet/VNServlet.");
    EXPECT_EQ(QApplication::focusWidget(), config.Text1(6));
    EXPECT_TRUE(config.isVisible());
    EXPECT_EQ(Ini(), ini_before_) << "nothing saved";

    Type(config, 6, "http://te.example/te/servlet/VNServlet");
    // The journal URL is also taken in key=value form; the unknown option "colour" is named in the
    // message.
    Type(config, 13, "host=db.office colour=blue");
    config.cmdDone()->click();
    EXPECT_EQ(boxes_.Last().text,
              "Invalid Shared Journal URL: invalid connection option \"colour\"");
    EXPECT_EQ(QApplication::focusWidget(), config.Text1(13));
    EXPECT_EQ(Ini(), ini_before_) << "nothing saved";
    Type(config, 13, "");
    // Clears the journal URL so the next Done can get past that check.
    QTest::keyClick(config.Text1(13), Qt::Key_Backspace);

    // A Cleanup Time that is no time of day fails while saving: the fields before it stay saved.
    Type(config, 6, "http://te.example/te/servlet/VNServlet");
    Type(config, 2, "7");
    // "99:99" passes the character filter and the leave check, but is no time of day, so it fails
    // only when Done saves.
    Type(config, 4, "99:99");
    Leave(config, 4);
    config.cmdDone()->click();
    EXPECT_EQ(boxes_.Last().icon, Icon::Error);
    EXPECT_TRUE(config.isVisible());
    // The Polling Period, saved before Cleanup Time, is already in the file: this save is not
    // all-or-nothing, unlike the checks above.
    EXPECT_EQ(Ini(), ini_before_ + "PollPeriod=7\r\n");
}

// The settings' problems at start: one box with every line, then the dialog on the field of
// the first error it holds; a problem it holds no field for (an unknown key, the PDF host) does
// not move it.
TEST_F(ConfigTest, ProblemsAreShownInOneBoxAndTheDialogOpensOnTheFirstErrorsField) {
    using SettingsCheck::Problem;
    using SettingsCheck::Severity;
    // Builds a Problem from its three fields; the rest of the struct keeps its defaults.
    const auto problem = [](Severity severity, const char* key, const char* line) {
        Problem p;
        p.severity = severity;
        p.key = key;
        p.line = line;
        return p;
    };
    // A warning whose key has no field: it is listed in the box but never chooses a tab.
    const Problem unknown =
        problem(Severity::Warning, "PrinterNmae", "F: PrinterNmae: unknown key");
    // An error with no field in the dialog: it is skipped when the field to open on is chosen.
    const Problem host = problem(Severity::Error, "AcrobatExe", "F: AcrobatExe=/x: cannot be run");
    // Each case gives the problems, the tab expected on opening, and the widget expected to hold
    // the focus.
    const struct {
        const char* name;
        std::vector<Problem> problems;
        int tab;
        std::function<QWidget*(frmConfig&)> focus; // nullptr: no field chosen
    } cases[] = {
        {"NoDefaultPrinter",
         {problem(Severity::Error, "PrinterName", "F: PrinterName: no printer named"), unknown},
         1,
         [](frmConfig& c) { return c.cboPrinter(); }},
        {"PollPeriod",
         {host, problem(Severity::Error, "PollPeriod", "F: PollPeriod=5m: not a whole number"),
          unknown},
         1,
         [](frmConfig& c) { return c.Text1(2); }},
        {"Host",
         {problem(Severity::Error, "Host", "F: Host: missing")},
         0,
         [](frmConfig& c) { return c.Text1(6); }},
        {"AutoStartInAnyCase",
         {problem(Severity::Error, "autostart", "F: autostart=maybe: x")},
         1,
         [](frmConfig& c) { return c.Check1(0); }},
        {"NoFieldForIt", {host, unknown}, 0, nullptr},
        {"PollHours",
         {unknown, problem(Severity::Error, "PollHours", "F: PollHours: \"8-12\": not a range")},
         1,
         [](frmConfig& c) { return c.txtPollHours(); }},
        {"AlertHeader",
         {problem(Severity::Error, "AlertHeader", "F: AlertHeader: not a header")},
         0,
         [](frmConfig& c) { return c.txtAlertHeader(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes from the previous case are cleared so Count sees this case's box alone.
        boxes_.Clear();
        frmConfig config;
        // The problems are given before the dialog is shown: the box comes at once, and the tab
        // and focus take effect on Open.
        config.ShowProblems(c.problems);
        ASSERT_EQ(boxes_.Count(), 1u);
        // A fixed heading, a blank line, then every problem line from SettingsCheck::Lines,
        // warnings and errors alike.
        EXPECT_EQ(boxes_.Last().text,
                  "The settings have problems; Options opens to mend those it holds.\n\n" +
                      SettingsCheck::Lines(c.problems));
        EXPECT_EQ(boxes_.Last().icon, Icon::Warning);
        Open(config);
        EXPECT_EQ(config.SSTab1()->currentIndex(), c.tab);
        if (c.focus) {
            EXPECT_EQ(QApplication::focusWidget(), c.focus(config));
        }
    }
    // No problem: no box.
    boxes_.Clear();
    {
        frmConfig config;
        // An empty list raises no box at all.
        config.ShowProblems({});
        EXPECT_EQ(boxes_.Count(), 0u);
    }
    // Done mends the file with what the field shows, even untouched.
    frmConfig config;
    config.ShowProblems(
        {problem(Severity::Error, "PollPeriod", "F: PollPeriod=5m: not a whole number")});
    Open(config);
    // The field is untouched, yet Done writes PollPeriod=5 from the in-memory value, because the
    // key was flagged as a problem.
    config.cmdDone()->click();
    EXPECT_FALSE(config.isVisible());
    EXPECT_EQ(Ini(), ini_before_ + "PollPeriod=5\r\n");
}

// ------------------------------------------------------------------------------------------
// The Routes tab, the working hours and the alerts.

class RoutesTabTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        printer_ = Env("LINTOR_TEST_PRINTER");
        printer2_ = Env("LINTOR_TEST_PRINTER2");
        if (printer_.empty() || printer2_.empty())
            GTEST_FAIL() << "needs the private CUPS server of tests/services";
        // Route1 names only a printer; Route2 adds a document-type match and two copies. Both
        // queues come from the environment, so the expected texts are built from them.
        ini_before_ = "[Settings]\r\nLoginId=office1\r\nProxy=proxy:3128\r\n[Routes]\r\n"
                      "Route1=Printer=" +
                      printer_ + "\r\nRoute2=DocumentType=CN|POL; Printer=" + printer2_ +
                      "; Copies=2\r\n";
        SamplePdf::WriteFile(MainMod::Settings().IniFileName, ini_before_);
    }
    static std::string Env(const char* name) {
        const char* v = std::getenv(name);
        // An unset variable reads as empty, so one empty() test covers both unset and empty.
        return v ? v : "";
    }
    // Reads every column of one table row as plain strings, so a whole row can be compared in a
    // single check.
    static std::vector<std::string> Row(frmConfig& config, int row) {
        std::vector<std::string> cells;
        for (int column = 0; column < config.tblRoutes()->columnCount(); ++column)
            cells.push_back(config.tblRoutes()->item(row, column)->text().toStdString());
        return cells;
    }
    static void OpenRoutes(frmConfig& config) {
        // Index 2 is the Routes tab; the pass lets the tab switch's handlers run before the test
        // looks.
        config.SSTab1()->setCurrentIndex(2);
        QCoreApplication::processEvents();
    }
    // Types the selected route's text as the user does.
    static void TypeRoute(frmConfig& config, const QString& text) {
        // No Leave follows: the table row is updated as the text is typed, as the check after
        // TypeRoute shows.
        config.txtRoute()->setFocus(Qt::TabFocusReason);
        config.txtRoute()->selectAll();
        QTest::keyClicks(config.txtRoute(), text);
    }

    std::string printer_, printer2_;
};

TEST_F(RoutesTabTest, TheTableShowsTheRoutesAndTheButtonsFollowTheSelection) {
    frmConfig config;
    Open(config);
    OpenRoutes(config);
    EXPECT_EQ(config.SSTab1()->tabText(2), "Routes");
    QTableWidget* table = config.tblRoutes();
    ASSERT_EQ(table->rowCount(), 2);
    std::vector<std::string> headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers.push_back(table->horizontalHeaderItem(column)->text().toStdString());
    EXPECT_EQ(headers,
              (std::vector<std::string>{"Order", "Match", "Printer", "Copies", "Options"}));
    // Route1 sets no match, copies or options, so those cells are empty rather than filled with
    // defaults.
    EXPECT_EQ(Row(config, 0), (std::vector<std::string>{"1", "", printer_, "", ""}));
    EXPECT_EQ(Row(config, 1),
              (std::vector<std::string>{"2", "DocumentType=CN|POL", printer2_, "2", ""}));
    // The first route is selected, its text ready to edit.
    EXPECT_EQ(config.txtRoute()->text().toStdString(), "Printer=" + printer_);
    // Up and Down follow the selected row: on the first row only Down is enabled, on the last only
    // Up.
    EXPECT_FALSE(config.cmdRouteUp()->isEnabled());
    EXPECT_TRUE(config.cmdRouteDown()->isEnabled());
    table->selectRow(1);
    EXPECT_TRUE(config.cmdRouteUp()->isEnabled());
    EXPECT_FALSE(config.cmdRouteDown()->isEnabled());
    EXPECT_EQ(config.txtRoute()->text().toStdString(),
              "DocumentType=CN|POL; Printer=" + printer2_ + "; Copies=2");
    table->clearSelection();
    // With no row selected, the route text box and Remove are disabled.
    EXPECT_FALSE(config.txtRoute()->isEnabled());
    EXPECT_FALSE(config.cmdRouteRemove()->isEnabled());
    // Nothing changed: Done writes nothing.
    config.cmdDone()->click();
    EXPECT_FALSE(config.isVisible());
    EXPECT_EQ(Ini(), ini_before_);
    EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(RoutesTabTest, AddMoveRemoveAndDoneWritesTheRoutesRenumbered) {
    frmConfig config;
    Open(config);
    OpenRoutes(config);
    // Add appends a third row, selects it, focuses the text box, and prefills it with the printer
    // shown in the combo.
    config.cmdRouteAdd()->click();
    ASSERT_EQ(config.tblRoutes()->rowCount(), 3);
    EXPECT_EQ(config.tblRoutes()->currentRow(), 2);
    EXPECT_EQ(QApplication::focusWidget(), config.txtRoute());
    EXPECT_EQ(config.txtRoute()->text(), "Printer=" + config.cboPrinter()->currentText());
    TypeRoute(config, QString::fromStdString("ClientId=C-1; Printer=" + printer2_ +
                                             "; sides=one-sided; Copies=3"));
    EXPECT_EQ(Row(config, 2),
              (std::vector<std::string>{"3", "ClientId=C-1", printer2_, "3", "sides=one-sided"}));
    config.cmdRouteUp()->click();
    // Two moves up take the new route from row 2 to row 0, and the Order column is renumbered to
    // follow the rows.
    config.cmdRouteUp()->click();
    EXPECT_EQ(config.tblRoutes()->currentRow(), 0);
    EXPECT_EQ(Row(config, 0)[1], "ClientId=C-1");
    EXPECT_EQ(Row(config, 0)[0], "1") << "the order follows the rows";
    config.tblRoutes()->selectRow(1);
    // After the moves, row 1 holds the file's Route1; removing it selects the former Route2, now
    // at row 1.
    config.cmdRouteRemove()->click(); // Route1 of the file
    ASSERT_EQ(config.tblRoutes()->rowCount(), 2);
    EXPECT_EQ(config.tblRoutes()->currentRow(), 1);
    config.cmdDone()->click();
    EXPECT_FALSE(config.isVisible());
    EXPECT_EQ(boxes_.Count(), 0u) << "routes are taken at once: no restart";
    // Routes are written renumbered from 1 in table order, and each is rewritten as match,
    // printer, copies, options: the typed "sides" before "Copies" is reordered.
    EXPECT_EQ(Ini(), "[Settings]\r\nLoginId=office1\r\nProxy=proxy:3128\r\n[Routes]\r\n"
                     "Route1=ClientId=C-1; Printer=" +
                         printer2_ +
                         "; Copies=3; sides=one-sided\r\nRoute2=DocumentType=CN|POL; "
                         "Printer=" +
                         printer2_ + "; Copies=2\r\n");
    // The in-memory routes are replaced at once, named by their new numbers.
    const std::vector<PrintRoute>& routes = MainMod::Settings().Routes;
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].name, "Route1");
    EXPECT_EQ(routes[0].copies, 3);
    EXPECT_EQ(routes[1].name, "Route2");
}

// A route that cannot be saved keeps the dialog open on it, named as it would be saved, and
// nothing of the dialog is written; mended, Done saves it.
TEST_F(RoutesTabTest, ABadRouteIsRefusedNamingItAndNothingIsWritten) {
    frmConfig config;
    Open(config);
    Type(config, 7, "other:8080");
    OpenRoutes(config);
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"DocumentType=POL; Printer=" + printer_ + "; Copies=0",
         "The routes cannot be saved:\nLintor.ini: Route2: Copies=0: the number of copies is a "
         "whole number from 1 to 999"},
        {"DocumentType=POL", "The routes cannot be saved:\nLintor.ini: Route2: Printer=QUEUE is "
                             "required"},
        {"DocumentType=POL; Printer=Office_Laser",
         "The routes cannot be saved:\nLintor.ini: Route2: Printer=Office_Laser: Unknown printer "
         "'Office_Laser'."},
    };
    // Row 1 is the file's Route2, so every message names Route2, the name it would be saved under.
    config.tblRoutes()->selectRow(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        boxes_.Clear();
        TypeRoute(config, QString::fromStdString(c.text));
        config.cmdDone()->click();
        ASSERT_EQ(boxes_.Count(), 1u);
        EXPECT_EQ(boxes_.Last().text, c.message);
        EXPECT_EQ(boxes_.Last().icon, Icon::Warning);
        EXPECT_TRUE(config.isVisible());
        EXPECT_EQ(config.SSTab1()->currentIndex(), 2);
        EXPECT_EQ(config.tblRoutes()->currentRow(), 1);
        EXPECT_EQ(QApplication::focusWidget(), config.txtRoute());
        // A bad route blocks the whole save, so the proxy typed before is not written either.
        EXPECT_EQ(Ini(), ini_before_) << "nothing saved, the proxy neither";
        // The text's own mistakes show in the table too; the printer is asked on Done only.
        EXPECT_EQ(Row(config, 1)[4].rfind("Not used: ", 0) == 0,
                  c.text.find("Office_Laser") == std::string::npos);
    }
    TypeRoute(config, QString::fromStdString("DocumentType=POL; Printer=" + printer_));
    config.cmdDone()->click();
    EXPECT_FALSE(config.isVisible());
    // Mended, one Done writes both the proxy and the new Route2.
    EXPECT_EQ(Ini(), "[Settings]\r\nLoginId=office1\r\nProxy=other:8080\r\n[Routes]\r\n"
                     "Route1=Printer=" +
                         printer_ + "\r\nRoute2=DocumentType=POL; Printer=" + printer_ + "\r\n");
}

// A route with a mistake in the file shows with its text and why; the settings' problems open
// the tab on it.
TEST_F(RoutesTabTest, ARouteWithAMistakeInTheFileIsShownToBeMended) {
    // Route7 asks for 1000 copies, beyond the 1 to 999 allowed, and follows the two good routes.
    SamplePdf::WriteFile(MainMod::Settings().IniFileName,
                         ini_before_ + "Route7=Printer=" + printer_ + "; Copies=1000\r\n");
    frmConfig config;
    // Only key and line are set; the severity keeps its default.
    SettingsCheck::Problem problem;
    problem.key = "Route7";
    problem.line = "F: Route7: Copies=1000: the number of copies is a whole number from 1 to 999";
    config.ShowProblems({problem});
    Open(config);
    EXPECT_EQ(config.SSTab1()->currentIndex(), 2);
    // The bad route is the table's third row and shows 3 in the Order column, though its key is
    // Route7.
    EXPECT_EQ(config.tblRoutes()->currentRow(), 2);
    EXPECT_EQ(QApplication::focusWidget(), config.txtRoute());
    // A route that could not be read keeps its whole text in the Match column, leaves Printer and
    // Copies empty, and gives the reason in Options.
    EXPECT_EQ(Row(config, 2), (std::vector<std::string>{
                                  "3", "Printer=" + printer_ + "; Copies=1000", "", "",
                                  "Not used: Copies=1000: the number of copies is a whole number "
                                  "from 1 to 999"}));
    config.cmdRouteRemove()->click();
    config.cmdDone()->click();
    EXPECT_FALSE(config.isVisible());
    // Removing the bad route and pressing Done writes the file back to exactly its state before
    // Route7 was added.
    EXPECT_EQ(Ini(), ini_before_);
}

// Working hours and the alerts: checked on Done with what is wrong shown, then saved; the header
// is masked.
TEST_F(ConfigTest, WorkingHoursAndAlertsAreCheckedOnDoneAndSaved) {
    // Set in memory only: the header box loads from the settings, not from the file.
    MainMod::Settings().AlertHeader = "Authorization: Bearer old";
    frmConfig config;
    Open(config);
    EXPECT_EQ(config.txtAlertHeader()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(config.txtAlertHeader()->text(), "Authorization: Bearer old");
    EXPECT_EQ(config.txtPollHours()->text(), "") << "always open";
    // Does what Type does for a named box rather than a numbered one.
    const auto type = [&](QLineEdit* box, const QString& text) {
        config.SSTab1()->setCurrentWidget(box->parentWidget()->parentWidget());
        box->setFocus(Qt::TabFocusReason);
        box->selectAll();
        QTest::keyClicks(box, text);
    };
    type(config.txtPollHours(), "Mon-Fri 7:30-18");
    type(config.txtAlertUrl(), "http://alerts.example/hook");
    config.cmdDone()->click();
    ASSERT_EQ(boxes_.Count(), 1u);
    // The end time "18" is not in HH:MM form, so the range is refused; the checks run hours, then
    // URL, then header.
    EXPECT_EQ(boxes_.Last().text, "Invalid Working Hours:\nPollHours: \"Mon-Fri 7:30-18\": not a "
                                  "time range (HH:MM-HH:MM)");
    EXPECT_EQ(QApplication::focusWidget(), config.txtPollHours());
    type(config.txtPollHours(), "mon-fri 7:30-18:00");
    config.cmdDone()->click();
    // Plain http is refused for the alert URL, whatever host it names.
    EXPECT_EQ(boxes_.Last().text,
              "Invalid Alert URL: only https:// addresses are taken: over http:// the alerts and "
              "their header would be sent in the clear");
    EXPECT_EQ(QApplication::focusWidget(), config.txtAlertUrl());
    type(config.txtAlertUrl(), "https://alerts.example/hook");
    type(config.txtAlertHeader(), "Bearer new");
    config.cmdDone()->click();
    // A header without a "Name:" part is refused.
    EXPECT_EQ(boxes_.Last().text, "Invalid Alert Header: not a header (Name: value)");
    EXPECT_EQ(QApplication::focusWidget(), config.txtAlertHeader());
    EXPECT_EQ(Ini(), ini_before_) << "nothing saved";
    type(config.txtAlertHeader(), "Authorization: Bearer new");
    config.cmdDone()->click();
    EXPECT_FALSE(config.isVisible());
    EXPECT_EQ(boxes_.Last().text, "Changes will not take effect until you re-start.");
    // The hours are saved as typed, lowercase and unpadded.
    EXPECT_EQ(Ini(), ini_before_ + "PollHours=mon-fri 7:30-18:00\r\n"
                                   "AlertUrl=https://alerts.example/hook\r\n"
                                   "AlertHeader=Authorization: Bearer new\r\n");
    // The in-memory hours are parsed at once and come back in normal form: capitalised days and
    // padded times.
    EXPECT_EQ(MainMod::Settings().PollHours.Text(), "Mon-Fri 07:30-18:00") << "taken at once";
}

// A 1280 x 800 screen at a scale factor of 2 leaves 640 x 400 for the dialog and its title bar:
// the dialog fits, Done and Cancel show whole, and every field of both tabs comes into view
// when it takes the focus. The scale factor is the application's from its start, so the test
// runs itself again in a program of its own on such a screen (offscreen).
TEST_F(ConfigTest, FitsA1280By800ScreenAtScaleFactor2) {
    // Passed to the child run as a gtest filter, so only this test runs there.
    const char* test = "ConfigTest.FitsA1280By800ScreenAtScaleFactor2";
    // No marker in the environment means this is the parent run: start the child and judge it by
    // its output.
    if (std::getenv("LINTOR_TEST_SMALL_SCREEN") == nullptr) {
        const std::string config = dir_.File("screen.json");
        // The offscreen platform reads this file to set up one 1280 x 800 screen for the child.
        SamplePdf::WriteFile(config, R"({"screens": [{"name": "small", "x": 0, "y": 0,
            "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        // env sets the marker, the offscreen screen and a scale factor of 2, then runs this same
        // program. The shell sends the child's standard output to its error stream, so all the
        // gtest output ends up in run.err.
        const auto run = TestFiles::RunProgram(
            {"/bin/sh", "-c", "exec \"$@\" >&2", "sh", "env", "LINTOR_TEST_SMALL_SCREEN=1",
             "QT_QPA_PLATFORM=offscreen:configfile=" + config, "QT_SCALE_FACTOR=2",
             std::filesystem::read_symlink("/proc/self/exe").string(),
             std::string("--gtest_filter=") + test},
            dir_.File("small-screen.out"), 120000);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // A filter that matched nothing would still exit 0, so the output must report exactly one
        // passed test.
        EXPECT_NE(run.err.find("[  PASSED  ] 1 test"), std::string::npos) << run.err;
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    // 1280 x 800 at a scale factor of 2 leaves 640 x 400 in logical pixels.
    ASSERT_EQ(screen->availableGeometry().size(), QSize(640, 400));
    frmConfig config;
    // height() excludes the title bar, so its height is taken from the style and subtracted from
    // the 400 available.
    const int title_bar = config.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &config);
    EXPECT_LE(config.minimumSizeHint().width(), 640);
    EXPECT_LE(config.minimumSizeHint().height(), 400 - title_bar);
    Open(config);
    EXPECT_LE(config.width(), 640);
    EXPECT_LE(config.height(), 400 - title_bar);
    // frameGeometry includes the window frame, so the whole window, title bar and all, must lie on
    // the screen.
    EXPECT_TRUE(screen->availableGeometry().contains(config.frameGeometry()));
    for (int tab = 0; tab < config.SSTab1()->count(); ++tab) {
        SCOPED_TRACE(tab);
        config.SSTab1()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        for (const std::string& fault : gui_test::LayoutFaults(&config))
            ADD_FAILURE() << fault;
        for (QPushButton* button : {config.cmdDone(), config.cmdCancel()}) {
            EXPECT_TRUE(button->isVisible());
            // A button cut by its parent would have a visible region smaller than its own
            // rectangle.
            EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect())
                << button->text().toStdString() << " is cut";
            EXPECT_TRUE(
                config.rect().contains(QRect(button->mapTo(&config, QPoint()), button->size())));
        }
        // Each field of the tab, focused as Tab or its key focuses it, is then in view.
        QWidget* viewport = config.TabArea()->viewport();
        // Every focusable, visible widget on the tab page, except the direct children of scroll
        // areas (their viewports and scroll bars), which are not fields.
        for (QWidget* field : config.SSTab1()->currentWidget()->findChildren<QWidget*>()) {
            if (field->focusPolicy() == Qt::NoFocus || !field->isVisibleTo(&config) ||
                qobject_cast<QAbstractScrollArea*>(field->parentWidget()))
                continue;
            SCOPED_TRACE(field->objectName().toStdString());
            field->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            // The field's place is mapped into the scroll viewport; after taking the focus it must
            // lie wholly inside the visible part.
            const QRect place(field->mapTo(viewport, QPoint()), field->size());
            EXPECT_TRUE(viewport->rect().contains(place));
        }
    }
    // Done answers: nothing was changed, so it only closes the dialog.
    QTest::mouseClick(config.cmdDone(), Qt::LeftButton);
    EXPECT_FALSE(config.isVisible());
    EXPECT_EQ(Ini(), ini_before_);
}

} // namespace
