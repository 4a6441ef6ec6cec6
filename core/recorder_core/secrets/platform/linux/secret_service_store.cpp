#include "recorder_core/secrets/platform/linux/secret_service_store.hpp"

#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <libsecret/secret.h>

#include <memory>

namespace recorder_core::secrets {
namespace {

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, TableUnref>;

// The attributes that find an entry. No schema name is added (libsecret would store it as one more
// attribute): an entry is the pair service + user, whoever wrote it, and a write replaces exactly that entry.
// The table borrows the two texts.
AttributesPtr entry_attributes(const std::string& service_id, const std::string& user) {
    AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(service_id.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    return attributes;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// No bus, no Secret Service on it, or a locked collection: the store cannot be reached. Everything else is a
// failure of the store itself.
SecretError to_secret_error(const GError& error) {
    bool no_access = error.domain == G_IO_ERROR || error.domain == G_DBUS_ERROR ||
                     (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED);
    return SecretError{no_access ? fmt::format("Couldn't access platform secure storage: {}", error.message)
                                 : fmt::format("Platform secure storage failure: {}", error.message)};
}

// Removes the entry of `user`: true when one was removed, false when there was none.
std::expected<bool, SecretError> clear_entry(const std::string& service_id, std::string_view user) {
    GError* raw_error = nullptr;
    const std::string user_text(user);
    gboolean removed = secret_service_clear_sync(
        nullptr, nullptr, entry_attributes(service_id, user_text).get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) {
        return std::unexpected(to_secret_error(*error));
    }
    return removed != FALSE;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service_id) : service_id_(std::move(service_id)) {}

std::expected<std::optional<std::string>, SecretError> SecretServiceStore::read(Service service) const {
    GError* raw_error = nullptr;
    const std::string user(service_name(service));
    ValuePtr value(secret_service_lookup_sync(nullptr, nullptr, entry_attributes(service_id_, user).get(),
                                              nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) {
        return std::unexpected(to_secret_error(*error));
    }
    if (!value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr || !g_utf8_validate_len(bytes, length, nullptr)) {
        return std::nullopt;  // written by someone else in another encoding: as good as no key
    }
    return std::string(bytes, length);
}

std::expected<void, SecretError> SecretServiceStore::set(Service service, std::string_view secret) {
    if (auto fits = check_secret_length(secret); !fits) {
        return fits;
    }
    const std::string user(service_name(service));
    const std::string label = fmt::format("{}.{}", user, service_id_);
    // libsecret copies the bytes into its own memory and wipes that copy when it releases it.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw_error = nullptr;
    secret_service_store_sync(nullptr, nullptr, entry_attributes(service_id_, user).get(),
                              SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) {
        return std::unexpected(to_secret_error(*error));
    }
    return {};
}

std::expected<void, SecretError> SecretServiceStore::remove(Service service) {
    auto removed = clear_entry(service_id_, service_name(service));
    if (!removed) {
        return std::unexpected(std::move(removed.error()));
    }
    return {};
}

void SecretServiceStore::make_types() {
    // A class reference sets up the type, its parents and interfaces, and the types its class refers to (the
    // proxy's connection); the D-Bus plumbing that every call goes through is set up likewise.
    for (const GType type : {G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_PROXY, G_TYPE_DBUS_MESSAGE, G_TYPE_TASK,
                             G_TYPE_CANCELLABLE, G_TYPE_UNIX_FD_LIST, G_TYPE_CREDENTIALS, SECRET_TYPE_SERVICE,
                             SECRET_TYPE_COLLECTION, SECRET_TYPE_ITEM, SECRET_TYPE_PROMPT}) {
        g_type_class_unref(g_type_class_ref(type));
    }
    g_type_default_interface_unref(g_type_default_interface_ref(SECRET_TYPE_RETRIEVABLE));
    g_type_ensure(secret_value_get_type());
    g_type_ensure(secret_schema_get_type());
}

void SecretServiceStore::remove_unused_keyring_entry() const {
    log_unused_entry_removal(clear_entry(service_id_, unused_entry_user));
}

}  // namespace recorder_core::secrets
