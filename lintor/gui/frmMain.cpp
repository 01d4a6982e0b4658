// The printer program's main window.
#include "lintor/gui/frmMain.h"

#include "common/CError.h"
#include "common/Convert.h"
#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/PrintReadiness.h"
#include "lintor/core/Sequencer.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/JournaledPrint.h"
#include "lintor/gui/ActivityListModel.h"
#include "lintor/gui/AppIcon.h"
#include "lintor/gui/DeskPresence.h"
#include "lintor/gui/DesktopOpen.h"
#include "lintor/gui/DetachedProgram.h"
#include "lintor/gui/ResultListModel.h"
#include "lintor/gui/frmAbout.h"
#include "lintor/gui/frmCarrow.h"
#include "lintor/gui/frmConfig.h"
#include "lintor/gui/frmHistory.h"
#include "lintor/gui/frmJobInfo.h"
#include "lintor/gui/frmLogSend.h"
#include "lintor/gui/frmLogView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <sys/stat.h>

namespace {

const char* const kStatusWords[] = {"All", "New", "Ready", "Downloaded"};

// The criteria boxes whose typing is upper-cased: the table's, and the Auto Print tab's three.
bool UpperCased(int index) {
    if (index == 50 || index == 51 || index == 52)
        return true;
    for (const Criteria::Row& row : Criteria::kTable)
        if (row.box == index)
            return row.upper_cased;
    return false;
}

std::string Text(const QLineEdit* box) {
    return box->text().toStdString();
}

void Info(const std::string& text, const std::string& caption = "") {
    MInfDisplay::CurrentDisplay().Show(
        {text, caption, MInfDisplay::Icon::Information, MInfDisplay::Buttons::Ok});
}

bool Ask(const std::string& text) {
    return MInfDisplay::CurrentDisplay().Show(
               {text, "", MInfDisplay::Icon::Question, MInfDisplay::Buttons::YesNo}) ==
           MInfDisplay::AnswerYes;
}

// The hourglass over the whole program while a command runs.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The caption with its access key (the letter after "&") moved to the first `key` in it,
// either case; key 0 keeps the caption as it is.
QString WithAccessKey(const char* caption, char key) {
    QString text = QString::fromUtf8(caption);
    if (key == 0)
        return text;
    text.remove('&');
    const qsizetype at = text.indexOf(QChar(key), 0, Qt::CaseInsensitive);
    if (at >= 0)
        text.insert(at, '&');
    return text;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The log file's path: the home folder shown as "~", shortened in the middle when the window is
// narrower than the path, so a deep root folder does not widen the window; the whole path shows
// as its tip.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 12, QLabel::minimumSizeHint().height()};
    }
    QSize sizeHint() const override {
        return {minimumSizeHint().width(), QLabel::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(Shown(text()), Qt::ElideMiddle, area.width()));
    }
    static QString Shown(const QString& path) {
        QString home = QDir::homePath();
        if (home.size() > 1 && !home.endsWith('/'))
            home += '/';
        return home.size() > 1 && path.startsWith(home) ? "~/" + path.mid(home.size()) : path;
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip)
            setToolTip(text());
        return QLabel::event(e);
    }
};

// The window's client area: never smaller than the window's own minimum (kMinWidth by
// kMinHeight, the menu bar included), larger where its controls need more at the current font.
// The layout makes the window's smallest size from it, and follows every change of it.
class CentralArea : public QWidget {
public:
    explicit CentralArea(QMainWindow* window) : QWidget(window), window_(window) {}
    QSize minimumSizeHint() const override {
        const QWidget* menu_bar = window_->menuWidget();
        const int menu = menu_bar ? menu_bar->sizeHint().height() : 0;
        return QWidget::minimumSizeHint().expandedTo(
            QSize(frmMain::kMinWidth, frmMain::kMinHeight - menu));
    }

private:
    QMainWindow* window_;
};

} // namespace

