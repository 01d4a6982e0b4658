#include "Conversation.h"

#include "Error.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>
#include <QString>

namespace Conversation {

namespace {
const char* const kInterface = "org.lintor.Conversation";
const char* const kRefusedError = "org.lintor.Conversation.Error.Refused";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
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
    QString bus_name;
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
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(name);
    if (!owned.isValid() || !owned.value())
        PlatformError::Raise(PlatformError::NoConversationPartner);
    impl_->bus_name = name;
    impl_->object_path = Q(ObjectPath(topic));
    impl_->open = true;
}

void Client::Execute(const std::string& command, int timeout_ms) {
    if (!impl_->open)
        PlatformError::Raise(PlatformError::NoConversationPartner);
    QDBusConnection bus = SessionBus();
    QDBusMessage call =
        QDBusMessage::createMethodCall(impl_->bus_name, impl_->object_path, kInterface, "Execute");
    call << Q(command);
    // A blocking call: the caller needs no running event loop.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeout_ms);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    if (reply.type() != QDBusMessage::ErrorMessage)
        PlatformError::Raise(PlatformError::PartnerRefused);
    const QDBusError::ErrorType kind = QDBusError(reply).type();
    if (kind == QDBusError::NoReply || kind == QDBusError::Timeout || kind == QDBusError::TimedOut)
        PlatformError::Raise(PlatformError::PartnerTimeout);
    if (kind == QDBusError::ServiceUnknown || kind == QDBusError::Disconnected) {
        // The partner is gone (it ended between the opening and this command).
        impl_->open = false;
        PlatformError::Raise(PlatformError::NoConversationPartner);
    }
    const std::string text = reply.errorMessage().toStdString();
    if (text.empty())
        PlatformError::Raise(PlatformError::PartnerRefused);
    PlatformError::Raise(PlatformError::PartnerRefused, text);
}

void Client::Terminate() {
    impl_->open = false;
    impl_->bus_name.clear();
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
    void Execute(const QString& command) {
        std::optional<std::string> refusal;
        try {
            refusal = handler_ ? handler_(command.toStdString()) : std::nullopt;
        } catch (const std::exception& e) {
            refusal = std::string(e.what());
        }
        if (refusal) {
            const QString text =
                refusal->empty() ? QStringLiteral("Command refused.") : Q(*refusal);
            sendErrorReply(QString::fromLatin1(kRefusedError), text);
        }
    }

private:
    ExecuteHandler handler_;
};

struct Server::Impl {
    std::unique_ptr<ConversationObject> object;
    QString bus_name;
    QString object_path;
};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
    Stop();
}

bool Server::Start(const std::string& service, const std::string& topic, ExecuteHandler handler) {
    Stop();
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected())
        return false;
    auto object = std::make_unique<ConversationObject>(std::move(handler));
    const QString path = Q(ObjectPath(topic));
    const QString name = Q(BusName(service));
    if (!bus.registerObject(path, object.get(), QDBusConnection::ExportAllSlots))
        return false;
    // Refuses to queue behind or replace an owner that is already there.
    if (!bus.registerService(name)) {
        bus.unregisterObject(path);
        return false;
    }
    impl_->object = std::move(object);
    impl_->bus_name = name;
    impl_->object_path = path;
    return true;
}

void Server::Stop() {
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
