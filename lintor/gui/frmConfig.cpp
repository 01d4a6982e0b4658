// The "Options" dialog.
#include "lintor/gui/frmConfig.h"

#include "common/CError.h"
#include "common/Error.h"
#include "common/MInfDisplay.h"
#include "lintor/core/ConfigRules.h"
#include "lintor/core/Settings.h"
#include "lintor/core/SettingsCheck.h"
#include "lintor/gui/DesktopOpen.h"
#include "lintor/gui/QtDisplay.h"
#include "platform/Printers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>

namespace {

using ConfigRules::Field;

// Which setting each text box Text1(index) holds.
constexpr Field kTextField[frmConfig::kTextBoxes] = {
    ConfigRules::FieldCount,     ConfigRules::PrintCopies, ConfigRules::PollPeriod,
    ConfigRules::SignalInterval, ConfigRules::CleanUpTime, ConfigRules::DaysToKeepFiles,
    ConfigRules::Host,           ConfigRules::Proxy,       ConfigRules::TimeOut,
    ConfigRules::LoginId,        ConfigRules::LoginPwd,    ConfigRules::LoginUserId,
    ConfigRules::PrintAttempts,  ConfigRules::JournalUrl,  ConfigRules::JournalPassword,
    ConfigRules::StationName};

// The text box of a setting.
int IndexOf(Field field) {
    // Box 0 holds FieldCount, which is no setting, so the search starts at 1 and 0 doubles as "no
    // box"; callers test for index > 0. IndexOf(ConfigRules::TimeOut) gives 8.
    for (int i = 1; i < frmConfig::kTextBoxes; ++i)
        if (kTextField[i] == field)
            return i;
    return 0;
}

bool IsNumberField(Field field) {
    // These are the six settings whose boxes hold whole numbers. LeaveField sends them through
    // LeaveNumberField, and Done checks the same boxes 1, 2, 3, 5, 8 and 12 before saving.
    return field == ConfigRules::PrintCopies || field == ConfigRules::PollPeriod ||
           field == ConfigRules::SignalInterval || field == ConfigRules::DaysToKeepFiles ||
           field == ConfigRules::TimeOut || field == ConfigRules::PrintAttempts;
}

// Admits a text only when the field's entry rule does, typed or pasted alike.
class RuleValidator : public QValidator {
public:
    RuleValidator(ConfigRules::EntryRule rule, QObject* parent) : QValidator(parent), rule_(rule) {}
    State validate(QString& input, int&) const override {
        // There is no Intermediate state: a text the rule does not admit is refused outright.
        // Every keystroke and paste must therefore leave a text the rule admits. The cursor
        // position is not used.
        return ConfigRules::Admits(rule_, input.toStdString()) ? Acceptable : Invalid;
    }

private:
    ConfigRules::EntryRule rule_;
};

QGroupBox* Frame(const QString& caption, QWidget* parent, const QString& name) {
    auto* frame = new QGroupBox(caption, parent);
    frame->setObjectName(name);
    return frame;
}

// A scroll area that asks for its content's whole size: the dialog is as large as its tabs
// wherever the screen has the room.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
    }
    // Reports the content's full size plus the frame on both sides, so the dialog's own size hint
    // grows to the whole tab. FitScreen later shrinks the dialog to the screen, and the area then
    // scrolls.
    QSize sizeHint() const override {
        const int frame = 2 * frameWidth();
        return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
    }
};

void ShowInformation(const std::string& text) {
    // A one-button information box. It is used for the leaving checks' messages and for the
    // restart notice after Done.
    MInfDisplay::CurrentDisplay().Show(
        {text, "", MInfDisplay::Icon::Information, MInfDisplay::Buttons::Ok});
}

// The Routes table's columns.
enum RouteColumn { kOrder, kMatch, kPrinter, kCopies, kOptions, kRouteColumns };

} // namespace