frmMain::frmMain(std::unique_ptr<TickSource> ticks, AutoPrintLoop::Clock clock, QWidget* parent)
    : QMainWindow(parent), ticks_(ticks ? std::move(ticks) : std::make_unique<TimerTickSource>()),
      station_(std::make_unique<PrintStation>(
          *ticks_, MakeFront(), clock ? std::move(clock) : AutoPrintLoop::Clock(&DateTime::Now))) {
    setObjectName("frmMain");
    setWindowTitle(QString::fromUtf8(MainMod::kAppTitle));
    setWindowIcon(AppIcon::Icon());

    start_viewer = [](const std::string& program, const std::string& file) {
        DetachedProgram::Start({MInfCommon::CommandProgram(program), file});
    };

    auto* central = new CentralArea(this);
    auto* centralLayout = new QVBoxLayout(central);
    // The two lines under the menu bar: grey, and white one pixel lower.
    auto* line0 = new QFrame(central);
    line0->setObjectName("Line1_0");
    line0->setFrameShape(QFrame::HLine);
    line0->setFrameShadow(QFrame::Sunken);
    centralLayout->addWidget(line0);
    SSTab1_ = new QTabWidget(central);
    SSTab1_->setObjectName("SSTab1");
    // The lines span the client width; the tab control keeps a small offset all round, so the
    // result list keeps what height the window has.
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    auto* tabArea = new QVBoxLayout;
    tabArea->setContentsMargins(6, 4, 6, 6);
    tabArea->addWidget(SSTab1_);
    centralLayout->addLayout(tabArea, 1);
    setCentralWidget(central);

    auto* findTab = new QWidget;
    auto* autoTab = new QWidget;
    BuildFindTab(findTab);
    BuildAutoTab(autoTab);
    SSTab1_->addTab(findTab, "Find Print Job");
    SSTab1_->addTab(autoTab, "Auto Print");
    connect(SSTab1_, &QTabWidget::currentChanged, this, &frmMain::TabChanged);
    BuildMenus();
    BuildDesk();

    // Load: the fields from the settings; Queued On always starts with today.
    const auto& s = MainMod::Settings();
    for (const Criteria::Row& row : Criteria::kTable)
        Text1(row.box)->setText(QString::fromStdString(row.field == Criteria::QueuedOn
                                                           ? DateTime::Now().Format("DD MMM YYYY")
                                                           : s.ManualCriteria[row.field]));
    // A stored status that is no word of the list selects "All".
    const int status = Combo1_->findText(QString::fromStdString(s.ManualCriteria.status));
    Combo1_->setCurrentIndex(status < 0 ? 0 : status);
    Text1(50)->setText(QString::fromStdString(s.AutoCompany));
    Text1(51)->setText(QString::fromStdString(s.AutoBusDomain));
    Text1(52)->setText(QString::fromStdString(s.AutoQueuedBy));

    resize(std::max(kStartWidth, kMinWidth), std::max(kStartHeight, kMinHeight));
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const auto pos = MInfDisplay::CentreForm(area.width(), area.height(), width(), height());
        move(area.left() + pos.left, area.top() + pos.top);
    }
}

StationFront frmMain::MakeFront() {
    StationFront front;
    front.run = [this](const OperationRequest& request, bool unattended) {
        return RunOperation(request, unattended);
    };
    front.show_documents = [this](const DocumentList& documents) {
        results_->Clear();
        ShowDocuments(documents);
        EnableControls();
    };
    front.counts = [this](const JournalCounts& counts) {
        ShowJournalCounts(counts);
        // The journal changed: the history shows it once the poll or the command has ended.
        if (history_ != nullptr)
            QTimer::singleShot(0, history_, [this] {
                if (history_->isVisible())
                    history_->Refresh();
                else
                    history_->EnableControls();
            });
    };
    front.new_log_file = [this] {
        lblFileName_[0]->setText(QString::fromStdString(MainMod::Settings().LogFileName));
    };
    front.failure_changed = [this](const std::string&) {
        if (desk_ != nullptr)
            desk_->Trouble(station_->Trouble());
    };
    // The poll is over once the hook has returned: the tray shows it then.
    front.poll_ended = [this](const PollReport&) {
        QTimer::singleShot(0, this, &frmMain::EnableControls);
    };
    front.print_ended = [this](JournalState, const std::string&) {
        if (desk_ != nullptr)
            desk_->Trouble(station_->Trouble());
    };
    front.notice = [this](const DeskNotice& notice) {
        if (desk_ != nullptr)
            desk_->Notice(notice);
    };
    return front;
}

frmMain::~frmMain() {
    ticks_->Stop();
}

QLineEdit* frmMain::Text1(int index) const {
    auto it = text1_.find(index);
    return it == text1_.end() ? nullptr : it->second;
}

