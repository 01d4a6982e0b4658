// The tray icon and its menu.
#include "lintor/gui/DeskTray.h"

#include "lintor/gui/AppIcon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

// The menu is made without a parent, so this object deletes it itself in the destructor.
DeskTray::DeskTray(QObject* parent) : QObject(parent), menu_(new QMenu) {
    // call() skips a command the window has not set, so that item does nothing.
    const auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    show_ = menu_->addAction("&Show");
    show_->setObjectName("trayShow");
    // Each lambda reads its std::function when triggered, not when connected, so the commands may
    // be assigned after construction.
    connect(show_, &QAction::triggered, this, [this, call] { call(show_window); });
    menu_->addSeparator();
    start_ = menu_->addAction("&Start Auto Print");
    start_->setObjectName("trayStart");
    connect(start_, &QAction::triggered, this, [this, call] { call(start); });
    stop_ = menu_->addAction("Sto&p Auto Print");
    stop_->setObjectName("trayStop");
    connect(stop_, &QAction::triggered, this, [this, call] { call(stop); });
    history_ = menu_->addAction("Print &History...");
    history_->setObjectName("trayPrintHistory");
    connect(history_, &QAction::triggered, this, [this, call] { call(history); });
    menu_->addSeparator();
    exit_ = menu_->addAction("E&xit");
    exit_->setObjectName("trayExit");
    connect(exit_, &QAction::triggered, this, [this, call] { call(exit); });

    // With no tray, icon_ stays null; Show then only updates the actions and the stored view.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        icon_ = new QSystemTrayIcon(this);
        icon_->setContextMenu(menu_);
        connect(icon_, &QSystemTrayIcon::activated, this,
                [this, call](QSystemTrayIcon::ActivationReason reason) {
                    // A single click or a double click shows the window. Other activation reasons,
                    // such as the context click that opens the menu, are ignored.
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        call(show_window);
                });
    }
}

DeskTray::~DeskTray() {
    // The icon goes first: it must not show a menu that is gone.
    delete icon_;
    delete menu_;
}

// The escape turns <, > and & into entities before the line breaks become <br>, so the only markup
// is what is added here. For example, "a\nb" becomes "<html>a<br>b</html>".
QString DeskTray::ToolTip(const DeskView& view) {
    // Trays show tooltips as rich text when they look like it; this one always does.
    return "<html>" + QString::fromStdString(view.tooltip).toHtmlEscaped().replace('\n', "<br>") +
           "</html>";
}

void DeskTray::Show(const DeskView& view, bool can_start, bool can_stop) {
    start_->setEnabled(can_start);
    stop_->setEnabled(can_stop);
    // The picture is drawn again only when it changes.
    const bool picture = !shown_ || view.picture != view_.picture;
    // shown_ forces the first picture to be drawn even when it equals the default view_'s. view_
    // is stored before the no-tray return, so View() always holds the last call's view.
    shown_ = true;
    view_ = view;
    if (icon_ == nullptr)
        return;
    if (picture)
        icon_->setIcon(AppIcon::WithBadge(view.picture));
    icon_->setToolTip(ToolTip(view));
    icon_->show();
}
