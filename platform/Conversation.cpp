#include "platform/Conversation.h"

#include "common/Error.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>
#include <QString>
#include <algorithm>

namespace Conversation {

namespace {
const char* const kInterface = "org.lintor.Conversation";
const char* const kRefusedError = "org.lintor.Conversation.Error.Refused";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// True when the bytes are text a bus string can carry unchanged: valid UTF-8 without NUL.
bool IsBusText(const std::string& bytes) {
    if (bytes.find('\0') != std::string::npos)
        return false;
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QByteArray back = text.toUtf8();
    return back.size() == static_cast<qsizetype>(bytes.size()) &&
           std::equal(bytes.begin(), bytes.end(), back.constData());
}

// The connection to the session bus; invalid when no bus can be reached.
QDBusConnection SessionBus() {
    return QDBusConnection::sessionBus();
}
} // namespace

std::string BusName(const std::string& service) {
    return "org.lintor.conversation." + service;
}

std::string ObjectPath(const std::string& topic) {
    return "/" + topic;
}

// ---------------------------------------------------------------------------------------------
// Client

struct Client::Impl {
    bool open = false;
    // The unique name of the program that answered the opening: the conversation is with that
    // program, and it ends when that program leaves, whoever takes the service's name after it.
    QString partner;
    QString object_path;
};

Client::Client() : impl_(std::make_unique<Impl>()) {}

Client::~Client() = default;

void Client::Initiate(const std::string& service, const std::string& topic) {
    impl_->open = false;
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected() || !bus.interface())
        PlatformError::Raise(PlatformError::NoConversationPartner);
    const QString name = Q(BusName(service));
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(name);
    if (!owner.isValid() || owner.value().isEmpty())
        PlatformError::Raise(PlatformError::NoConversationPartner);
    impl_->partner = owner.value();
    impl_->object_path = Q(ObjectPath(topic));
    impl_->open = true;
}

std::string Client::Execute(const std::string& command, int timeout_ms) {
    if (!impl_->open)
        PlatformError::Raise(PlatformError::NoConversationPartner);
    QDBusConnection bus = SessionBus();
    QDBusMessage call =
        QDBusMessage::createMethodCall(impl_->partner, impl_->object_path, kInterface, "Execute");
    // Text goes as a bus string. Bytes that are not UTF-8 (a file name in another encoding) go
    // as they are, in the byte form of the same method: a string would have them replaced.
    if (IsBusText(command))
        call << Q(command);
    else
        call << QByteArray(command.data(), static_cast<qsizetype>(command.size()));
    // A blocking call: the caller needs no running event loop.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeout_ms);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        const QList<QVariant> values = reply.arguments();
        return values.isEmpty() ? std::string() : values.front().toString().toStdString();
    }
    if (reply.type() != QDBusMessage::ErrorMessage)
        PlatformError::Raise(PlatformError::PartnerRefused);
    const QDBusError::ErrorType kind = QDBusError(reply).type();
    auto partner_gone = [&] {
        impl_->open = false;
        PlatformError::Raise(PlatformError::NoConversationPartner);
    };
    // The partner ended before or while it was asked, or it is ending and no longer serves the
    // topic: the conversation is over, as when no partner answered at all.
    if (kind == QDBusError::ServiceUnknown || kind == QDBusError::Disconnected ||
        kind == QDBusError::UnknownObject)
        partner_gone();
    if (kind == QDBusError::NoReply || kind == QDBusError::Timeout ||
        kind == QDBusError::TimedOut) {
        // The bus gives the same answer for a partner that left without replying as for one
        // that did not reply in time; only one that is still there has timed out.
        const QDBusReply<bool> there = bus.interface()
                                           ? bus.interface()->isServiceRegistered(impl_->partner)
                                           : QDBusReply<bool>();
        if (!there.isValid() || !there.value())
            partner_gone();
        PlatformError::Raise(PlatformError::PartnerTimeout);
    }
    const std::string text = reply.errorMessage().toStdString();
    if (text.empty())
        PlatformError::Raise(PlatformError::PartnerRefused);
    PlatformError::Raise(PlatformError::PartnerRefused, text);
}

void Client::Terminate() {
    impl_->open = false;
    impl_->partner.clear();
    impl_->object_path.clear();
}

bool Client::IsOpen() const {
    return impl_->open;
}

// ---------------------------------------------------------------------------------------------
// Server

// The object exported on the bus; Qt calls its slot on the thread that owns it.
class ConversationObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.lintor.Conversation")

public:
    explicit ConversationObject(ExecuteHandler handler) : handler_(std::move(handler)) {}

public Q_SLOTS:
    QString Execute(const QString& command) { return Run(command.toStdString()); }
    // The same command as bytes: what a client sends when the text is not UTF-8.
    QString Execute(const QByteArray& command) {
        return Run(std::string(command.constData(), static_cast<size_t>(command.size())));
    }

private:
    // The answer text; a refusal goes as an error reply instead.
    QString Run(const std::string& command) {
        std::optional<std::string> refusal;
        std::string answer;
        try {
            refusal = handler_ ? handler_(command, answer) : std::nullopt;
        } catch (const std::exception& e) {
            refusal = std::string(e.what());
        }
        if (refusal) {
            const QString text =
                refusal->empty() ? QStringLiteral("Command refused.") : Q(*refusal);
            sendErrorReply(QString::fromLatin1(kRefusedError), text);
            return QString();
        }
        return Q(answer);
    }

    ExecuteHandler handler_;
};

// Tells the server that its connection to the bus is gone: the bus sends this last signal on
// the connection's own local path when the connection is lost.
class BusWatch : public QObject {
    Q_OBJECT

public:
    explicit BusWatch(std::function<void()> lost) : lost_(std::move(lost)) {}

public Q_SLOTS:
    void Disconnected() {
        if (lost_)
            lost_();
    }

private:
    std::function<void()> lost_;
};

struct Server::Impl {
    std::unique_ptr<ConversationObject> object;
    std::unique_ptr<BusWatch> watch;
    QString bus_name;
    QString object_path;
};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
    Stop();
}

bool Server::Start(const std::string& service, const std::string& topic, ExecuteHandler handler,
                   std::function<void()> bus_lost) {
    Stop();
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected())
        return false;
    if (bus_lost) {
        auto watch = std::make_unique<BusWatch>(std::move(bus_lost));
        if (!bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                         QStringLiteral("org.freedesktop.DBus.Local"),
                         QStringLiteral("Disconnected"), watch.get(), SLOT(Disconnected())))
            return false;
        impl_->watch = std::move(watch);
    }
    auto object = std::make_unique<ConversationObject>(std::move(handler));
    const QString path = Q(ObjectPath(topic));
    const QString name = Q(BusName(service));
    if (!bus.registerObject(path, object.get(), QDBusConnection::ExportAllSlots)) {
        impl_->watch.reset();
        return false;
    }
    // Refuses to queue behind or replace an owner that is already there.
    if (!bus.registerService(name)) {
        bus.unregisterObject(path);
        impl_->watch.reset();
        return false;
    }
    impl_->object = std::move(object);
    impl_->bus_name = name;
    impl_->object_path = path;
    return true;
}

void Server::Stop() {
    impl_->watch.reset();
    if (!impl_->object)
        return;
    QDBusConnection bus = SessionBus();
    bus.unregisterService(impl_->bus_name);
    bus.unregisterObject(impl_->object_path);
    impl_->object.reset();
    impl_->bus_name.clear();
    impl_->object_path.clear();
}

} // namespace Conversation

#include "Conversation.moc"