void frmMain::BuildFindTab(QWidget* tab) {
    auto* criteria = new QGroupBox("Search Criteria", tab);
    criteria->setObjectName("Frame1_0");
    auto* grid = new QGridLayout(criteria);
    auto addBox = [&](int index, const QString& label, int row, int column) {
        auto* box = new QLineEdit(criteria);
        box->setObjectName(QString("Text1_%1").arg(index));
        auto* caption = new QLabel(label, criteria);
        caption->setBuddy(box);
        grid->addWidget(caption, row, column * 2);
        grid->addWidget(box, row, column * 2 + 1);
        text1_[index] = box;
        box->installEventFilter(this);
    };
    // Each criterion's box with the table's caption, in its place of the two columns. Queued By
    // and Our. Ref take other access keys than the table's: Bus Domain and Queued On have B and O
    // on this tab, and every key of a tab leads to one control only.
    const struct {
        Criteria::Field field;
        int row, column;
        char key; // 0: the table's
    } places[] = {{Criteria::Company, 0, 0, 0},  {Criteria::BusDomain, 1, 0, 0},
                  {Criteria::QueuedOn, 2, 0, 0}, {Criteria::QueuedBy, 3, 0, 'Q'},
                  {Criteria::SupRef, 0, 1, 0},   {Criteria::InterRef, 1, 1, 'R'},
                  {Criteria::DocType, 2, 1, 0},  {Criteria::ClientId, 3, 1, 0}};
    for (const auto& place : places)
        addBox(Criteria::kTable[place.field].box,
               WithAccessKey(Criteria::kTable[place.field].caption, place.key), place.row,
               place.column);
    Combo1_ = new QComboBox(criteria);
    Combo1_->setObjectName("Combo1_10");
    for (const char* word : kStatusWords)
        Combo1_->addItem(word);
    Combo1_->setEditable(false);
    Combo1_->installEventFilter(this);
    // U: Alt+T opens the Tools menu.
    auto* statusLabel = new QLabel("Stat&us:", criteria);
    statusLabel->setBuddy(Combo1_);
    grid->addWidget(statusLabel, 0, 4, Qt::AlignRight);
    grid->addWidget(Combo1_, 0, 5);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    cmdSearch_ = new QPushButton("&Search", tab);
    cmdSearch_->setObjectName("cmdSearch");
    // E: C is Company's.
    cmdClear_ = new QPushButton("Cl&ear", tab);
    cmdClear_->setObjectName("cmdClear");
    connect(cmdSearch_, &QPushButton::clicked, this, &frmMain::Search);
    connect(cmdClear_, &QPushButton::clicked, this, &frmMain::Clear);
    auto* searchButtons = new QVBoxLayout;
    searchButtons->addWidget(cmdSearch_);
    searchButtons->addWidget(cmdClear_);
    searchButtons->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(criteria, 1);
    top->addLayout(searchButtons);

    auto* resultsFrame = new QGroupBox("Search Results", tab);
    resultsFrame->setObjectName("Frame1_1");
    lvwPrintQ_ = new QTreeView(resultsFrame);
    lvwPrintQ_->setObjectName("lvwPrintQ");
    results_ = new ResultListModel(lvwPrintQ_);
    lvwPrintQ_->setModel(results_);
    lvwPrintQ_->setRootIsDecorated(false);
    lvwPrintQ_->setItemsExpandable(false);
    lvwPrintQ_->setUniformRowHeights(true);
    lvwPrintQ_->setAllColumnsShowFocus(true);
    lvwPrintQ_->setSortingEnabled(false);
    lvwPrintQ_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwPrintQ_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwPrintQ_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwPrintQ_->header()->setStretchLastSection(true);
    SizeColumns();
    connect(lvwPrintQ_, &QTreeView::doubleClicked, this, [this] {
        if (Ask("Print this job?"))
            Print();
    });
    connect(results_, &QAbstractItemModel::modelReset, this, &frmMain::EnableControls);

    cmdMoreInfo_ = new QPushButton("&More Info", resultsFrame);
    cmdMoreInfo_->setObjectName("cmdMoreInfo");
    cmdPrintAll_ = new QPushButton("Print &All", resultsFrame);
    cmdPrintAll_->setObjectName("cmdPrintAll");
    cmdPreview_ = new QPushButton("Pre&view", resultsFrame);
    cmdPreview_->setObjectName("cmdPreview");
    cmdPrint_ = new QPushButton("&Print", resultsFrame);
    cmdPrint_->setObjectName("cmdPrint");
    connect(cmdMoreInfo_, &QPushButton::clicked, this, &frmMain::MoreInfo);
    connect(cmdPrintAll_, &QPushButton::clicked, this, &frmMain::PrintAll);
    connect(cmdPreview_, &QPushButton::clicked, this, &frmMain::Preview);
    connect(cmdPrint_, &QPushButton::clicked, this, &frmMain::Print);
    auto* rowButtons = new QHBoxLayout;
    rowButtons->addStretch(1);
    rowButtons->addWidget(cmdMoreInfo_);
    rowButtons->addWidget(cmdPrintAll_);
    rowButtons->addWidget(cmdPreview_);
    rowButtons->addWidget(cmdPrint_);
    auto* resultsLayout = new QVBoxLayout(resultsFrame);
    resultsLayout->addWidget(lvwPrintQ_, 1);
    resultsLayout->addLayout(rowButtons);

    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(resultsFrame, 1);

    QWidget* order[] = {Text1(0),     Text1(1),     Text1(4),    Text1(5),   Text1(3),  Text1(6),
                        Text1(2),     Text1(7),     Combo1_,     cmdSearch_, cmdClear_, lvwPrintQ_,
                        cmdMoreInfo_, cmdPrintAll_, cmdPreview_, cmdPrint_};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

void frmMain::BuildAutoTab(QWidget* tab) {
    auto* criteria = new QGroupBox("Print Criteria", tab);
    criteria->setObjectName("Frame1_2");
    auto* grid = new QGridLayout(criteria);
    auto addBox = [&](int index, const char* label, int row) {
        auto* box = new QLineEdit(criteria);
        box->setObjectName(QString("Text1_%1").arg(index));
        auto* caption = new QLabel(label, criteria);
        caption->setBuddy(box);
        grid->addWidget(caption, row, 0);
        grid->addWidget(box, row, 1);
        text1_[index] = box;
        box->installEventFilter(this);
    };
    addBox(50, "&Company:", 0);
    addBox(51, "&Bus Domain:", 1);
    addBox(52, "&Queued By:", 2); // as on the Find Print Job tab; B is Bus Domain's
    grid->setColumnStretch(1, 1);

    cmdStart_ = new QPushButton("&Start", tab);
    cmdStart_->setObjectName("cmdStart");
    cmdStop_ = new QPushButton("Sto&p", tab);
    cmdStop_->setObjectName("cmdStop");
    connect(cmdStart_, &QPushButton::clicked, this, &frmMain::Start);
    connect(cmdStop_, &QPushButton::clicked, this, &frmMain::Stop);
    // A poll now, without waiting for the period (outside the working hours too: a person
    // asks for it).
    cmdPollNow_ = new QPushButton("Poll &Now", tab);
    cmdPollNow_->setObjectName("cmdPollNow");
    connect(cmdPollNow_, &QPushButton::clicked, this, [this] {
        if (!ticks_->Active() || Polling() || busy_)
            return;
        cmdPollNow_->setEnabled(false);
        Loop().PollNow(true);
        EnableControls();
    });
    // Escape presses Stop, the window's cancel button.
    auto* escape = new QAction(this);
    escape->setShortcut(Qt::Key_Escape);
    escape->setShortcutContext(Qt::WindowShortcut);
    connect(escape, &QAction::triggered, this, [this] {
        if (cmdStop_->isEnabled())
            cmdStop_->click();
    });
    addAction(escape);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdStart_);
    buttons->addWidget(cmdStop_);
    buttons->addWidget(cmdPollNow_);
    buttons->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(criteria, 1);
    top->addLayout(buttons);

    auto* logFrame = new QGroupBox("Activity Log", tab);
    logFrame->setObjectName("Frame1_3");
    lblFileName_[1] = new QLabel("Log File Name:", logFrame);
    lblFileName_[1]->setObjectName("lblFileName_1");
    lblFileName_[0] = new PathLabel(logFrame);
    lblFileName_[0]->setObjectName("lblFileName_0");
    lblFileName_[0]->installEventFilter(this);
    lstLog_ = new QListView(logFrame);
    lstLog_->setObjectName("lstLog");
    QFont courier("Courier New");
    courier.setStyleHint(QFont::Monospace);
    courier.setPointSizeF(8.25);
    lstLog_->setFont(courier);
    lstLog_->setUniformItemSizes(true);
    lstLog_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    activity_ = new ActivityListModel(LogMod::Activity(), lstLog_);
    lstLog_->setModel(activity_);
    activity_->on_selected = [this](int row) {
        const QModelIndex index = activity_->index(row);
        lstLog_->setCurrentIndex(index);
        lstLog_->scrollTo(index);
        lstLog_->viewport()->update();
    };
    connect(lstLog_, &QListView::doubleClicked, this,
            [](const QModelIndex& index) { Info(index.data().toString().toStdString()); });
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(lblFileName_[1]);
    nameRow->addWidget(lblFileName_[0], 1);
    auto* logLayout = new QVBoxLayout(logFrame);
    logLayout->addLayout(nameRow);
    logLayout->addWidget(lstLog_, 1);

    // What the journal holds: the documents printed today, those still waiting, and those that
    // need someone's attention.
    lblJournal_ = new QLabel(tab);
    lblJournal_->setObjectName("lblJournal");
    // When the loop polls next.
    lblNextPoll_ = new QLabel(tab);
    lblNextPoll_->setObjectName("lblNextPoll");

    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(lblJournal_);
    layout->addWidget(lblNextPoll_);
    layout->addWidget(logFrame, 1);

    QWidget::setTabOrder(Text1(50), Text1(51));
    QWidget::setTabOrder(Text1(51), Text1(52));
    QWidget::setTabOrder(Text1(52), cmdStart_);
    QWidget::setTabOrder(cmdStart_, cmdStop_);
    QWidget::setTabOrder(cmdStop_, cmdPollNow_);
    QWidget::setTabOrder(cmdPollNow_, lstLog_);
}

