// The desktop's keyring through libsecret's synchronous calls, each bounded by a watchdog that
// cancels it.
#include "platform/SecretStore.h"

#include "common/MInfCommon.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#ifndef LINTOR_APP_ID
#define LINTOR_APP_ID "com.example.lintor"
#endif

namespace SecretStore {

namespace {

using namespace std::chrono_literals;

const char* const kServiceName = "org.freedesktop.secrets";
// Asking whether the service is there: the bus and a running service answer at once.
constexpr auto kPresenceLimit = 3s;
// A call on the keyring: long enough for a person to unlock it when it asks, short enough that
// a service that stopped answering does not hold the program for ever.
constexpr auto kCallLimit = 60s;

// Cancels a GCancellable once the limit has passed, unless the call ended before.
class Deadline {
public:
    explicit Deadline(std::chrono::seconds limit) : cancellable_(g_cancellable_new()) {
        watchdog_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_.wait_for(lock, limit, [this] { return ended_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        done_.notify_all();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* Cancellable() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool ended_ = false;
    std::thread watchdog_;
};

// A GError's text for a message (never a secret: libsecret's errors name no value), freed.
std::string Take(GError* error, std::chrono::seconds limit) {
    if (error == nullptr)
        return "no reason given";
    std::string text;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        text = "no answer within " + std::to_string(limit.count()) + " seconds";
    else
        text = MInfCommon::OneLine(error->message != nullptr ? error->message : "");
    g_error_free(error);
    return text;
}

// The session bus's address as GLib finds it, without starting a bus: the environment's, else
// the socket of the user's runtime folder; empty when there is neither.
std::string SessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string result = std::string("unix:path=") + escaped;
    g_free(escaped);
    return result;
}

// A call on the bus that waits at most kPresenceLimit and never starts the service it names.
bool Ask(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
         const char* method, GVariant* args, const GVariantType* reply_type, GVariant** reply,
         std::string& why) {
    GError* error = nullptr;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kPresenceLimit);
    GVariant* answer = g_dbus_connection_call_sync(bus, destination, path, interface, method, args,
                                                   reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                   static_cast<int>(ms.count()), nullptr, &error);
    if (answer == nullptr) {
        why = Take(error, kPresenceLimit);
        return false;
    }
    if (reply != nullptr)
        *reply = answer;
    else
        g_variant_unref(answer);
    return true;
}

const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = LINTOR_APP_ID ".Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = kSettingsAttribute;
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = kKeyAttribute;
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// The item's attributes; the strings stay owned by the caller.
class Attributes {
public:
    Attributes(const std::string& settings_file, const std::string& key)
        : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>(kSettingsAttribute),
                            const_cast<char*>(settings_file.c_str()));
        g_hash_table_insert(table_, const_cast<char*>(kKeyAttribute),
                            const_cast<char*>(key.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* Table() const { return table_; }

private:
    GHashTable* table_;
};

// Before libsecret's first call: the process-wide session bus connection that it uses must not
// end the program when the bus goes away (GLib's default for that connection).
bool PrepareSharedBus(std::string& why) {
    Deadline deadline(kPresenceLimit);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.Cancellable(), &error);
    if (bus == nullptr) {
        why = Take(error, kPresenceLimit);
        return false;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
    return true;
}

// True when an item with the attributes is there, locked or not (nothing is unlocked); a
// lookup or removal that found nothing although one is there met a locked keyring that the
// user did not open.
bool AnyItem(const Attributes& attributes, std::string& why) {
    Deadline deadline(kPresenceLimit);
    GError* error = nullptr;
    GList* items = secret_password_searchv_sync(Schema(), attributes.Table(), SECRET_SEARCH_ALL,
                                                deadline.Cancellable(), &error);
    if (error != nullptr) {
        why = Take(error, kPresenceLimit);
        return true;
    }
    const bool any = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (any)
        why = "the keyring is locked";
    return any;
}

// D-Bus carries text as UTF-8 only: anything else is refused before it is sent.
bool Utf8(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
           text.find('\0') == std::string::npos;
}

// Ends libsecret's cached connection to the service after each use, so that a keyring started
// again later is reached afresh rather than through a stale session.
struct ServiceReset {
    ~ServiceReset() { secret_service_disconnect(); }
};

} // namespace

bool Available(std::string& why) {
    const std::string address = SessionBusAddress();
    if (address.empty()) {
        why = "no session bus";
        return false;
    }
    GDBusConnection* bus = nullptr;
    {
        Deadline deadline(kPresenceLimit);
        GError* error = nullptr;
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, deadline.Cancellable(), &error);
        if (bus == nullptr) {
            why = "the session bus cannot be reached: " + Take(error, kPresenceLimit);
            return false;
        }
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    bool there = false;
    GVariant* owned = nullptr;
    if (!Ask(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"), &owned,
             why)) {
        why = "the session bus does not answer: " + why;
    } else {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        if (!has_owner)
            why = "no Secret Service runs on the session bus";
        else if (!Ask(bus, kServiceName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
                      "Ping", nullptr, nullptr, nullptr, why))
            why = "the Secret Service does not answer: " + why;
        else
            there = true;
    }
    // Closed without waiting: a bus that stopped answering must not hold the start up here.
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    return there && PrepareSharedBus(why);
}

Found Lookup(const std::string& settings_file, const std::string& key) {
    Found result;
    if (!Utf8(settings_file) || !Utf8(key)) {
        result.error = "the settings file's path is not UTF-8 text";
        return result;
    }
    const ServiceReset reset;
    const Attributes attributes(settings_file, key);
    Deadline deadline(kCallLimit);
    GError* error = nullptr;
    gchar* value =
        secret_password_lookupv_sync(Schema(), attributes.Table(), deadline.Cancellable(), &error);
    if (error != nullptr) {
        secret_password_free(value);
        result.error = Take(error, kCallLimit);
        return result;
    }
    if (value == nullptr) {
        result.ok = !AnyItem(attributes, result.error);
        return result;
    }
    result.ok = result.found = true;
    result.value = value;
    secret_password_free(value); // wipes the library's copy
    return result;
}

bool Store(const std::string& settings_file, const std::string& key, const std::string& label,
           const std::string& secret, std::string& error) {
    if (!Utf8(settings_file) || !Utf8(key) || !Utf8(label)) {
        error = "the settings file's path is not UTF-8 text";
        return false;
    }
    if (!Utf8(secret)) {
        error = "the password is not UTF-8 text";
        return false;
    }
    const ServiceReset reset;
    const Attributes attributes(settings_file, key);
    Deadline deadline(kCallLimit);
    GError* failure = nullptr;
    if (secret_password_storev_sync(Schema(), attributes.Table(), SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), secret.c_str(), deadline.Cancellable(),
                                    &failure))
        return true;
    error = Take(failure, kCallLimit);
    return false;
}

bool Remove(const std::string& settings_file, const std::string& key, std::string& error) {
    if (!Utf8(settings_file) || !Utf8(key)) {
        error = "the settings file's path is not UTF-8 text";
        return false;
    }
    const ServiceReset reset;
    const Attributes attributes(settings_file, key);
    Deadline deadline(kCallLimit);
    GError* failure = nullptr;
    if (secret_password_clearv_sync(Schema(), attributes.Table(), deadline.Cancellable(), &failure))
        return true;
    if (failure != nullptr) {
        error = Take(failure, kCallLimit);
        return false;
    }
    return !AnyItem(attributes, error);
}

} // namespace SecretStore
