// A desktop notification server for the tests: serves org.freedesktop.Notifications' methods
// under a bus name of the test's own, on a connection of its own to the private session bus,
// and records every notification it is sent. Its answers come from the event loop of the
// test's thread (WaitUntil runs it).
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <string>
#include <unistd.h>
#include <vector>

class NotificationServer : public QDBusVirtualObject {
public:
    struct Notice {
        std::string app_name;
        uint replaces_id = 0;
        std::string icon, summary, body;
        int urgency = -1;
        std::string desktop_entry;
        uint id = 0; // the id this server gave it
    };

    // markup: whether the server says it reads markup in bodies.
    explicit NotificationServer(bool markup = true)
        : markup_(markup), connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                     ConnectionName())) {
        static std::atomic<int> serial{0};
        service_ = "org.lintor.test.Notifications.p" + std::to_string(::getpid()) + "_" +
                   std::to_string(++serial);
        ok_ = connection_.isConnected() &&
              connection_.registerVirtualObject("/org/freedesktop/Notifications", this) &&
              connection_.registerService(QString::fromStdString(service_));
    }
    ~NotificationServer() override {
        connection_.unregisterService(QString::fromStdString(service_));
        connection_.unregisterObject("/org/freedesktop/Notifications");
        const QString name = connection_.name();
        QDBusConnection::disconnectFromBus(name);
    }

    bool Ok() const { return ok_; }
    // The bus name it serves.
    const std::string& Service() const { return service_; }
    const std::vector<Notice>& Received() const { return received_; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.Notifications")
            return false;
        if (message.member() == "GetCapabilities") {
            QStringList caps{"body"};
            if (markup_)
                caps << "body-markup";
            connection.send(message.createReply(QVariant(caps)));
            return true;
        }
        if (message.member() != "Notify" || message.arguments().size() != 8)
            return false;
        const QList<QVariant> a = message.arguments();
        Notice n;
        n.app_name = a[0].toString().toStdString();
        n.replaces_id = a[1].toUInt();
        n.icon = a[2].toString().toStdString();
        n.summary = a[3].toString().toStdString();
        n.body = a[4].toString().toStdString();
        const QVariantMap hints = qdbus_cast<QVariantMap>(a[6]);
        if (hints.contains("urgency"))
            n.urgency = hints["urgency"].toInt();
        n.desktop_entry = hints.value("desktop-entry").toString().toStdString();
        n.id = n.replaces_id != 0 ? n.replaces_id : ++last_id_;
        received_.push_back(n);
        connection.send(message.createReply(QVariant::fromValue(n.id)));
        return true;
    }

private:
    static QString ConnectionName() {
        static std::atomic<int> serial{0};
        return QString("lintor-test-notifications-%1").arg(++serial);
    }

    bool markup_;
    QDBusConnection connection_;
    std::string service_;
    bool ok_ = false;
    uint last_id_ = 0;
    std::vector<Notice> received_;
};
