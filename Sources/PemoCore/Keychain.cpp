// glib's headers come before Qt's (Qt's keyword macros would break them; the module also
// builds with QT_NO_KEYWORDS).
#include <libsecret/secret.h>

#include "Keychain.hpp"

#include <QByteArray>
#include <QStringDecoder>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// A keyring that answers at all answers in milliseconds; this bounds one whole store
// operation against a bus or keyring daemon that has stopped answering (D-Bus's own limit is
// 25 seconds per call, several calls per operation).
constexpr std::chrono::seconds operationLimit{10};

// Items are found by their "service" and "account" alone: the schema's name is not matched,
// so items that other programs wrote without it are found too.
const SecretSchema itemSchema = {
    "ftp-pemo",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// The items of one search, released together.
class ItemList {
public:
    explicit ItemList(GList* items) : m_items(items) {}
    ~ItemList() { g_list_free_full(m_items, g_object_unref); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    bool empty() const { return m_items == nullptr; }
    SecretItem* first() const { return SECRET_ITEM(m_items->data); }
    template <typename F> void forEach(F&& f) const
    {
        for (GList* node = m_items; node != nullptr; node = node->next)
            f(SECRET_ITEM(node->data));
    }

private:
    GList* m_items;
};

// Cancels the operation's D-Bus calls once the limit has passed.
class Deadline {
public:
    Deadline()
        : m_cancellable(g_cancellable_new()),
          m_watch([this](std::stop_token stop) {
              {
                  std::unique_lock lock(m_mutex);
                  // Ends early only on the stop request of the destructor.
                  (void)m_wake.wait_for(lock, stop, operationLimit, [] { return false; });
              }
              if (stop.stop_requested())
                  return;
              m_expired = true;
              g_cancellable_cancel(m_cancellable.get());
          })
    {
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable.get(); }

    // Throws the call's failure as KeychainError. A call cut off by the deadline reports the
    // timeout that GLib itself reports for an unanswered D-Bus call.
    [[noreturn]] void fail(GError* raw) const
    {
        GErrorPtr error(raw);
        if (m_expired) {
            throw KeychainError(G_IO_ERROR_TIMED_OUT,
                                QString::fromUtf8(g_dgettext("glib20", "Timeout was reached")));
        }
        if (!error)
            throw KeychainError(G_IO_ERROR_FAILED, QString());
        g_dbus_error_strip_remote_error(error.get());
        throw KeychainError(error->code, QString::fromUtf8(error->message));
    }

private:
    GObjectPtr<GCancellable> m_cancellable;
    std::mutex m_mutex;
    std::condition_variable_any m_wake; // never notified: only the stop request ends the wait early
    std::atomic<bool> m_expired = false;
    std::jthread m_watch; // last: stopped and joined before the members it uses go
};

// The item was deleted between the search and the read (by another thread or program).
bool itemVanished(const GError* error)
{
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// Thrown by a store operation that found an item another thread or program deleted before
// it was used; the operation is then run again, and its new search no longer finds it.
struct ItemVanished {};

// One store operation: the service connection and the item search for one account.
class Operation {
public:
    Operation(const QString& service, const QString& account, bool lastAttempt)
        : m_service(service.toUtf8()), m_account(account.toUtf8()), m_lastAttempt(lastAttempt)
    {
        GError* error = nullptr;
        m_secretService.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable(), &error));
        if (!m_secretService)
            m_deadline.fail(error);
    }

    GCancellable* cancellable() const { return m_deadline.cancellable(); }
    [[noreturn]] void fail(GError* error) const { m_deadline.fail(error); }
    // fail(), or ItemVanished when the error says that an item found has gone meanwhile.
    [[noreturn]] void failOrRetry(GError* error) const
    {
        if (!m_lastAttempt && itemVanished(error)) {
            g_error_free(error);
            throw ItemVanished{};
        }
        fail(error);
    }

    // A new table, owned by the caller.
    GHashTable* attributes() const
    {
        GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
        g_hash_table_insert(table, const_cast<char*>("service"), g_strdup(m_service.constData()));
        g_hash_table_insert(table, const_cast<char*>("account"), g_strdup(m_account.constData()));
        return table;
    }

    // Every matching item in any collection, unlocked ones first. Nothing is unlocked here:
    // touching a locked item fails with the keyring's own "locked" error, where libsecret's
    // password calls would ask for the keyring's password or quietly answer nothing.
    ItemList findItems()
    {
        std::unique_ptr<GHashTable, HashTableUnref> query(attributes());
        GError* error = nullptr;
        GList* items = secret_service_search_sync(m_secretService.get(), &itemSchema, query.get(),
                                                  SECRET_SEARCH_ALL, cancellable(), &error);
        if (error != nullptr)
            failOrRetry(error); // loading the items found fails for one deleted meanwhile
        return ItemList(items);
    }

    GObjectPtr<SecretCollection> defaultCollection()
    {
        GError* error = nullptr;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            m_secretService.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable(), &error));
        if (error != nullptr)
            fail(error);
        if (!collection) {
            // Making one would make the keyring ask for a new password; nothing answers here.
            throw KeychainError(SECRET_ERROR_NO_SUCH_OBJECT, u"No default collection"_s);
        }
        return collection;
    }

    const QByteArray& service() const { return m_service; }

