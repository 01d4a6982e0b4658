// The tray icon and the notifications fed with the window's state.
#include "lintor/gui/DeskPresence.h"

#include "lintor/core/MainMod.h"

namespace {

// Each notifier gets the same title and "lintor" names; only the bus name varies.
std::unique_ptr<DesktopNotifications> Notifications(const std::string& service) {
    // The icon and the desktop entry are installed as "lintor".
    return std::make_unique<DesktopNotifications>(MainMod::kAppTitle, "lintor", "lintor", service);
}

} // namespace

DeskPresence::DeskPresence(QObject* parent)
    : QObject(parent), tray_(new DeskTray(this)),
      desktop_(Notifications(DesktopNotifications::kService)) {}

DeskPresence::~DeskPresence() = default;

void DeskPresence::UseNotificationService(const std::string& service) {
    // The old notifier is dropped, and every later Notice goes to this service.
    desktop_ = Notifications(service);
}

void DeskPresence::Loop(bool running, bool polling, bool can_start, bool can_stop) {
    state_.running = running;
    state_.polling = polling;
    can_start_ = can_start;
    can_stop_ = can_stop;
    Refresh();
}

// No Refresh here: the operation waits in state_ until the next Loop, Counts or Trouble call
// redraws.
void DeskPresence::Operation(std::optional<::Operation> action) {
    state_.operation = action;
}

void DeskPresence::Counts(const JournalCounts& counts) {
    state_.counts = counts;
    Refresh();
}

void DeskPresence::Trouble(const std::string& trouble) {
    state_.trouble = trouble;
    Refresh();
}

void DeskPresence::Notice(const DeskNotice& notice) {
    desktop_->Send(notice.group, notice.summary, notice.body, notice.urgency);
}

// DeskStatus::Of turns the whole state into the view. The Start and Stop flags come from the last
// Loop call, the only call that carries them.
void DeskPresence::Refresh() {
    tray_->Show(DeskStatus::Of(state_), can_start_, can_stop_);
}
