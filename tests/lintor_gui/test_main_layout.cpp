// The main window as the keyboard and the screen meet it: every access key of a tab leads to one
// control (Alt+T opens the Tools menu), and its smallest size follows the font, so a large font
// cuts no button and no column of the result list.
#include "lintor/gui/frmMain.h"
#include "tests/lintor_gui/GuiTestSupport.h"
#include "tests/lintor_gui/ScreenCheck.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <map>
#include <string>
#include <vector>

using namespace gui_test;

namespace {

class MainLayoutTest : public GuiTest {
protected:
    frmMain& Window() {
        window_ = std::make_unique<frmMain>();
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        EXPECT_TRUE(WaitUntil([&] { return !window_->lblFileName(0)->text().isEmpty(); }, 5000));
        return *window_;
    }
    void TearDown() override {
        window_.reset();
        GuiTest::TearDown();
    }
    std::unique_ptr<frmMain> window_;
};

// The application's font at `points` for the scope; the one before afterwards.
class AppFont {
public:
    explicit AppFont(int points) : saved_(QApplication::font()) {
        QFont font = saved_;
        font.setPointSize(points);
        QApplication::setFont(font);
    }
    ~AppFont() { QApplication::setFont(saved_); }
    AppFont(const AppFont&) = delete;
    AppFont& operator=(const AppFont&) = delete;

private:
    QFont saved_;
};

// The access key of a text ("Cl&ear": Alt+E), empty for none.
QString AccessKey(const QString& text) {
    return QKeySequence::mnemonic(text).toString();
}

QMenu* MenuOf(frmMain& w, const char* title) {
    for (QAction* action : w.menuBar()->actions())
        if (action->text() == title)
            return action->menu();
    return nullptr;
}

// The controls an access key of the window reaches while the current tab shows, by key: the
// menu bar's menus, the tab titles, the labels with a buddy, the buttons and the group boxes.
std::map<QString, std::vector<std::string>> KeysShown(frmMain& w) {
    std::map<QString, std::vector<std::string>> keys;
    const auto add = [&](const QString& text, const QString& what) {
        if (const QString key = AccessKey(text); !key.isEmpty())
            keys[key].push_back((what + " '" + text + "'").toStdString());
    };
    for (QAction* action : w.menuBar()->actions())
        if (action->isVisible())
            add(action->text(), "menu");
    for (int tab = 0; tab < w.SSTab1()->count(); ++tab)
        add(w.SSTab1()->tabText(tab), "tab");
    for (QWidget* child : w.findChildren<QWidget*>()) {
        if (!child->isVisibleTo(&w) || child->window() != &w)
            continue;
        if (auto* label = qobject_cast<QLabel*>(child); label && label->buddy())
            add(label->text(), "label of " + label->buddy()->objectName());
        else if (auto* button = qobject_cast<QAbstractButton*>(child))
            add(button->text(), "button " + button->objectName());
        else if (auto* group = qobject_cast<QGroupBox*>(child))
            add(group->title(), "group " + group->objectName());
    }
    return keys;
}

TEST_F(MainLayoutTest, EveryAccessKeyOfATabLeadsToOneControl) {
    frmMain& w = Window();
    for (int tab = 0; tab < w.SSTab1()->count(); ++tab) {
        SCOPED_TRACE(w.SSTab1()->tabText(tab).toStdString());
        w.SSTab1()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const auto keys = KeysShown(w);
        EXPECT_GE(keys.size(), 6u); // the walk found the tab's controls
        for (const auto& [key, controls] : keys) {
            std::string all;
            for (const std::string& control : controls)
                all += control + "; ";
            EXPECT_EQ(controls.size(), 1u) << key.toStdString() << " is the key of " << all;
        }
    }
    // Within each menu, too.
    for (QAction* top : w.menuBar()->actions()) {
        SCOPED_TRACE(top->text().toStdString());
        std::map<QString, int> seen;
        for (QAction* action : top->menu()->actions()) {
            if (const QString key = AccessKey(action->text()); !key.isEmpty()) {
                EXPECT_EQ(++seen[key], 1)
                    << key.toStdString() << ": " << action->text().toStdString();
            }
        }
    }
}

// Alt+T opens Tools wherever the focus is; the boxes whose keys moved are reached by theirs.
TEST_F(MainLayoutTest, AltTOpensToolsAndTheMovedKeysReachTheirBoxes) {
    frmMain& w = Window();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QMenu* tools = MenuOf(w, "&Tools");
    ASSERT_NE(tools, nullptr);
    for (int tab = 0; tab < w.SSTab1()->count(); ++tab) {
        SCOPED_TRACE(tab);
        w.SSTab1()->setCurrentIndex(tab);
        QWidget* start = tab == 0 ? static_cast<QWidget*>(w.Text1(0)) : w.Text1(50);
        start->setFocus();
        QTest::keyClick(start, Qt::Key_T, Qt::AltModifier);
        EXPECT_TRUE(WaitUntil([&] { return tools->isVisible(); }, 2000));
        EXPECT_NE(QApplication::focusWidget(), w.Combo1());
        tools->hide();
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }
    w.SSTab1()->setCurrentIndex(0);
    const struct {
        Qt::Key key;
        QWidget* reached;
    } keys[] = {{Qt::Key_U, w.Combo1()}, {Qt::Key_Q, w.Text1(5)}, {Qt::Key_R, w.Text1(6)},
                {Qt::Key_B, w.Text1(1)}, {Qt::Key_O, w.Text1(4)}, {Qt::Key_C, w.Text1(0)}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.reached->objectName().toStdString());
        w.cmdSearch()->setFocus();
        QTest::keyClick(w.cmdSearch(), k.key, Qt::AltModifier);
        EXPECT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == k.reached; }, 2000));
    }
}