private:
    QByteArray m_service;
    QByteArray m_account;
    bool m_lastAttempt;
    Deadline m_deadline;
    GObjectPtr<SecretService> m_secretService;
};

// Runs body(Operation&) again, up to five times in all, while items it found vanish.
template <typename Body> auto withOperation(const QString& service, const QString& account, Body body)
{
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        try {
            Operation operation(service, account, attempt == attempts);
            return body(operation);
        } catch (const ItemVanished&) {
        }
    }
}

// The text of the stored bytes, a leading byte order mark included; nothing when they are not
// valid UTF-8.
std::optional<QString> decodeSecret(SecretValue* value)
{
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

KeychainError::KeychainError(int status, QString message) : m_status(status), m_message(std::move(message)) {}

std::optional<QString> KeychainError::errorDescription() const
{
    const QString text = m_message.isEmpty() ? QString::number(m_status) : m_message;
    return L(u"Schlüsselbund-Fehler: "_s + text, u"Keyring error: "_s + text);
}

const char* KeychainError::what() const noexcept
{
    return "KeychainError";
}

std::optional<QString> KeychainStore::secret(const QString& account)
{
    return withOperation(service, account, [](Operation& operation) -> std::optional<QString> {
        const ItemList items = operation.findItems();
        if (items.empty())
            return std::nullopt;
        SecretItem* item = items.first();
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, operation.cancellable(), &error)) {
            // Deleted since the search: the read comes after the delete, and finds nothing.
            if (!itemVanished(error))
                operation.fail(error);
            g_error_free(error);
            return std::nullopt;
        }
        SecretValuePtr value(secret_item_get_secret(item));
        if (!value)
            return std::nullopt;
        return decodeSecret(value.get());
    });
}

void KeychainStore::setSecret(const std::optional<QString>& secret, const QString& account)
{
    withOperation(service, account, [&](Operation& operation) {
        const ItemList items = operation.findItems();

        if (!secret || secret->isEmpty()) {
            items.forEach([&](SecretItem* item) {
                GError* error = nullptr;
                if (secret_item_delete_sync(item, operation.cancellable(), &error))
                    return;
                if (!itemVanished(error))
                    operation.fail(error);
                g_error_free(error); // deleted meanwhile: gone as asked
            });
            return;
        }

        const QByteArray data = secret->toUtf8();
        SecretValuePtr value(secret_value_new(data.constData(), data.size(), "text/plain"));
        if (!items.empty()) {
            items.forEach([&](SecretItem* item) {
                GError* error = nullptr;
                if (!secret_item_set_secret_sync(item, value.get(), operation.cancellable(), &error))
                    operation.failOrRetry(error);
            });
            return;
        }

        GObjectPtr<SecretCollection> collection = operation.defaultCollection();
        std::unique_ptr<GHashTable, HashTableUnref> attributes(operation.attributes());
        GError* error = nullptr;
        // The label is the service, as a keyring browser would otherwise show an unnamed item.
        // REPLACE: a concurrent writer of the same account updates rather than duplicates.
        GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), &itemSchema, attributes.get(),
                                                               operation.service().constData(), value.get(),
                                                               SECRET_ITEM_CREATE_REPLACE, operation.cancellable(),
                                                               &error));
        // The new item's path comes back, and only then is it looked at: gone by then, it was
        // stored and deleted again by another thread or program, as if just after this call.
        if (!created) {
            if (!itemVanished(error))
                operation.fail(error);
            g_error_free(error);
        }
    });
}

std::optional<QString> InMemorySecretStore::secret(const QString& account)
{
    std::lock_guard guard(lock);
    const auto found = values.constFind(account);
    if (found == values.constEnd())
        return std::nullopt;
    return *found;
}

void InMemorySecretStore::setSecret(const std::optional<QString>& secret, const QString& account)
{
    std::lock_guard guard(lock);
    if (secret)
        values.insert(account, *secret);
    else
        values.remove(account);
}

} // namespace pemo
