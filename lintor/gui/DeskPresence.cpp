// The tray icon and the notifications fed with the window's state.
#include "lintor/gui/DeskPresence.h"

#include "lintor/core/MainMod.h"

namespace {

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
    desktop_ = Notifications(service);
}

void DeskPresence::Loop(bool running, bool polling, bool can_start, bool can_stop) {
    state_.running = running;
    state_.polling = polling;
    can_start_ = can_start;
    can_stop_ = can_stop;
    Refresh();
}

void DeskPresence::Operation(std::optional<::Operation> action) {
    state_.operation = action;
}

void DeskPresence::Counts(const JournalCounts& counts) {
    state_.counts = counts;
    Send(notices_.Counts(counts));
    Refresh();
}

void DeskPresence::PollFailure(const std::string& failure) {
    Send(notices_.PollFailure(failure));
    Refresh();
}

void DeskPresence::PrintEnded(JournalState state, const std::string& stopped_printer) {
    Send(notices_.PrintEnded(state, stopped_printer));
    Refresh();
}

void DeskPresence::PrinterStandIn(const std::string& notice) {
    Send(notices_.PrinterStandIn(notice));
}

void DeskPresence::Send(const std::vector<DeskNotice>& notices) {
    for (const DeskNotice& n : notices)
        desktop_->Send(n.group, n.summary, n.body, n.urgency);
}

void DeskPresence::Refresh() {
    state_.trouble = notices_.Trouble();
    tray_->Show(DeskStatus::Of(state_), can_start_, can_stop_);
}
