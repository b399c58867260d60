/*
 * Stores, reads and removes passwords through libsecret's blocking calls, matching items by one
 * fixed schema with the attributes "service" and "account". connect() looks up a probe item first,
 * so an absent or silent service fails there rather than on the first real call. Each call copies
 * its string_view arguments into std::string to get the terminated C strings libsecret needs.
 * Every GError becomes an Error through takeError, which also frees it.
 */
#include "platform/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <string>

namespace platform {

namespace {

const SecretSchema &schema() {
    // Built once on first use. Entries after attributes[1] stay zeroed, and the null name ends
    // libsecret's attribute list. Items are found only by this schema name and these attribute
    // names, so changing them hides every password stored before.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.quillory.orvella.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// Takes ownership of error and turns it into our error value.
Error takeError(GError *error, const std::string &what) {
    // A null error, as after a store that returned false without one, still gives a message ending
    // in "unknown".
    std::string message = what + ": " + (error && error->message ? error->message : "unknown");
    // Frees the GError and sets the local pointer to null.
    g_clear_error(&error);
    return Error{message};
}

}  // namespace

Result<std::unique_ptr<SecretServiceKeychain>> SecretServiceKeychain::connect() {
    // A search is the cheapest call that needs the service itself to answer.
    GError *error = nullptr;
    // Whether an item is found does not matter; only an error means the service did not answer.
    gchar *found =
        secret_password_lookup_sync(&schema(), nullptr, &error, "service",
                                    "com.quillory.orvella.probe", "account", "probe", nullptr);
    secret_password_free(found);
    if (error) {
        std::string reason = error->message ? error->message : "unknown";
        g_clear_error(&error);
        return Error{"no Secret Service answers (" + reason + ")"};
    }
    return std::unique_ptr<SecretServiceKeychain>(new SecretServiceKeychain());
}

Status SecretServiceKeychain::save(std::string_view service, std::string_view account,
                                   std::string_view password) {
    std::string serviceText(service), accountText(account), passwordText(password);
    // The password goes to libsecret as a C string, so an embedded NUL would cut it short; it must
    // also be valid UTF-8.
    if (passwordText.find('\0') != std::string::npos ||
        !g_utf8_validate(passwordText.data(), static_cast<gssize>(passwordText.size()), nullptr)) {
        return Error{"cannot save the password of " + serviceText + ": it is not UTF-8 text"};
    }
    // The visible item name: service "sync" and account "user1" give "sync (user1)".
    std::string label = serviceText + " (" + accountText + ")";
    GError *error = nullptr;
    gboolean stored = secret_password_store_sync(
        &schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), passwordText.c_str(), nullptr, &error,
        "service", serviceText.c_str(), "account", accountText.c_str(), nullptr);
    // Either signal counts as failure; takeError handles an error that is still null.
    if (!stored || error) {
        return takeError(error, "cannot save the password of " + label);
    }
    return success();
}

Result<std::optional<std::string>> SecretServiceKeychain::read(std::string_view service,
                                                               std::string_view account) {
    std::string serviceText(service), accountText(account);
    GError *error = nullptr;
    gchar *password =
        secret_password_lookup_sync(&schema(), nullptr, &error, "service", serviceText.c_str(),
                                    "account", accountText.c_str(), nullptr);
    if (error) {
        // The lookup may hand back both a password and an error; the password is freed before the
        // error is returned.
        secret_password_free(password);
        return takeError(error, "cannot read the password of " + serviceText);
    }
    if (!password) {
        // Success with no value: no item matches this service and account.
        return std::optional<std::string>();
    }
    std::optional<std::string> value(password);
    secret_password_free(password);  // wipes the copy libsecret made
    return value;
}

Status SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
    std::string serviceText(service), accountText(account);
    GError *error = nullptr;
    // False with no error means there was nothing to remove.
    secret_password_clear_sync(&schema(), nullptr, &error, "service", serviceText.c_str(),
                               "account", accountText.c_str(), nullptr);
    // Only a set error counts as failure, whatever the call returned.
    if (error) {
        return takeError(error, "cannot remove the password of " + serviceText);
    }
    return success();
}

}  // namespace platform