// WindowCloseButtonHint is left out of the flags, so the dialog has no close box. It ends through
// Cancel, Escape (reject) or Done.
frmConfig::frmConfig(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Options"));
    setObjectName(QStringLiteral("frmConfig"));

    SSTab1_ = new QTabWidget(this);
    SSTab1_->setObjectName(QStringLiteral("SSTab1"));
    auto* network = new QWidget;
    auto* processing = new QWidget;
    auto* routes = new QWidget;
    SSTab1_->addTab(network, QStringLiteral("Network"));
    SSTab1_->addTab(processing, QStringLiteral("Processing"));
    SSTab1_->addTab(routes, QStringLiteral("Routes"));

    // Each box takes its length limit from its field's entry rule. It gets a validator only when
    // the rule limits digits or length, and gets this dialog as event filter for scrolling, Enter
    // and the leaving check. The box is stored under the index given, which is also the kTextField
    // position that names its setting.
    auto makeText = [this](int index, QWidget* parent) {
        auto* box = new QLineEdit(parent);
        box->setObjectName(QStringLiteral("Text1_%1").arg(index));
        const ConfigRules::EntryRule rule = ConfigRules::RuleOf(kTextField[index]);
        if (rule.max_length > 0)
            box->setMaxLength(rule.max_length);
        if (rule.digits_only || rule.max_length > 0)
            box->setValidator(new RuleValidator(rule, box));
        box->installEventFilter(this);
        text1_[index] = box;
        return box;
    };
    // A label with its accelerator leading to the box, and an optional unit after the box.
    auto addRow = [](QGridLayout* grid, int row, const QString& label, QWidget* field,
                     const QString& unit = QString(), bool narrow = false) {
        auto* caption = new QLabel(label);
        caption->setBuddy(field);
        grid->addWidget(caption, row, 0);
        // A narrow field is capped at 60 pixels and shares its cell with the unit and a stretch,
        // so the unit sits right after the box instead of at the far edge.
        if (narrow) {
            auto* line = new QHBoxLayout;
            field->setMaximumWidth(60);
            line->addWidget(field);
            if (!unit.isEmpty())
                line->addWidget(new QLabel(unit));
            line->addStretch();
            grid->addLayout(line, row, 1);
        } else {
            grid->addWidget(field, row, 1);
        }
    };

    // Network: TE Connection and Login.
    {
        auto* layout = new QVBoxLayout(network);
        auto* connection = Frame(QStringLiteral("TE Connection"), network, "Frame1_5");
        auto* grid = new QGridLayout(connection);
        // The indexes passed to makeText are kTextField positions: 6 is Host, 7 Proxy, 8 TimeOut,
        // and 9 to 11 the login below.
        addRow(grid, 0, QStringLiteral("&TE URL:"), makeText(6, connection));
        addRow(grid, 1, QStringLiteral("Pro&xy Server:"), makeText(7, connection));
        addRow(grid, 2, QStringLiteral("&Time Out:"), makeText(8, connection),
               QStringLiteral("seconds"), true);
        layout->addWidget(connection);
        auto* login = Frame(QStringLiteral("Login"), network, "Frame1_6");
        grid = new QGridLayout(login);
        addRow(grid, 0, QStringLiteral("&Login ID:"), makeText(9, login));
        addRow(grid, 1, QStringLiteral("&Password:"), makeText(10, login));
        addRow(grid, 2, QStringLiteral("&User ID:"), makeText(11, login));
        layout->addWidget(login);
        // The journal shared by several print stations; empty: this station's own.
        auto* journal = Frame(QStringLiteral("Shared Print Journal"), network, "Frame1_7");
        grid = new QGridLayout(journal);
        addRow(grid, 0, QStringLiteral("Jou&rnal URL:"), makeText(13, journal));
        addRow(grid, 1, QStringLiteral("Journal Pass&word:"), makeText(14, journal));
        addRow(grid, 2, QStringLiteral("Stati&on Name:"), makeText(15, journal));
        text1_[13]->setPlaceholderText(QStringLiteral("postgresql://host/database"));
        layout->addWidget(journal);
        // Where a station without a window sends its alerts, and the header they carry.
        auto* alerts = Frame(QStringLiteral("Alerts"), network, "Frame1_8");
        grid = new QGridLayout(alerts);
        // The more_ boxes are not made by makeText, so they have no entry rule or validator. The
        // constructor fills them by index below (0 working hours, 1 alert address, 2 alert
        // header).
        more_[1] = new QLineEdit(alerts);
        more_[1]->setObjectName(QStringLiteral("txtAlertUrl"));
        more_[1]->setPlaceholderText(QStringLiteral("https://alerts.example.com/lintor"));
        addRow(grid, 0, QStringLiteral("Alert &Address:"), more_[1]);
        more_[2] = new QLineEdit(alerts);
        more_[2]->setObjectName(QStringLiteral("txtAlertHeader"));
        more_[2]->setPlaceholderText(QStringLiteral("Authorization: Bearer ..."));
        more_[2]->setEchoMode(QLineEdit::Password);
        addRow(grid, 1, QStringLiteral("Alert Head&er:"), more_[2]);
        layout->addWidget(alerts);
        layout->addStretch();
        // The passwords are masked as they are typed.
        text1_[10]->setEchoMode(QLineEdit::Password);
        text1_[14]->setEchoMode(QLineEdit::Password);
    }
    // Processing: Auto Print Options, Cleanup Local Log Files, Printer.
    {
        auto* layout = new QGridLayout(processing);
        auto* autoPrint = Frame(QStringLiteral("Auto Print Options"), processing, "Frame1_1");
        auto* grid = new QGridLayout(autoPrint);
        addRow(grid, 0, QStringLiteral("&Polling Period:"), makeText(2, autoPrint),
               QStringLiteral("minutes"), true);
        addRow(grid, 1, QStringLiteral("&Signal Interval:"), makeText(3, autoPrint),
               QStringLiteral("minutes"), true);
        // The check boxes are also built outside makeText; they get the event filter after all
        // three tabs are built.
        check1_[0] = new QCheckBox(QStringLiteral("&Auto Start?"), autoPrint);
        check1_[0]->setObjectName(QStringLiteral("Check1_0"));
        check1_[1] = new QCheckBox(QStringLiteral("Deb&ug Mode?"), autoPrint);
        check1_[1]->setObjectName(QStringLiteral("Check1_1"));
        grid->addWidget(check1_[0], 2, 0, 1, 2);
        grid->addWidget(check1_[1], 3, 0, 1, 2);
        grid->setRowStretch(4, 1);
        layout->addWidget(autoPrint, 0, 0);

        auto* cleanup = Frame(QStringLiteral("Cleanup Local Log Files"), processing, "Frame1_2");
        grid = new QGridLayout(cleanup);
        addRow(grid, 0, QStringLiteral("Clean&up Time:"), makeText(4, cleanup), QString(), true);
        addRow(grid, 1, QStringLiteral("Keep &Files For:"), makeText(5, cleanup),
               QStringLiteral("days"), true);
        grid->setRowStretch(2, 1);
        layout->addWidget(cleanup, 0, 1);

        auto* printer = Frame(QStringLiteral("Printer"), processing, "Frame1_4");
        grid = new QGridLayout(printer);
        cboPrinter_ = new QComboBox(printer);
        cboPrinter_->setObjectName(QStringLiteral("cboPrinter"));
        cboPrinter_->installEventFilter(this);
        addRow(grid, 0, QStringLiteral("&Name:"), cboPrinter_);
        addRow(grid, 1, QStringLiteral("No. Of Co&pies:"), makeText(1, printer), QString(), true);
        // How often a print that failed is tried before it needs attention.
        addRow(grid, 2, QStringLiteral("Print Atte&mpts:"), makeText(12, printer), QString(), true);
        grid->setColumnStretch(1, 1);
        layout->addWidget(printer, 1, 0, 1, 2);
        // When the auto-print loop may print; empty: always.
        auto* hours = Frame(QStringLiteral("Working Hours"), processing, "Frame1_9");
        grid = new QGridLayout(hours);
        more_[0] = new QLineEdit(hours);
        more_[0]->setObjectName(QStringLiteral("txtPollHours"));
        more_[0]->setPlaceholderText(QStringLiteral("Mon-Fri 07:30-18:00, Sat 09:00-12:00"));
        addRow(grid, 0, QStringLiteral("Wor&king Hours:"), more_[0]);
        grid->setColumnStretch(1, 1);
        layout->addWidget(hours, 2, 0, 1, 2);
        layout->setRowStretch(3, 1);
    }
    // Routes: which printer, copies and options each document gets; the first route that
    // matches wins.
    {
        auto* layout = new QVBoxLayout(routes);
        // Cells cannot be edited in place. A route changes only through txtRoute_, one row at a
        // time, so routes_ stays the one source the table is refilled from.
        tblRoutes_ = new QTableWidget(0, kRouteColumns, routes);
        tblRoutes_->setObjectName(QStringLiteral("tblRoutes"));
        tblRoutes_->setHorizontalHeaderLabels({QStringLiteral("Order"), QStringLiteral("Match"),
                                               QStringLiteral("Printer"), QStringLiteral("Copies"),
                                               QStringLiteral("Options")});
        tblRoutes_->setSelectionBehavior(QAbstractItemView::SelectRows);
        tblRoutes_->setSelectionMode(QAbstractItemView::SingleSelection);
        tblRoutes_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tblRoutes_->verticalHeader()->hide();
        tblRoutes_->horizontalHeader()->setStretchLastSection(true);
        tblRoutes_->setMinimumHeight(120);
        tblRoutes_->installEventFilter(this);
        layout->addWidget(tblRoutes_);
        auto* edit = new QHBoxLayout;
        txtRoute_ = new QLineEdit(routes);
        txtRoute_->setObjectName(QStringLiteral("txtRoute"));
        txtRoute_->setPlaceholderText(
            QStringLiteral("DocumentType=POL|SCH; Printer=Office_Duplex; Copies=2"));
        txtRoute_->installEventFilter(this);
        auto* caption = new QLabel(QStringLiteral("&Route:"), routes);
        caption->setBuddy(txtRoute_);
        edit->addWidget(caption);
        edit->addWidget(txtRoute_, 1);
        layout->addLayout(edit);
        auto* buttons = new QHBoxLayout;
        cmdRouteAdd_ = new QPushButton(QStringLiteral("&Add"), routes);
        cmdRouteAdd_->setObjectName(QStringLiteral("cmdRouteAdd"));
        cmdRouteRemove_ = new QPushButton(QStringLiteral("Re&move"), routes);
        cmdRouteRemove_->setObjectName(QStringLiteral("cmdRouteRemove"));
        cmdRouteUp_ = new QPushButton(QStringLiteral("Move &Up"), routes);
        cmdRouteUp_->setObjectName(QStringLiteral("cmdRouteUp"));
        cmdRouteDown_ = new QPushButton(QStringLiteral("Move Do&wn"), routes);
        cmdRouteDown_->setObjectName(QStringLiteral("cmdRouteDown"));
        for (QPushButton* button : {cmdRouteAdd_, cmdRouteRemove_, cmdRouteUp_, cmdRouteDown_}) {
            button->setAutoDefault(false);
            button->installEventFilter(this);
            buttons->addWidget(button);
        }
        buttons->addStretch();
        layout->addLayout(buttons);
        // The table and its controls stay together at the top, in view on a small screen.
        layout->addStretch(1);
        connect(tblRoutes_, &QTableWidget::itemSelectionChanged, this, &frmConfig::RouteSelected);
        connect(txtRoute_, &QLineEdit::textEdited, this, &frmConfig::RouteEdited);
        connect(cmdRouteAdd_, &QPushButton::clicked, this, &frmConfig::AddRoute);
        connect(cmdRouteRemove_, &QPushButton::clicked, this, &frmConfig::RemoveRoute);
        // Up and down share MoveRoute; each lambda fixes its direction.
        connect(cmdRouteUp_, &QPushButton::clicked, this, [this] { MoveRoute(true); });
        connect(cmdRouteDown_, &QPushButton::clicked, this, [this] { MoveRoute(false); });
    }
    // The more_ boxes and check boxes were built outside makeText, so they join the event filter
    // here.
    for (QLineEdit* box : more_)
        box->installEventFilter(this);
    for (QCheckBox* box : check1_)
        box->installEventFilter(this);

    cmdHelp_ = new QPushButton(QStringLiteral("&Help"), this);
    cmdHelp_->setObjectName(QStringLiteral("cmdHelp"));
    cmdCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    cmdDone_ = new QPushButton(QStringLiteral("&Done"), this);
    cmdDone_->setObjectName(QStringLiteral("cmdDone"));
    for (QPushButton* button : {cmdHelp_, cmdCancel_, cmdDone_})
        button->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdHelp_);
    buttons->addStretch();
    buttons->addWidget(cmdCancel_);
    buttons->addWidget(cmdDone_);
    // The tabs scroll when the screen is too small for them (a small screen, a large scale
    // factor); the buttons under them always show.
    tabArea_ = new FittingScrollArea(this);
    tabArea_->setObjectName(QStringLiteral("TabArea"));
    tabArea_->setWidget(SSTab1_);
    auto* main = new QVBoxLayout(this);
    main->addWidget(tabArea_, 1);
    main->addLayout(buttons);

    // Tab order: the fields as they stand, then the buttons from left to right.
    QWidget* order[] = {SSTab1_,         text1_[6],   text1_[7],     text1_[8],   text1_[9],
                        text1_[10],      text1_[11],  text1_[13],    text1_[14],  text1_[15],
                        more_[1],        more_[2],    text1_[2],     text1_[3],   check1_[0],
                        check1_[1],      text1_[4],   text1_[5],     cboPrinter_, text1_[1],
                        text1_[12],      more_[0],    tblRoutes_,    txtRoute_,   cmdRouteAdd_,
                        cmdRouteRemove_, cmdRouteUp_, cmdRouteDown_, cmdHelp_,    cmdCancel_,
                        cmdDone_};
    // Each neighbouring pair is chained, so the order of the list is the Tab order. A control
    // added to the dialog must be placed in the list to get its place in the chain.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(cmdHelp_, &QPushButton::clicked, this, &frmConfig::Help);
    connect(cmdCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdDone_, &QPushButton::clicked, this, &frmConfig::Done);
    // A tab shows from its top, whatever the one before was scrolled to.
    connect(SSTab1_, &QTabWidget::currentChanged, this, [this] { tabArea_->ensureVisible(0, 0); });

    // Fill the fields; the loading flag keeps these changes from setting changed marks.
    const MainMod::ProgramSettings& s = MainMod::Settings();
    // The change marks are connected only after this filling, so these setText calls cannot set
    // them in any case.
    text1_[1]->setText(QString::number(s.PrintCopies));
    text1_[2]->setText(QString::number(s.PollPeriod));
    text1_[3]->setText(QString::number(s.SignalInterval));
    text1_[5]->setText(QString::number(s.DaysToKeepFiles));
    text1_[8]->setText(QString::number(s.TimeOut));
    check1_[0]->setChecked(s.AutoStart);
    check1_[1]->setChecked(s.Debug);
    text1_[4]->setText(QString::fromStdString(s.CleanUpTime.Format("HH:NN:SS")));
    text1_[6]->setText(QString::fromStdString(s.Host));
    text1_[7]->setText(QString::fromStdString(s.Proxy));
    text1_[9]->setText(QString::fromStdString(s.LoginId));
    text1_[10]->setText(QString::fromStdString(s.LoginPwd));
    text1_[11]->setText(QString::fromStdString(s.LoginUserId));
    text1_[12]->setText(QString::number(s.PrintAttempts));
    text1_[13]->setText(QString::fromStdString(s.JournalUrl));
    text1_[14]->setText(QString::fromStdString(s.JournalPassword));
    text1_[15]->setText(QString::fromStdString(s.StationName));
    more_[0]->setText(QString::fromStdString(s.PollHours.Text()));
    more_[1]->setText(QString::fromStdString(s.AlertUrl));
    more_[2]->setText(QString::fromStdString(s.AlertHeader));
    // The routes as the file holds them, those with mistakes too, to be mended here.
    routes_.Load(s.IniFileName);
    // The first route is selected when there is one; -1 clears the selection, which disables the
    // route box and its buttons.
    FillRoutes(routes_.Count() > 0 ? 0 : -1);
    // If listing the printers fails, the error is recorded and shown, and the dialog still opens
    // with whatever the combo box holds by then.
    try {
        for (const auto& printer : Printers::List())
            cboPrinter_->addItem(QString::fromStdString(printer.device));
        // The saved printer is matched exactly and case-sensitively. When it is missing, the
        // system default printer is tried; when that fails too, selected stays -1 and the combo
        // shows no choice.
        int selected = cboPrinter_->findText(QString::fromStdString(s.PrinterName),
                                             Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (selected < 0) {
            std::string device, driver, port;
            Printers::GetDefaultPrinter(device, driver, port);
            if (!device.empty())
                selected = cboPrinter_->findText(QString::fromStdString(device),
                                                 Qt::MatchExactly | Qt::MatchCaseSensitive);
        }
        cboPrinter_->setCurrentIndex(selected);
    } catch (const RuntimeError& e) {
        RecordError(SharedError(), e, "frmConfig:Form_Load");
        MInfDisplay::ShowError(SharedError());
    }

    // Each change mark is indexed like its control, so Done can map it to its field through
    // kTextField or kMoreFields.
    for (int i = 1; i < kTextBoxes; ++i)
        connect(text1_[i], &QLineEdit::textChanged, this, [this, i] {
            if (!loading_)
                textChanged_[i] = true;
        });
    for (int i = 0; i < 2; ++i)
        connect(check1_[i], &QCheckBox::toggled, this, [this, i] {
            if (!loading_)
                checkChanged_[i] = true;
        });
    for (size_t i = 0; i < more_.size(); ++i)
        connect(more_[i], &QLineEdit::textChanged, this, [this, i] {
            if (!loading_)
                moreChanged_[i] = true;
        });
    connect(cboPrinter_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 (the list emptied or nothing chosen) is not counted as a change.
        if (!loading_ && index >= 0)
            printerChanged_ = true;
    });

    SSTab1_->setCurrentIndex(0);
    // 5835 x 4620 twips.
    resize(std::max(sizeHint().width(), 389), std::max(sizeHint().height(), 308));
    // This size is fixed for now; FitScreen may shrink it on the first show when the screen is
    // smaller.
    setFixedSize(size());
    QtDisplay::CentreForm(this);
}