// At the smallest size nothing is cut: no label or button narrower than its text, no two
// controls on top of each other, every button inside the window, every column of the result
// list as wide as its header and values, and the list wide enough to show its widest column.
void ExpectNothingCutAtTheMinimum(frmMain& w) {
    w.resize(w.minimumSize());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.size(), w.minimumSize());
    EXPECT_GE(w.width(), frmMain::kMinWidth);
    EXPECT_GE(w.height(), frmMain::kMinHeight);
    for (int tab = 0; tab < w.SSTab1()->count(); ++tab) {
        SCOPED_TRACE(tab);
        w.SSTab1()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        for (const std::string& fault : LayoutFaults(&w))
            ADD_FAILURE() << fault;
        for (QPushButton* button : w.findChildren<QPushButton*>()) {
            if (!button->isVisibleTo(&w))
                continue;
            const QRect place(button->mapTo(&w, QPoint(0, 0)), button->size());
            EXPECT_TRUE(w.rect().contains(place)) << button->objectName().toStdString();
        }
    }
    QTreeView* list = w.lvwPrintQ();
    int widest = 0;
    for (int column = 0; column < ResultListModel::kColumns; ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(list->columnWidth(column), list->header()->sectionSizeHint(column));
        widest = std::max(widest, list->columnWidth(column));
    }
    const int date = list->fontMetrics().horizontalAdvance(QString::fromStdString(
        ResultListModel::DateText(DateTime::FromParts(2005, 9, 28, 23, 59, 59))));
    EXPECT_GT(list->columnWidth(0), date);
    EXPECT_GE(list->viewport()->width(), widest);
}

TEST_F(MainLayoutTest, AtTheDefaultFontTheSmallestSizeIsTheWindowsOwn) {
    frmMain& w = Window();
    EXPECT_EQ(w.minimumSize(), QSize(frmMain::kMinWidth, frmMain::kMinHeight));
    ExpectNothingCutAtTheMinimum(w);
}

TEST_F(MainLayoutTest, ALargeFontGrowsTheSmallestSizeSoNothingIsCut) {
    const QFont before = QApplication::font();
    const struct {
        const char* name;
        bool font_first;
    } cases[] = {{"a 20 pt font when the window opens", true},
                 {"the font changed to 20 pt while the window is open", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AppFont> font;
        if (c.font_first)
            font = std::make_unique<AppFont>(20);
        frmMain& w = Window();
        if (!c.font_first)
            font = std::make_unique<AppFont>(20);
        ASSERT_TRUE(WaitUntil([&] { return w.cmdSearch()->font().pointSize() == 20; }, 2000));
        EXPECT_TRUE(WaitUntil(
            [&] {
                return w.minimumWidth() > frmMain::kMinWidth &&
                       w.minimumHeight() > frmMain::kMinHeight;
            },
            2000))
            << w.minimumWidth() << " x " << w.minimumHeight();
        ExpectNothingCutAtTheMinimum(w);
        window_.reset();
    }
    EXPECT_EQ(QApplication::font(), before);
}

} // namespace
