// Starting the PDF host ahead of the prints.
#include "lintor/core/PdfHostStarter.h"

#include "common/MInfCommon.h"
#include "platform/Conversation.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <exception>

namespace {
// The host's conversation, as the print handler asks for it.
const char* const kHostService = "acroview";
} // namespace

bool PdfHostStarter::Served() {
    const QString connection = QStringLiteral("lintor-host-check");
    bool served = false;
    {
        const QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
        if (bus.isConnected() && bus.interface() != nullptr) {
            const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(
                QString::fromStdString(Conversation::BusName(kHostService)));
            served = owned.isValid() && owned.value();
        }
    }
    QDBusConnection::disconnectFromBus(connection);
    return served;
}

bool PdfHostStarter::StartAhead(const std::string& host_command) {
    const std::string program = MInfCommon::CommandProgram(host_command);
    if (program.empty())
        return false;
    // One started before that still runs is serving or still starting: not started twice. One
    // that ended is reaped here.
    const bool running = host_.Held() && host_.IsRunning();
    if (running || Served())
        return false;
    try {
        host_ = SpawnProcess({program}, SpawnOptions{.detached = true});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
