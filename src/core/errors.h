#pragma once
// Failures of the platform (network, file, database) travel as this exception.

#include <QString>
#include <stdexcept>

class VelarionError : public std::runtime_error {
public:
    explicit VelarionError(const QString &message)
        : std::runtime_error(message.toStdString()), text(message) {}
    QString message() const { return text; }

private:
    QString text;
};

// The message of any exception, as the operator sees it.
inline QString errorMessage(const std::exception &e)
{
    if (auto *v = dynamic_cast<const VelarionError *>(&e))
        return v->message();
    return QString::fromUtf8(e.what());
}
