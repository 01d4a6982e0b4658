// The window's presence on the desktop while it is out of sight: the tray icon and the desktop
// notifications. The core decides (DeskStatus, the engine's DeskNotices); this shows and sends
// their answers.
#pragma once

#include "lintor/core/DeskNotices.h"
#include "lintor/core/DeskStatus.h"
#include "lintor/gui/DeskTray.h"
#include "platform/DesktopNotifications.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DeskPresence : public QObject {
    Q_OBJECT
public:
    explicit DeskPresence(QObject* parent = nullptr);
    ~DeskPresence() override;

    DeskTray& Tray() const { return *tray_; }

    // What the window tells: the loop's state and whether its Start and Stop buttons may be
    // pressed; the loop's operation running now (empty once it has ended; shown with the next
    // Loop); the journal's counts; the trouble now (empty: none); a notice to show.
    void Loop(bool running, bool polling, bool can_start, bool can_stop);
    void Operation(std::optional<::Operation> action);
    void Counts(const JournalCounts& counts);
    void Trouble(const std::string& trouble);
    void Notice(const DeskNotice& notice);

    // Sends the notices to another bus name than the desktop's notification server (a test's).
    void UseNotificationService(const std::string& service);

private:
    void Refresh();

    DeskTray* tray_;
    DeskState state_;
    bool can_start_ = false;
    bool can_stop_ = false;
    std::unique_ptr<DesktopNotifications> desktop_;
};
