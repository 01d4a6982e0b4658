// Desktop notifications: the org.freedesktop.Notifications service of the session bus, asked
// without waiting (a desktop with no notification server, or no bus, loses the notice and
// nothing else). Notices of one group replace each other on the desktop.
#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class DesktopNotifications {
public:
    enum class Urgency { Low, Normal, Critical };

    static constexpr const char* kService = "org.freedesktop.Notifications";

    // app_name: the sender's name the desktop shows; icon and desktop_entry: the program's icon
    // and desktop entry names. service: the bus name to ask (tests name a server of their own).
    DesktopNotifications(std::string app_name, std::string icon, std::string desktop_entry,
                         std::string service = kService);

    // Returns at once. The body is sent as plain text: escaped for a server that reads markup,
    // so that outside text (a TE's message, a printer's) cannot add links or pictures.
    void Send(const std::string& group, const std::string& summary, const std::string& body,
              Urgency urgency);

private:
    std::string app_name_, icon_, desktop_entry_;
    QString service_;
    // Owns the pending calls' watchers: gone with this object, so no answer arrives after it.
    QObject context_;
    // Each group's last notification on the desktop, and the notice that waits for its id: a
    // notice sent while the last one's answer is out would not take its place.
    struct Group {
        uint32_t id = 0;
        bool asking = false;
        bool waiting = false;
        std::string summary, body;
        Urgency urgency = Urgency::Normal;
    };
    std::map<std::string, Group> groups_;
    // Whether the server reads markup in bodies; unknown until it has answered.
    std::optional<bool> markup_;
};
