#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace pemo {

// An error that words its own description for the user (rule 2 of userMessage).
class LocalizedError {
public:
    virtual ~LocalizedError() = default;
    virtual std::optional<QString> errorDescription() const = 0;
};

// The one error type of the system. The first eleven kinds carry a text.
class PemoError : public std::exception, public LocalizedError {
public:
    enum class Kind {
        hostUnreachable,
        hostKeyChanged,
        permissionDenied,
        notFound,
        unsupported,
        keyFileUnreadable,
        alreadyExists,
        localFile,
        verificationFailed,
        sourceChanged,
        generic,
        authenticationFailed,
        hostKeyRejected,
        connectionLost,
        notConnected,
        keyFormatUnsupported,
        keyPassphraseWrong,
        rsaKeyRejected,
        cancelled,
    };

    static PemoError hostUnreachable(const QString& host) { return PemoError(Kind::hostUnreachable, host); }
    static PemoError hostKeyChanged(const QString& host) { return PemoError(Kind::hostKeyChanged, host); }
    static PemoError permissionDenied(const QString& path) { return PemoError(Kind::permissionDenied, path); }
    static PemoError notFound(const QString& path) { return PemoError(Kind::notFound, path); }
    static PemoError unsupported(const QString& feature) { return PemoError(Kind::unsupported, feature); }
    static PemoError keyFileUnreadable(const QString& path) { return PemoError(Kind::keyFileUnreadable, path); }
    static PemoError alreadyExists(const QString& path) { return PemoError(Kind::alreadyExists, path); }
    static PemoError localFile(const QString& message) { return PemoError(Kind::localFile, message); }
    // The shape of every failure of a local file: "<path>: <reason>".
    static PemoError localFile(const QString& path, const QString& reason);
    static PemoError verificationFailed(const QString& name) { return PemoError(Kind::verificationFailed, name); }
    static PemoError sourceChanged(const QString& name) { return PemoError(Kind::sourceChanged, name); }
    static PemoError generic(const QString& message) { return PemoError(Kind::generic, message); }
    static PemoError authenticationFailed() { return PemoError(Kind::authenticationFailed); }
    static PemoError hostKeyRejected() { return PemoError(Kind::hostKeyRejected); }
    static PemoError connectionLost() { return PemoError(Kind::connectionLost); }
    static PemoError notConnected() { return PemoError(Kind::notConnected); }
    static PemoError keyFormatUnsupported() { return PemoError(Kind::keyFormatUnsupported); }
    static PemoError keyPassphraseWrong() { return PemoError(Kind::keyPassphraseWrong); }
    static PemoError rsaKeyRejected() { return PemoError(Kind::rsaKeyRejected); }
    static PemoError cancelled() { return PemoError(Kind::cancelled); }

    // A kind without payload; a payload kind made this way carries the empty text.
    explicit PemoError(Kind kind, QString payload = {});

    Kind kind() const { return m_kind; }
    // The text of a payload kind; empty for the others.
    const QString& payload() const { return m_payload; }
    static bool hasPayload(Kind kind) { return kind <= Kind::generic; }

    std::optional<QString> errorDescription() const override;
    std::optional<QString> recoverySuggestion() const;
    QString fullMessage() const;

    // Same kind and, for payload kinds, canonically equivalent texts.
    bool operator==(const PemoError& other) const;

    // The kind's name; the user-facing text is userMessage().
    const char* what() const noexcept override;

private:
    Kind m_kind;
    QString m_payload;
};

// The user-facing text of any error.
QString userMessage(const std::exception& error);
QString userMessage(std::exception_ptr error);
// userMessage of a failure of an action that queued no transfer: a lost connection is said
// without its pointer to the queue, where nothing of this action waits.
QString actionMessage(std::exception_ptr error);

// The kind of a caught PemoError; nothing for any other error.
std::optional<PemoError::Kind> errorKind(const std::exception& error);
std::optional<PemoError::Kind> errorKind(std::exception_ptr error);

// A cancellation ends quietly: it is never shown or counted as a failure.
bool isCancellation(const std::exception& error);
bool isCancellation(std::exception_ptr error);

// The copy differs from its source (verificationFailed, sourceChanged): it must not be kept
// or resumed.
bool discardsCopy(const std::exception& error);
bool discardsCopy(std::exception_ptr error);

// Throws PemoError::cancelled() when a stop was requested.
template <typename StopToken> void throwIfCancelled(const StopToken& token)
{
    if (token.stop_requested())
        throw PemoError::cancelled();
}

} // namespace pemo
