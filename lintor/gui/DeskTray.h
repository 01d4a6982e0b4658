// The tray icon of the window mode: the loop's state as a picture and a tooltip (decided by
// DeskStatus), and a menu (Show, Start or Stop Auto Print, Print History, Exit) whose commands
// go to the window. Without a tray on the desktop nothing is shown; the menu still exists, so the
// window can be driven the same way.
#pragma once

#include "lintor/core/DeskStatus.h"

#include <QObject>
#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

class DeskTray : public QObject {
    Q_OBJECT
public:
    // Shows the icon when the desktop has a tray (QSystemTrayIcon::isSystemTrayAvailable).
    explicit DeskTray(QObject* parent = nullptr);
    ~DeskTray() override;

    // The picture and tooltip of the view; Start and Stop enabled as the window's buttons are.
    void Show(const DeskView& view, bool can_start, bool can_stop);

    // The menu's commands (and a click on the icon: show_window).
    std::function<void()> show_window, start, stop, history, exit;

    const DeskView& View() const { return view_; }
    QMenu* Menu() const { return menu_; }
    QAction* ShowAction() const { return show_; }
    QAction* StartAction() const { return start_; }
    QAction* StopAction() const { return stop_; }
    QAction* HistoryAction() const { return history_; }
    QAction* ExitAction() const { return exit_; }
    // The tooltip as the tray gets it: rich text whose words are the view's, escaped, so that
    // outside text in it (a TE's message) cannot add links or pictures.
    static QString ToolTip(const DeskView& view);
    // The desktop's tray icon, or null when there is no tray.
    QSystemTrayIcon* Icon() const { return icon_; }

private:
    QMenu* menu_;
    QAction* show_;
    QAction* start_;
    QAction* stop_;
    QAction* history_;
    QAction* exit_;
    QSystemTrayIcon* icon_ = nullptr;
    DeskView view_;
    bool shown_ = false;
};
