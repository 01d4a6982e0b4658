// Sending desktop notifications over the session bus.
#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

// The object path and interface that both calls here use; only the bus name varies, and it comes
// from service_.
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// How long an answer is waited for in the background; nothing waits on it.
constexpr int kAnswerTimeoutMs = 5000;

} // namespace

// The constructor asks the server for its capabilities once, in the background, and returns at
// once. Until a valid answer arrives, markup_ stays unset and Send escapes bodies. A failed or
// missing answer leaves it unset for good, so bodies are then always escaped. With no session bus,
// nothing is asked.
DesktopNotifications::DesktopNotifications(std::string app_name, std::string icon,
                                           std::string desktop_entry, std::string service)
    : app_name_(std::move(app_name)), icon_(std::move(icon)),
      desktop_entry_(std::move(desktop_entry)), service_(QString::fromStdString(service)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service_, kPath, kInterface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, kAnswerTimeoutMs), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                     [this](QDBusPendingCallWatcher* call) {
                         const QDBusPendingReply<QStringList> reply = *call;
                         // Only a valid reply sets markup_. A server listing "body-markup" gets
                         // escaped bodies; one without it gets the body as given.
                         if (reply.isValid())
                             markup_ = reply.value().contains("body-markup");
                         call->deleteLater();
                     });
}

void DesktopNotifications::Send(const std::string& group, const std::string& summary,
                                const std::string& body, Urgency urgency) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // operator[] makes a fresh group on its first notice, with id 0. In Notify an id of 0 asks for
    // a new notification rather than replacing one.
    Group& g = groups_[group];
    if (g.asking) {
        // Sent once the last one's id is in, in its place; a later notice replaces this one.
        g.waiting = true;
        g.summary = summary;
        g.body = body;
        g.urgency = urgency;
        return;
    }
    QString text = QString::fromStdString(body);
    // Until the server has said, it is taken to read markup: escaped text is still readable.
    if (markup_.value_or(true))
        text = text.toHtmlEscaped();
    QVariantMap hints;
    // Low, Normal and Critical are the enum's values 0, 1 and 2, which are the byte values the
    // urgency hint takes.
    hints["urgency"] = QVariant::fromValue(static_cast<uchar>(urgency));
    hints["desktop-entry"] = QString::fromStdString(desktop_entry_);
    QDBusMessage notify = QDBusMessage::createMethodCall(service_, kPath, kInterface, "Notify");
    // Notify's arguments in order: app name, the id of the notice to replace (0 for none), icon,
    // summary, body, an empty action list, the hints, and an expire timeout of -1, which leaves
    // the display time to the server.
    notify << QString::fromStdString(app_name_) << static_cast<uint>(g.id)
           << QString::fromStdString(icon_) << QString::fromStdString(summary) << text
           << QStringList() << hints << -1;
    // Set before the call goes out, so any Send for this group until the answer arrives only
    // stores its notice as the waiting one.
    g.asking = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify, kAnswerTimeoutMs), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                     [this, group](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         const QDBusPendingReply<uint> reply = *call;
                         Group& g = groups_[group];
                         g.asking = false;
                         // After a failed or timed-out Notify the old id stays, so the next notice
                         // again replaces the last one that did arrive.
                         if (reply.isValid())
                             g.id = reply.value();
                         if (g.waiting) {
                             g.waiting = false;
                             // The waiting notice goes out now with the id just received. Because
                             // asking was cleared above, this Send takes the sending path and sets
                             // asking again.
                             Send(group, g.summary, g.body, g.urgency);
                         }
                     });
}