void frmMain::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    QAction* findJob = file->addAction("Find Print &Job");
    findJob->setObjectName("mnuFindPrintJob");
    connect(findJob, &QAction::triggered, this, [this] {
        if (SSTab1_->isTabEnabled(0)) {
            SSTab1_->setCurrentIndex(0);
            Text1(0)->setFocus();
        }
    });
    QAction* autoPrint = file->addAction("&Auto Print");
    autoPrint->setObjectName("mnuAutoPrint");
    connect(autoPrint, &QAction::triggered, this, [this] {
        if (SSTab1_->isTabEnabled(1)) {
            SSTab1_->setCurrentIndex(1);
            Text1(50)->setFocus();
        }
    });
    file->addSeparator();
    QAction* exitAction = file->addAction("E&xit");
    exitAction->setObjectName("mnuExit");
    connect(exitAction, &QAction::triggered, this, &frmMain::close);

    QMenu* tools = menuBar()->addMenu("&Tools");
    QAction* viewLogs = tools->addAction("&View Logs...");
    viewLogs->setObjectName("mnuViewLogs");
    connect(viewLogs, &QAction::triggered, this, &frmMain::ViewLogs);
    QAction* history = tools->addAction("Print &History...");
    history->setObjectName("mnuPrintHistory");
    connect(history, &QAction::triggered, this, &frmMain::ShowHistory);
    tools->addSeparator();
    QAction* options = tools->addAction("&Options...");
    options->setObjectName("mnuOptions");
    connect(options, &QAction::triggered, this, &frmMain::Options);

    QMenu* help = menuBar()->addMenu("&Help");
    QAction* contents = help->addAction("&Contents...");
    contents->setObjectName("mnuContents");
    connect(contents, &QAction::triggered, this, &frmMain::HelpContents);
    help->addSeparator();
    QAction* about = help->addAction("&About...");
    about->setObjectName("mnuAbout");
    connect(about, &QAction::triggered, this, &frmMain::About);
}