QLineEdit* frmConfig::Text1(int index) const {
    // Index 0 has no setting and gives null, like any index out of range.
    return index >= 1 && index < kTextBoxes ? text1_[index] : nullptr;
}

QCheckBox* frmConfig::Check1(int index) const {
    return index >= 0 && index < 2 ? check1_[index] : nullptr;
}

void frmConfig::showEvent(QShowEvent* event) {
    // FitScreen runs once, on the first show the program makes, before the base class shows the
    // window. loading_ is cleared only at the end, so the change marks count only once the dialog
    // is up.
    if (!event->spontaneous() && !fitted_) {
        fitted_ = true;
        FitScreen();
    }
    QDialog::showEvent(event);
    loading_ = false;
}

void frmConfig::FitScreen() {
    // The room is the screen's available area less the window frame. The dialog is shrunk to it,
    // but never below its minimum size hint, and is re-centred only when its size changes.
    // Example: an area 900 pixels high with a 30-pixel title bar leaves 870, so a dialog 950 high
    // becomes 870 and its tabs scroll.
    const QScreen* shown_on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (shown_on == nullptr)
        return;
    // The frame's size is known only once it is on the screen: until then, at least a title
    // bar's height is kept for it.
    QSize frame = frameGeometry().size() - geometry().size();
    frame.setHeight(
        std::max(frame.height(), style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this)));
    const QSize room = shown_on->availableGeometry().size() - frame;
    const QSize fitted = size().boundedTo(room).expandedTo(minimumSizeHint());
    if (fitted != size()) {
        setFixedSize(fitted);
        QtDisplay::CentreForm(this);
    }
}

