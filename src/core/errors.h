#pragma once
// Failures of the platform (network, file, database) travel as this exception. The message is
// technical English (the debug memo and the tests read it); the failure's kind lets the engine
// tell the operator in plain words what went wrong.

#include <QString>
#include <stdexcept>

enum class Failure {
    other,
    connectionRefused,     // nobody listens at the site's address
    hostNotFound,          // the site's name does not resolve
    connectionLost,        // the connection broke off, or another transport failure
    timeOut,               // no answer, or no complete answer, in time
    serverError,           // the site answered 5xx
    unexpectedAnswer,      // another HTTP status, a bad redirect, an invalid address
    tooLarge,              // an answer or page over our size bound
    malformedPage,         // a page or manifest we cannot read
    notWritable,           // a file of the program folder cannot be written
    diskFull,              // the disk holding the program folder has no room left
    accessDenied,          // a folder the operator chose may not be written to
    folderMissing,         // a folder the operator chose is not there
    templateTableMissing,  // the profile's template table is gone
    damagedFile,           // a database file SQLite cannot read as one
    closing,               // the program is closing
    abandoned,             // a page's reading was given up: Stop or close came first
    sessionLost,           // a page of the logged-in profile was the site's login page
};

class VelarionError : public std::runtime_error {
public:
    explicit VelarionError(const QString &message, Failure kind = Failure::other)
        : std::runtime_error(message.toStdString()), text(message), failure(kind) {}
    QString message() const { return text; }
    Failure kind() const { return failure; }

private:
    QString text;
    Failure failure;
};

// The technical message of any exception.
inline QString errorMessage(const std::exception &e)
{
    if (auto *v = dynamic_cast<const VelarionError *>(&e))
        return v->message();
    return QString::fromUtf8(e.what());
}

inline Failure failureKind(const std::exception &e)
{
    if (auto *v = dynamic_cast<const VelarionError *>(&e))
        return v->kind();
    return Failure::other;
}
