// Takes the Secret Service's name on the session bus and stops itself, like a keyring daemon that
// hangs: every call to the service waits for an answer that does not come. Prints "ready" once
// it owns the name.
#include <gio/gio.h>
#include <signal.h>

#include <cstdio>

int main() {
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    constexpr guint32 kDoNotQueue = 4;
    constexpr guint32 kPrimaryOwner = 1;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "cannot own the name: %s\n", error->message);
        return 1;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != kPrimaryOwner) {
        std::fprintf(stderr, "the name has another owner\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    raise(SIGSTOP);
    return 0;
}
