// The conversation layer between programs on the D-Bus session bus: a service answers Execute
// commands on a topic. Service S and topic T map onto the bus name
// "org.lintor.conversation.S" and the object path "/T", method Execute(string) of the
// interface "org.lintor.Conversation". A command whose bytes are not UTF-8 (a file name in
// another encoding) goes as Execute(bytes), so it arrives as it was sent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Conversation {

std::string BusName(const std::string& service);
std::string ObjectPath(const std::string& topic);

// The client side. Failures are raised as RuntimeError with the platform's numbers and the
// program's name as source: 282 when no program owns the service or the partner that answered
// the opening has left (before or during a command), 285 when the partner refused (the
// description is the partner's reply text), 286 when the partner is there but gave no reply
// in time.
class Client {
public:
    Client();
    ~Client();
    void Initiate(const std::string& service, const std::string& topic);
    // Returns the partner's answer text (empty when it gives none).
    std::string Execute(const std::string& command, int timeout_ms);
    void Terminate();
    bool IsOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a server does with one command: nullopt for success (with an answer text for the client
// in `answer`, if any), else the refusal's text.
using ExecuteHandler =
    std::function<std::optional<std::string>(const std::string& command, std::string& answer)>;

// The server side; needs a running Qt event loop. Start returns false when another program
// already owns the service's name. bus_lost, when given, is called (from the event loop) once
// the connection to the bus is gone, after which the server can never be reached again.
class Server {
public:
    Server();
    ~Server();
    bool Start(const std::string& service, const std::string& topic, ExecuteHandler handler,
               std::function<void()> bus_lost = {});
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Conversation