void frmConfig::keyPressEvent(QKeyEvent* event) {
    // F1 opens the help just as the Help button does.
    if (event->key() == Qt::Key_F1) {
        Help();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool frmConfig::eventFilter(QObject* watched, QEvent* event) {
    // A control that takes the focus (Tab, Enter, its access key) is scrolled into view.
    if (event->type() == QEvent::FocusIn)
        if (auto* field = qobject_cast<QWidget*>(watched); field && SSTab1_->isAncestorOf(field))
            tabArea_->ensureWidgetVisible(field);
    // Enter moves to the next control, as Tab does; a box selects its text on entry.
    if (QtDisplay::FieldEvent(watched, event, [this] { focusNextChild(); }))
        return true;
    // Focus lost because the window was deactivated or a popup opened does not start the check, so
    // switching to another window raises no message.
    if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        auto* box = qobject_cast<QLineEdit*>(watched);
        // The check runs once the focus has moved on, so a click is never swallowed by a box.
        if (box != nullptr && reason != Qt::ActiveWindowFocusReason &&
            reason != Qt::PopupFocusReason)
            QTimer::singleShot(0, this, [this, box] {
                // checking_ stops a second check while the first one's message box is up, since
                // the box's own focus changes would come back here. isVisible skips the check once
                // the dialog has closed.
                if (isVisible() && !checking_)
                    LeaveField(box);
            });
    }
    return QDialog::eventFilter(watched, event);
}

// Returns false only when a number box's check produced a message; the box's text may be rewritten
// either way. The clean-up time is only normalised, never refused. A box outside text1_, such as a
// more_ box, passes: std::find gives end, whose index is kTextBoxes.
bool frmConfig::LeaveField(QLineEdit* box) {
    const int index =
        static_cast<int>(std::find(text1_.begin(), text1_.end(), box) - text1_.begin());
    if (index <= 0 || index >= kTextBoxes)
        return true;
    const Field field = kTextField[index];
    if (field == ConfigRules::CleanUpTime) {
        const std::string text = ConfigRules::LeaveCleanUpTime(box->text().toStdString());
        if (box->text().toStdString() != text)
            box->setText(QString::fromStdString(text));
        return true;
    }
    if (!IsNumberField(field))
        return true;
    const auto result = ConfigRules::LeaveNumberField(field, box->text().toStdString());
    if (box->text().toStdString() != result.text)
        box->setText(QString::fromStdString(result.text));
    if (result.message.empty())
        return true;
    checking_ = true;
    ShowInformation(result.message);
    checking_ = false;
    // A box's parent is its frame and the frame's parent is the tab page, so this brings up the
    // tab that holds the box before focusing it.
    SSTab1_->setCurrentWidget(box->parentWidget()->parentWidget());
    box->setFocus(Qt::OtherFocusReason);
    return false;
}

// Every problem is listed in one message. Only errors mark their controls changed, and only the
// first error that names a route row or a known control takes the focus. The mark makes Done write
// the control's value back even if it is left as shown.
void frmConfig::ShowProblems(const std::vector<SettingsCheck::Problem>& problems) {
    if (problems.empty())
        return;
    MInfDisplay::CurrentDisplay().Show(
        {"The settings have problems; Options opens to mend those it holds.\n\n" +
             SettingsCheck::Lines(problems),
         "", MInfDisplay::Icon::Warning, MInfDisplay::Buttons::Ok});
    bool focused = false;
    for (const SettingsCheck::Problem& problem : problems) {
        if (problem.severity != SettingsCheck::Severity::Error)
            continue;
        // A route's problem: the Routes tab opens on its row, to be mended or removed there.
        if (std::optional<size_t> row = routes_.RowOf(problem.key)) {
            if (!focused) {
                focused = true;
                tblRoutes_->selectRow(static_cast<int>(*row));
                FocusField(txtRoute_);
            }
            continue;
        }
        const auto field = ConfigRules::FieldOfKey(problem.key);
        if (!field)
            continue;
        // Done saves what the field shows (the value used meanwhile, or the one typed), so the
        // file is mended even when the shown value is kept.
        QWidget* widget = nullptr;
        if (*field == ConfigRules::PrinterName) {
            widget = cboPrinter_;
            printerChanged_ = true;
        } else if (*field == ConfigRules::AutoStart || *field == ConfigRules::Debug) {
            const int index = *field == ConfigRules::AutoStart ? 0 : 1;
            widget = check1_[index];
            checkChanged_[index] = true;
        } else if (const int index = IndexOf(*field); index > 0) {
            widget = text1_[index];
            textChanged_[index] = true;
        } else {
            // A more_ box is found by matching kMoreFields, which runs parallel to more_.
            for (size_t i = 0; i < more_.size(); ++i)
                if (kMoreFields[i] == *field) {
                    widget = more_[i];
                    moreChanged_[i] = true;
                }
        }
        // Errors after the first still get their changed mark; they just leave the focus where the
        // first one put it.
        if (widget == nullptr || focused)
            continue;
        focused = true;
        for (int tab = 0; tab < SSTab1_->count(); ++tab)
            if (SSTab1_->widget(tab)->isAncestorOf(widget))
                SSTab1_->setCurrentIndex(tab);
        widget->setFocus(Qt::OtherFocusReason);
    }
}

void frmConfig::Help() {
    // Taking the focus onto the dialog first makes the current box lose it, which queues that
    // box's leaving check.
    setFocus();
    DesktopOpen::OpenHelpFile();
}

// Nothing is saved until every check passes: the changed number boxes, then CheckDone over all
// values, then the routes. Only then are the changed settings and routes written and a restart
// notice shown.
void frmConfig::Done() {
    // A changed number that failed its leaving check is never saved. An unchanged one is not
    // saved either, so it is not checked: a setting missing from the file shows as 0 and must not
    // keep the dialog from closing.
    for (const int index : {1, 2, 3, 5, 8, 12})
        if (textChanged_[index] && !LeaveField(text1_[index]))
            return;
    // The clean-up time is only normalised on leaving, so its result is not tested.
    if (textChanged_[4])
        LeaveField(text1_[4]);

    // Values hold every field, changed or not, so CheckDone sees the whole set.
    ConfigRules::Values values;
    for (int i = 1; i < kTextBoxes; ++i)
        values.texts[kTextField[i]] = text1_[i]->text().toStdString();
    for (size_t i = 0; i < more_.size(); ++i)
        values.texts[kMoreFields[i]] = more_[i]->text().toStdString();
    values.texts[ConfigRules::PrinterName] = cboPrinter_->currentText().toStdString();
    values.auto_start = check1_[0]->isChecked();
    values.debug = check1_[1]->isChecked();

    CError error;
    // CheckDone names the field that failed. BoxOf gives its box when it is a text box or a more_
    // box, and null for the printer or a check box, in which case FocusField does nothing.
    if (const auto failed = ConfigRules::CheckDone(values, error)) {
        MInfDisplay::ShowError(error);
        FocusField(BoxOf(*failed));
        return;
    }
    // The routes are checked before anything is saved: a route that cannot be saved keeps the
    // dialog open on it.
    if (routes_.Changed() && ShowRouteProblems(routes_.Check(true)))
        return;

    // Indexed by field; a field not set below stays false and is not saved.
    bool changed[ConfigRules::FieldCount] = {};
    for (int i = 1; i < kTextBoxes; ++i)
        changed[kTextField[i]] = textChanged_[i];
    changed[ConfigRules::AutoStart] = checkChanged_[0];
    changed[ConfigRules::Debug] = checkChanged_[1];
    for (size_t i = 0; i < more_.size(); ++i)
        changed[kMoreFields[i]] = moreChanged_[i];
    // The printer counts as changed only while a choice is current, so an empty selection never
    // overwrites the saved name.
    changed[ConfigRules::PrinterName] = printerChanged_ && cboPrinter_->currentIndex() >= 0;
    try {
        ConfigRules::SaveChanged(values, changed);
        // The routes are saved after the settings, and the in-memory routes are replaced only when
        // the save reports no problems. A problem here keeps the dialog open with the settings
        // already written.
        if (routes_.Changed()) {
            const RoutesTable::Verdict saved = routes_.Save(MainMod::Settings().IniFileName);
            if (ShowRouteProblems(saved))
                return;
            MainMod::Settings().Routes = saved.routes;
        }
    } catch (const std::exception& e) {
        RecordError(SharedError(), e, "frmConfig:cmdDone_Click");
        MInfDisplay::ShowError(SharedError());
        return;
    }
    // NeedsRestart decides from the change marks whether the notice shows; the dialog closes
    // either way.
    if (ConfigRules::NeedsRestart(changed))
        ShowInformation("Changes will not take effect until you re-start.");
    accept();
}

// Text boxes are searched first, then more_. The printer combo and the check boxes are not line
// edits, so they give null.
QLineEdit* frmConfig::BoxOf(ConfigRules::Field field) const {
    if (const int index = IndexOf(field); index > 0)
        return text1_[index];
    for (size_t i = 0; i < more_.size(); ++i)
        if (kMoreFields[i] == field)
            return more_[i];
    return nullptr;
}

// Brings up the tab holding the field, then focuses it. Null is ignored, so callers may pass
// BoxOf's result directly.
void frmConfig::FocusField(QWidget* field) {
    if (field == nullptr)
        return;
    for (int tab = 0; tab < SSTab1_->count(); ++tab)
        if (SSTab1_->widget(tab)->isAncestorOf(field))
            SSTab1_->setCurrentIndex(tab);
    field->setFocus(Qt::OtherFocusReason);
}

void frmConfig::FillRoutes(int selected) {
    // The table's signals are blocked, so rebuilding the rows fires no RouteSelected per row.
    // RouteSelected is called once at the end to bring txtRoute_ and the buttons in line.
    const QSignalBlocker blocker(tblRoutes_);
    tblRoutes_->setRowCount(static_cast<int>(routes_.Count()));
    for (size_t row = 0; row < routes_.Count(); ++row) {
        const RoutesTable::Cells cells = routes_.CellsOf(row);
        // A route that cannot be read shows its text and why; it is not saved until mended.
        const bool bad = !cells.problem.empty();
        // A route with a problem shows its raw text under Match and "Not used: " with the reason
        // under Options. Its tooltip gives the problem, while a sound route's tooltip gives its
        // whole text.
        const std::string texts[kRouteColumns] = {
            cells.order, bad ? routes_.Text(row) : cells.match, cells.printer, cells.copies,
            bad ? "Not used: " + cells.problem : cells.options};
        for (int column = 0; column < kRouteColumns; ++column) {
            auto* item = new QTableWidgetItem(QString::fromStdString(texts[column]));
            item->setToolTip(QString::fromStdString(bad ? cells.problem : routes_.Text(row)));
            tblRoutes_->setItem(static_cast<int>(row), column, item);
        }
    }
    tblRoutes_->resizeColumnsToContents();
    if (selected >= 0 && selected < tblRoutes_->rowCount())
        tblRoutes_->selectRow(selected);
    else
        tblRoutes_->clearSelection();
    RouteSelected();
}

void frmConfig::RouteSelected() {
    const int row = tblRoutes_->currentRow();
    // A row counts as chosen only when it is both current and selected. clearSelection leaves a
    // current row in place, so without the selection test the editor would stay on a row no longer
    // shown as chosen.
    const bool chosen = row >= 0 && row < static_cast<int>(routes_.Count()) &&
                        tblRoutes_->selectionModel()->isRowSelected(row, QModelIndex());
    const QString text =
        chosen ? QString::fromStdString(routes_.Text(static_cast<size_t>(row))) : QString();
    // The text is set only when it differs, so the refill after each keystroke leaves txtRoute_'s
    // cursor where it was.
    if (txtRoute_->text() != text)
        txtRoute_->setText(text);
    txtRoute_->setEnabled(chosen);
    cmdRouteRemove_->setEnabled(chosen);
    cmdRouteUp_->setEnabled(chosen && row > 0);
    // Down is enabled only above the last row; with 3 routes, row 2 cannot move down.
    cmdRouteDown_->setEnabled(chosen && row + 1 < static_cast<int>(routes_.Count()));
}

// textEdited fires only on typing, not on setText, so the text change made by the refill does not
// come back here.
void frmConfig::RouteEdited(const QString& text) {
    const int row = tblRoutes_->currentRow();
    if (row < 0 || row >= static_cast<int>(routes_.Count()))
        return;
    routes_.SetText(static_cast<size_t>(row), text.toStdString());
    FillRoutes(row);
}

void frmConfig::AddRoute() {
    // A new route prints on the printer chosen for the rest, until it is given its own.
    const std::string printer = cboPrinter_->currentText().toStdString();
    // Add gives the new route's row, which is then selected with its text highlighted for
    // replacing.
    const size_t row = routes_.Add("Printer=" + printer);
    FillRoutes(static_cast<int>(row));
    txtRoute_->setFocus(Qt::OtherFocusReason);
    txtRoute_->selectAll();
}

void frmConfig::RemoveRoute() {
    const int row = tblRoutes_->currentRow();
    if (row < 0 || row >= static_cast<int>(routes_.Count()))
        return;
    routes_.Remove(static_cast<size_t>(row));
    // The same row index stays selected, or the new last row when the last one was removed, and -1
    // clears the selection when none are left. Removing row 2 of 3 gives min(2, 1) = 1.
    FillRoutes(std::min(row, static_cast<int>(routes_.Count()) - 1));
}

void frmConfig::MoveRoute(bool up) {
    const int row = tblRoutes_->currentRow();
    if (row < 0)
        return;
    const bool moved =
        up ? routes_.MoveUp(static_cast<size_t>(row)) : routes_.MoveDown(static_cast<size_t>(row));
    // MoveUp and MoveDown report false at the edges, and the table is then left as it is.
    if (moved)
        FillRoutes(up ? row - 1 : row + 1);
}

// Returns true when there are problems, after listing them all and opening the verdict's row in
// the route box; callers stop saving on true.
bool frmConfig::ShowRouteProblems(const RoutesTable::Verdict& verdict) {
    if (verdict.problems.empty())
        return false;
    std::string lines;
    for (const RouteProblem& problem : verdict.problems)
        lines += "\n" + problem.Message();
    MInfDisplay::CurrentDisplay().Show({"The routes cannot be saved:" + lines, "",
                                        MInfDisplay::Icon::Warning, MInfDisplay::Buttons::Ok});
    tblRoutes_->selectRow(static_cast<int>(verdict.row));
    FocusField(txtRoute_);
    return true;
}