void frmMain::SizeColumns() {
    // From the header's text and a typical value of the column, never from the rows: the list
    // may hold 10,000 of them. The dates are measured with every month's name.
    const QFontMetrics cells(lvwPrintQ_->font());
    const QFontMetrics heads(lvwPrintQ_->header()->font());
    const QStyle* style = lvwPrintQ_->style();
    const int cell_pad = 2 * style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvwPrintQ_) +
                         cells.averageCharWidth() * 2;
    const int head_pad =
        2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, lvwPrintQ_->header()) +
        heads.averageCharWidth() * 2;
    int date = 0;
    for (int month = 1; month <= 12; ++month)
        date =
            std::max(date, cells.horizontalAdvance(QString::fromStdString(ResultListModel::DateText(
                               DateTime::FromParts(2005, month, 28, 23, 59, 59)))));
    int status = 0;
    for (const char* code : {"N", "R", "D"})
        status = std::max(status, cells.horizontalAdvance(QString::fromStdString(
                                      CDocument::GetVarnelStatusDesc(code))));
    // Typical lengths in characters of the text columns: user and client ids, product codes,
    // policy numbers, document descriptions.
    const int chars[ResultListModel::kColumns] = {0, 10, 10, 12, 10, 22, 0, 0};
    for (int column = 0; column < ResultListModel::kColumns; ++column) {
        int content = cells.averageCharWidth() * chars[column];
        if (column == 0 || column == 7)
            content = date;
        else if (column == 6)
            content = status;
        const QString header =
            results_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        lvwPrintQ_->setColumnWidth(
            column, std::max(content + cell_pad, heads.horizontalAdvance(header) + head_pad));
    }
    // The list shows its widest column whole, beside its frame and scroll bar, and its header
    // with three rows under it: the window's smallest size keeps room for that.
    int widest = 0;
    for (int column = 0; column < ResultListModel::kColumns; ++column)
        widest = std::max(widest, lvwPrintQ_->columnWidth(column));
    const int frame = 2 * lvwPrintQ_->frameWidth();
    const int scroll_bar = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lvwPrintQ_);
    const int row = std::max(cells.height(), lvwPrintQ_->iconSize().height()) + 4;
    lvwPrintQ_->setMinimumSize(widest + frame + scroll_bar,
                               lvwPrintQ_->header()->sizeHint().height() + 3 * row + frame +
                                   scroll_bar);
}

void frmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The columns follow a new font, once every control has it; the window's smallest size
    // follows the layout.
    if (event->type() == QEvent::FontChange)
        QTimer::singleShot(0, this, &frmMain::SizeColumns);
}

// ---------------------------------------------------------------------------------------------
// Activation, tabs, enabling

void frmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (first_activation_) {
        first_activation_ = false;
        QTimer::singleShot(0, this, &frmMain::FirstActivation);
    }
}

void frmMain::FirstActivation() {
    lblFileName_[0]->setText(QString::fromStdString(MainMod::Settings().LogFileName));
    // A station of the same name already on the shared journal, say: this one does not start.
    if (const std::string refused = station_->Refusal(); !refused.empty()) {
        SharedError().Raise(10002, "frmMain:Form_Load", "Not starting: " + refused, 2);
        ShowFailure(nullptr);
        close();
        return;
    }
    RefreshJournalCounts();
    // Prints are followed to their end (the counts and the history change with them), and a
    // shared journal's claims renewed, from now on.
    station_->Begin();
    EnableControls();
    if (MainMod::Settings().AutoStart) {
        SSTab1_->setCurrentIndex(1);
        Start();
    } else if (SSTab1_->isTabEnabled(0)) {
        SSTab1_->setCurrentIndex(0);
    }
}

void frmMain::TabChanged(int index) {
    if (QLineEdit* first = Text1(index == 1 ? 50 : 0))
        first->setFocus();
}

void frmMain::ShowJournalCounts(const JournalCounts& counts) {
    QString text = QString("Printed today: %1    Waiting: %2    Needs attention: %3")
                       .arg(counts.printed)
                       .arg(counts.waiting)
                       .arg(counts.attention);
    lblJournal_->setText(text);
    // A document that needs attention is the one thing here someone must act on.
    QFont font = lblJournal_->font();
    font.setBold(counts.attention > 0);
    lblJournal_->setFont(font);
    if (desk_ != nullptr) {
        desk_->Counts(counts);
        desk_->Trouble(station_->Trouble());
    }
}

void frmMain::RefreshJournalCounts() {
    station_->JournalChanged();
}

void frmMain::EnableControls() {
    cmdSearch_->setEnabled(!busy_);
    const bool rows = results_->rowCount() > 0;
    cmdPrint_->setEnabled(rows);
    cmdPrintAll_->setEnabled(rows);
    cmdMoreInfo_->setEnabled(rows);
    cmdPreview_->setEnabled(rows);
    // A Stop during a poll takes effect after its current document: no Start before then.
    cmdStart_->setEnabled(!ticks_->Active() && !Polling());
    cmdStop_->setEnabled(ticks_->Active());
    cmdPollNow_->setEnabled(ticks_->Active() && !Polling() && !Loop().StopPending() && !busy_);
    lblNextPoll_->setText(QString::fromStdString(Loop().NextPollText()));
    if (history_ != nullptr)
        history_->EnableControls();
    ShowDesk();
}

