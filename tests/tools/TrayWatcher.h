// A desktop's tray for the tests: serves org.kde.StatusNotifierWatcher on a bus of the test's
// choosing (with a host registered, so programs show their icons there), records the items that
// register, and reads an item's tooltip and its menu (com.canonical.dbusmenu) and clicks its
// entries, as a desktop's panel does. Its answers come from the event loop of the test's thread
// (WaitUntil runs it).
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

class TrayWatcher : public QDBusVirtualObject {
public:
    static constexpr const char* kService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";

    explicit TrayWatcher(const std::string& bus_address)
        : connection_(QDBusConnection::connectToBus(QString::fromStdString(bus_address),
                                                    ConnectionName())) {
        ok_ = connection_.isConnected() &&
              connection_.registerVirtualObject("/StatusNotifierWatcher", this) &&
              connection_.registerService(kService);
    }
    ~TrayWatcher() override {
        connection_.unregisterService(kService);
        connection_.unregisterObject("/StatusNotifierWatcher");
        const QString name = connection_.name();
        QDBusConnection::disconnectFromBus(name);
    }

    bool Ok() const { return ok_; }
    // The items registered so far: the bus name that registered each and the path it gave.
    struct Item {
        QString service;
        QString path;
    };
    const std::vector<Item>& Items() const { return items_; }

    // Described for the programs that read the properties through a proxy of the interface.
    QString introspect(const QString&) const override {
        return "<interface name=\"org.kde.StatusNotifierWatcher\">"
               "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
               "direction=\"in\"/></method>"
               "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
               "direction=\"in\"/></method>"
               "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
               "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
               "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
               "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
               "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
               "<signal name=\"StatusNotifierHostRegistered\"/>"
               "</interface>";
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == "org.freedesktop.DBus.Properties") {
            const QString name =
                message.arguments().size() > 1 ? message.arguments()[1].toString() : QString();
            if (message.member() == "Get") {
                const std::optional<QVariant> value = Property(name);
                connection.send(value
                                    ? message.createReply(QVariant::fromValue(QDBusVariant(*value)))
                                    : message.createErrorReply(QDBusError::InvalidArgs, name));
            } else if (message.member() == "GetAll") {
                QVariantMap all;
                for (const char* key : {"IsStatusNotifierHostRegistered", "ProtocolVersion",
                                        "RegisteredStatusNotifierItems"})
                    all[key] = *Property(key);
                connection.send(message.createReply(QVariant(all)));
            } else {
                return false;
            }
            return true;
        }
        if (message.interface() != kInterface)
            return false;
        if (message.member() == "RegisterStatusNotifierItem") {
            // The argument is a bus name (the path is then the usual one) or a path of the
            // sender's.
            const QString given =
                message.arguments().isEmpty() ? QString() : message.arguments()[0].toString();
            items_.push_back(given.startsWith('/') ? Item{message.service(), given}
                                                   : Item{given, "/StatusNotifierItem"});
            connection.send(message.createReply());
        } else if (message.member() == "RegisterStatusNotifierHost") {
            connection.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

    // An item's tooltip: its title and text as the panel shows them.
    QString ToolTip(const Item& item) {
        const QVariant value = ItemProperty(item, "ToolTip");
        const auto arg = value.value<QDBusArgument>();
        QString icon, title, text;
        arg.beginStructure();
        arg >> icon;
        LargestPixmap(arg);
        arg >> title >> text;
        arg.endStructure();
        return title + (text.isEmpty() ? "" : "\n" + text);
    }
    // An item's picture as the panel gets it: the bytes of its largest pixmap.
    QByteArray Picture(const Item& item) {
        return LargestPixmap(ItemProperty(item, "IconPixmap").value<QDBusArgument>());
    }

    // The labels of the item's menu entries (mnemonic marks removed) and their ids.
    struct Entry {
        int id = 0;
        QString label;
        bool enabled = true;
    };
    std::vector<Entry> Menu(const Item& item) {
        std::vector<Entry> entries;
        const QDBusMessage reply =
            connection_.call(QDBusMessage::createMethodCall(item.service, MenuPath(item),
                                                            "com.canonical.dbusmenu", "GetLayout")
                                 << 0 << -1 << QStringList{},
                             QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return entries;
        ReadLayout(reply.arguments()[1].value<QDBusArgument>(), entries);
        return entries;
    }
    // Clicks the menu entry with the label; false when there is none or the click was refused.
    bool Click(const Item& item, const QString& label) {
        for (const Entry& entry : Menu(item))
            if (entry.label == label) {
                const QDBusMessage reply = connection_.call(
                    QDBusMessage::createMethodCall(item.service, MenuPath(item),
                                                   "com.canonical.dbusmenu", "Event")
                        << entry.id << QString("clicked") << QVariant::fromValue(QDBusVariant(0))
                        << static_cast<uint>(QDateTime::currentSecsSinceEpoch()),
                    QDBus::Block, 5000);
                return reply.type() == QDBusMessage::ReplyMessage;
            }
        return false;
    }

private:
    // Reads a list of pixmaps (a(iiay)): the bytes of the largest.
    static QByteArray LargestPixmap(const QDBusArgument& arg) {
        QByteArray largest;
        int area = -1;
        arg.beginArray();
        while (!arg.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            arg.beginStructure();
            arg >> width >> height >> bytes;
            arg.endStructure();
            if (width * height > area) {
                area = width * height;
                largest = bytes;
            }
        }
        arg.endArray();
        return largest;
    }
    static QString ConnectionName() {
        static std::atomic<int> serial{0};
        return QString("tray-watcher-%1").arg(++serial);
    }
    std::optional<QVariant> Property(const QString& name) const {
        if (name == "IsStatusNotifierHostRegistered")
            return QVariant(true);
        if (name == "ProtocolVersion")
            return QVariant(0);
        if (name == "RegisteredStatusNotifierItems") {
            QStringList names;
            for (const Item& item : items_)
                names << item.service + item.path;
            return QVariant(names);
        }
        return std::nullopt;
    }
    QVariant ItemProperty(const Item& item, const QString& name) {
        const QDBusMessage reply =
            connection_.call(QDBusMessage::createMethodCall(
                                 item.service, item.path, "org.freedesktop.DBus.Properties", "Get")
                                 << QString("org.kde.StatusNotifierItem") << name,
                             QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments()[0].value<QDBusVariant>().variant();
    }
    QString MenuPath(const Item& item) {
        return ItemProperty(item, "Menu").value<QDBusObjectPath>().path();
    }
    // One layout node (i a{sv} av) and its children.
    static void ReadLayout(const QDBusArgument& arg, std::vector<Entry>& entries) {
        int id = 0;
        QVariantMap properties;
        arg.beginStructure();
        arg >> id >> properties;
        if (properties.contains("label")) {
            QString label = properties.value("label").toString();
            label.remove('_');
            entries.push_back(
                {id, label, !properties.contains("enabled") || properties["enabled"].toBool()});
        }
        arg.beginArray();
        while (!arg.atEnd()) {
            QDBusVariant child;
            arg >> child;
            ReadLayout(child.variant().value<QDBusArgument>(), entries);
        }
        arg.endArray();
        arg.endStructure();
    }

    QDBusConnection connection_;
    bool ok_ = false;
    std::vector<Item> items_;
};