// ---------------------------------------------------------------------------------------------
// Keys and fields

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblFileName_[0] && event->type() == QEvent::MouseButtonDblClick) {
        DesktopOpen::ShowFile(QString::fromStdString(MainMod::Settings().LogFileName));
        return true;
    }
    if (watched == Combo1_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            SSTab1_->currentIndex() == 0) {
            Search();
            return true;
        }
        return false;
    }
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (box == nullptr)
        return QMainWindow::eventFilter(watched, event);
    int index = -1;
    for (const auto& [i, b] : text1_)
        if (b == box)
            index = i;
    if (index < 0)
        return QMainWindow::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (SSTab1_->currentIndex() == 0) {
                // The Queued On box is tested as it would be when leaving it.
                if (index == 4 && !DateTest(box))
                    return true;
                Search();
            }
            return true;
        }
        const QString text = key->text();
        if (UpperCased(index) && !text.isEmpty() && text != text.toUpper() &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            box->insert(text.toUpper());
            return true;
        }
        return false;
    }
    case QEvent::FocusIn:
        QTimer::singleShot(0, box, &QLineEdit::selectAll);
        return false;
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (index == 4 && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            DateTest(box);
        return false;
    }
    default:
        return false;
    }
}

bool frmMain::DateTest(QLineEdit* box) {
    if (date_testing_ || box->text().isEmpty())
        return true;
    const std::string text = Text(box);
    if (const auto value = DateTime::Parse(text)) {
        box->setText(QString::fromStdString(value->Format("DD MMM YYYY")));
        return true;
    }
    date_testing_ = true;
    Info("Cannot recognise " + text + " as a date.");
    box->setFocus();
    date_testing_ = false;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Commands

OperationOutcome frmMain::RunOperation(const OperationRequest& request, bool unattended) {
    frmCarrow dialog(this);
    dialog.Take(request);
    if (unattended) {
        // Shown without taking the focus or blocking the window, so that typing meant for
        // another window cannot cancel it and Stop stays in reach; the menus wait meanwhile (a
        // dialog of theirs would hold up the operation's waits).
        const bool menus = menuBar()->isEnabled();
        menuBar()->setEnabled(false);
        // A poll runs: no other asked for until it has ended.
        cmdPollNow_->setEnabled(false);
        lblNextPoll_->setText(QString::fromStdString(Loop().NextPollText()));
        if (history_ != nullptr)
            history_->EnableControls();
        if (desk_ != nullptr) {
            desk_->Operation(request.action);
            ShowDesk();
        }
        dialog.ExecWithoutFocus();
        if (desk_ != nullptr)
            desk_->Operation(std::nullopt);
        menuBar()->setEnabled(menus);
    } else {
        dialog.exec();
    }
    return dialog.Outcome();
}

void frmMain::ShowDocuments(const DocumentList& documents) {
    documents_ = documents;
    if (!documents_.IsAbsent()) {
        MainMod::ProcessEvents();
        results_->SetDocuments(documents_);
    }
}

SearchCriteria frmMain::CriteriaOfBoxes() const {
    SearchCriteria criteria;
    for (const Criteria::Row& row : Criteria::kTable)
        criteria[row.field] = Text(Text1(row.box));
    // Queued On counts only as a date: a text that is none searches all dates.
    if (!DateTime::Parse(criteria[Criteria::QueuedOn]))
        criteria[Criteria::QueuedOn].clear();
    criteria.status = Combo1_->currentText().toStdString();
    return criteria;
}

void frmMain::ShowFailure(const std::exception* e) {
    CError& err = SharedError();
    if (!err.IsError() && e != nullptr)
        RecordError(err, *e, "");
    MInfDisplay::ShowError(err);
}

void frmMain::ReportFailure(const std::exception* e, bool unattended) {
    if (!unattended) {
        ShowFailure(e);
        return;
    }
    CError& err = SharedError();
    if (!err.IsError() && e != nullptr)
        RecordError(err, *e, "");
    LogMod::LogIt("Error: " + err.err_desc + "\r\n");
    err.Clear();
}

std::string frmMain::DocumentRefOfRow(int row) const {
    const QModelIndex index = results_->index(row, 0);
    const int tag = index.data(ResultListModel::TagRole).toInt();
    return documents_.Row(static_cast<size_t>(tag)).Text(DocumentEntry::DocumentRef);
}

std::vector<int> frmMain::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : lvwPrintQ_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool frmMain::Search() {
    if (MainMod::Settings().Host.empty()) {
        Info("TE URL not set correctly.  Go to Tools, then Options to set login details.");
        return false;
    }
    WaitCursor wait;
    bool completed = false;
    try {
        const SearchCriteria criteria = CriteriaOfBoxes();
        busy_ = true;
        results_->Clear();
        EnableControls();
        OperationRequest search{Operation::Search};
        search.criteria = criteria;
        OperationOutcome found = RunOperation(search, false);
        if (found.Failed()) {
            MInfDisplay::ShowError(found.error);
        } else {
            // A cancelled search shows the list of the last one that completed.
            completed = !found.cancelled;
            ShowDocuments(CDocument::Instance().DocumentArray());
        }
    } catch (const std::exception& e) {
        ShowFailure(&e);
    }
    busy_ = false;
    EnableControls();
    return completed;
}

void frmMain::Clear() {
    for (const Criteria::Row& row : Criteria::kTable)
        Text1(row.box)->clear();
    Combo1_->setCurrentIndex(0);
}

void frmMain::PrintRows(const std::vector<int>& rows, const std::string& origin) {
    busy_ = true;
    WaitCursor wait;
    EnableControls();
    const auto& s = MainMod::Settings();
    // Each document on the record, as the loop prints them: what becomes of it is in the
    // journal, and a print that fails is tried again from its stored copy.
    JournaledPrint road = station_->Road();
    // Documents another station prints now: named in one box at the end.
    std::string elsewhere;
    try {
        for (int row : rows) {
            const QModelIndex index = results_->index(row, 0);
            const DocumentEntry& entry =
                documents_.Row(static_cast<size_t>(index.data(ResultListModel::TagRole).toInt()));
            // On the printer its print route gives, as the loop prints it.
            JournalBegin begin = BeginOf(entry, origin, PrintRoutes::Match(s.Routes, entry));
            const std::string& ref = begin.entry.Text(DocumentEntry::DocumentRef);
            // Claimed as the loop claims, so no station that shares the journal prints it too;
            // asked for by a person, it may be printed once more.
            const RecordedPrint outcome = road.Print(begin, ClaimPurpose::Request, true);
            if (outcome.result == RecordedPrint::Elsewhere) {
                elsewhere += "\n" + MInfCommon::EscapeControls(ref) + ": " + outcome.reason;
                continue;
            }
            // A failure of the operation, or a print the journal could not record, gave up or
            // flagged: shown as it came, and the rows after it are not printed.
            if (outcome.error.IsError()) {
                CError shown = outcome.error;
                MInfDisplay::ShowError(shown);
                break;
            }
            if (outcome.result == RecordedPrint::Submitted)
                station_->Follower().Watch();
            // Nothing obtained and no reason given: the rows after it are not printed.
            if (outcome.result == RecordedPrint::Failed)
                break;
        }
    } catch (const std::exception& e) {
        ShowFailure(&e);
    }
    if (!elsewhere.empty())
        Info("Not printed here: another station prints these now." + elsewhere);
    busy_ = false;
    RefreshJournalCounts();
    if (history_ != nullptr && history_->isVisible())
        history_->Refresh();
    EnableControls();
}

void frmMain::Print() {
    const std::vector<int> rows = SelectedRows();
    if (results_->rowCount() == 0 || rows.empty())
        return;
    PrintRows(rows, "print");
}

void frmMain::PrintAll() {
    if (results_->rowCount() == 0)
        return;
    if (!Ask("Print all documents?"))
        return;
    std::vector<int> rows(static_cast<size_t>(results_->rowCount()));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    PrintRows(rows, "print all");
}

void frmMain::Preview() {
    const std::vector<int> rows = SelectedRows();
    if (results_->rowCount() == 0 || rows.empty())
        return;
    // The list's current row when several are selected.
    int row = rows.front();
    const QModelIndex current = lvwPrintQ_->currentIndex();
    if (current.isValid() && std::find(rows.begin(), rows.end(), current.row()) != rows.end())
        row = current.row();
    busy_ = true;
    EnableControls();
    try {
        OperationOutcome got = RunOperation({Operation::Download, DocumentRefOfRow(row)}, false);
        const std::string file = got.file;
        if (got.Failed()) {
            MInfDisplay::ShowError(got.error);
        } else if (!file.empty() && IsRegularFile(file)) {
            // A cancelled download hands back a placeholder name that names no document: the
            // viewer is not started for it.
            start_viewer(MainMod::Settings().AcrobatExe, file);
        }
    } catch (const std::exception& e) {
        ShowFailure(&e);
    }
    busy_ = false;
    EnableControls();
}

std::string frmMain::HistoryNotNow() const {
    if (Polling())
        return "The auto-print loop is printing: try again when its poll has ended.";
    if (busy_ || Sequencer::AnyRunning())
        return "Another command is running: try again when it has ended.";
    return {};
}

void frmMain::ShowHistory() {
    if (history_ == nullptr) {
        HistoryHooks hooks;
        hooks.run = [this](const OperationRequest& request) {
            return RunOperation(request, false);
        };
        hooks.not_now = [this] { return HistoryNotNow(); };
        hooks.set_busy = [this](bool busy) {
            busy_ = busy;
            EnableControls();
        };
        // A print again may have gone to the print system: followed to its end.
        hooks.journal_changed = [this] { RefreshJournalCounts(); };
        hooks.view = [this](const std::string& file) {
            start_viewer(MainMod::Settings().AcrobatExe, file);
        };
        history_ =
            new frmHistory(station_->Journal(), station_->SpoolDir(), std::move(hooks), this);
        history_->setWindowIcon(windowIcon());
    }
    history_->Refresh();
    history_->show();
    history_->raise();
    history_->activateWindow();
}

void frmMain::MoreInfo() {
    if (SelectedRows().empty())
        return;
    frmJobInfo dialog(lvwPrintQ_, CDocument::Instance(), this);
    dialog.exec();
}

void frmMain::Start() {
    if (ticks_->Active())
        return;
    WaitCursor wait;
    station_->Start(Text(Text1(50)), Text(Text1(51)), Text(Text1(52)));
    SSTab1_->setTabEnabled(0, false);
    EnableControls();
}

void frmMain::Stop() {
    WaitCursor wait;
    station_->Stop([this] {
        SSTab1_->setTabEnabled(0, true);
        EnableControls();
    });
    // Stopped during a poll: the poll ends after its current document, and the Stop with it.
    if (Loop().StopPending())
        EnableControls();
}

// ---------------------------------------------------------------------------------------------
// Menus

void frmMain::ViewLogs() {
    frmLogView dialog(this);
    dialog.setWindowIcon(windowIcon());
    dialog.file_filter = "LINTR*.*";
    dialog.init_dir = MainMod::Settings().LogFileName;
    dialog.send_files_form = [](QWidget* parent) { return std::make_unique<frmLogSend>(parent); };
    dialog.exec();
}

void frmMain::Options() {
    const auto& s = MainMod::Settings();
    const std::string login_id = s.LoginId, password = s.LoginPwd, user_id = s.LoginUserId;
    {
        frmConfig dialog(this);
        dialog.exec();
    }
    station_->SettingsChanged();
    if (s.LoginId != login_id || s.LoginPwd != password || s.LoginUserId != user_id) {
        RunOperation({Operation::Logout}, false);
        results_->Clear();
        documents_ = DocumentList();
        EnableControls();
    }
}

void frmMain::BuildDesk() {
    desk_ = new DeskPresence(this);
    DeskTray& tray = desk_->Tray();
    tray.show_window = [this] {
        showNormal();
        raise();
        activateWindow();
    };
    // Start and Stop as their buttons: refused whenever the buttons are, and, like every command
    // of the window, while a dialog holds it.
    const auto held = [] { return QApplication::activeModalWidget() != nullptr; };
    tray.start = [this, held] {
        if (held() || !cmdStart_->isEnabled() || busy_)
            return;
        SSTab1_->setCurrentIndex(1);
        cmdStart_->click();
    };
    tray.stop = [this, held] {
        if (!held() && cmdStop_->isEnabled())
            cmdStop_->click();
    };
    tray.history = [this, held] {
        if (!held())
            ShowHistory();
    };
    tray.exit = [this, held] {
        if (!held())
            close();
    };
}

void frmMain::ShowDesk() {
    if (desk_ != nullptr)
        desk_->Loop(ticks_->Active(), Polling(), cmdStart_->isEnabled() && !busy_,
                    cmdStop_->isEnabled());
}

void frmMain::HelpContents() {
    Info("There is not help available at this time.", "Help");
}

void frmMain::About() {
    frmAbout dialog(this);
    dialog.SetIcon(windowIcon());
    dialog.exec();
}

// ---------------------------------------------------------------------------------------------
// Closing

void frmMain::RequestClose() {
    close_pending_ = true;
    // A running poll ends after the document it is at; the window closes once it has.
    if (Polling() && ticks_->Active())
        Stop();
    if (!unloaded_)
        close();
    if (unloaded_)
        return;
    // Refused while an operation runs: try again shortly.
    QTimer::singleShot(250, this, [this] {
        if (close_pending_ && !unloaded_)
            RequestClose();
    });
}

void frmMain::closeEvent(QCloseEvent* event) {
    if (unloaded_) {
        event->accept();
        return;
    }
    // Never in the middle of an operation.
    if (busy_ || Polling() || Loop().Stopping() || Sequencer::AnyRunning()) {
        event->ignore();
        return;
    }
    if (ticks_->Active())
        Stop();
    Unload();
    event->accept();
}

void frmMain::Unload() {
    unloaded_ = true;
    WaitCursor wait;
    try {
        MainMod::SearchFields f;
        for (const Criteria::Row& row : Criteria::kTable)
            f.manual[row.field] = Text(Text1(row.box));
        f.manual.status = Combo1_->currentText().toStdString();
        f.AutoCompany = Text(Text1(50));
        f.AutoBusDomain = Text(Text1(51));
        f.AutoQueuedBy = Text(Text1(52));
        MainMod::SaveSearchFields(f);
    } catch (const std::exception& e) {
        // The exit goes on: the session is still closed and the log ended. When a stop signal
        // asked for the exit nobody may be there to answer a box, so the failure is logged.
        ReportFailure(&e, close_pending_);
    }
    RunOperation({Operation::Logout}, false);
    LogMod::RemoveJobFiles();
    LogMod::Cleanup();
    station_->End();
    LogMod::LogIt("*** EXIT\r\n\r\n");
    results_->Clear();
    if (history_ != nullptr)
        history_->close();
    LogMod::Activity().Clear();
    MainMod::CloseLogFile();
    if (on_unloaded)
        on_unloaded();
}
