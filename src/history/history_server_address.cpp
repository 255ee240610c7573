#include "history/history_server_address.h"

#include "core/errors.h"

#include <QUrl>

namespace {

[[noreturn]] void refuse(const QString &reason)
{
    throw VelarionError(QStringLiteral("not a history server address (postgresql://USER[:PASSWORD]@HOST:PORT/DATABASE): ")
                        + reason);
}

QString decoded(const QString &part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

int portOf(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535 || text.startsWith(u'+'))
        refuse(QStringLiteral("the port must be a number from 1 to 65535"));
    return port;
}

// host, host:port, [v6], [v6]:port; empty when the address names no host (a socket given in the query).
void readHostAndPort(const QString &text, HistoryServerAddress &address)
{
    QString host = text;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            refuse(QStringLiteral("an unclosed [ in the host"));
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                refuse(QStringLiteral("unexpected text after the host"));
            address.port = portOf(rest.mid(1));
        }
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        host = text.left(colon);
        address.port = portOf(text.mid(colon + 1));
    }
    address.host = decoded(host);
}

void readQuery(const QString &query, HistoryServerAddress &address)
{
    for (const QString &pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        const QString key = pair.left(eq);
        const QString value = eq < 0 ? QString() : decoded(pair.mid(eq + 1));
        if (key == u"host")
            address.host = value;
        else if (key == u"port")
            address.port = portOf(value);
        else if (key == u"user")
            address.user = value;
        else if (key == u"password")
            address.password = value;
        else if (key == u"dbname")
            address.database = value;
        else
            refuse(QStringLiteral("unknown parameter \"%1\"").arg(key));
    }
}

} // namespace

QString HistoryServerAddress::displayText() const
{
    const QString where = host.startsWith(u'/') ? host + QStringLiteral(" (socket)") : host;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, where, QString::number(port), database);
}

HistoryServerAddress parseHistoryServerUri(const QString &uri)
{
    QString rest;
    for (const QString &scheme : {QStringLiteral("postgresql://"), QStringLiteral("postgres://")}) {
        if (uri.startsWith(scheme))
            rest = uri.mid(scheme.size());
    }
    if (rest.isEmpty())
        refuse(QStringLiteral("it must start with postgresql://"));
    HistoryServerAddress address;
    const qsizetype question = rest.indexOf(u'?');
    const QString query = question < 0 ? QString() : rest.mid(question + 1);
    rest = rest.left(question);
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = rest.left(slash);
    address.database = slash < 0 ? QString() : decoded(rest.mid(slash + 1));
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        const qsizetype colon = userInfo.indexOf(u':');
        address.user = decoded(userInfo.left(colon));
        if (colon >= 0)
            address.password = decoded(userInfo.mid(colon + 1));
    }
    readHostAndPort(authority.mid(at + 1), address);
    readQuery(query, address);
    if (address.host.isEmpty())
        refuse(QStringLiteral("no host"));
    if (address.user.isEmpty())
        refuse(QStringLiteral("no user"));
    if (address.database.isEmpty() || address.database.contains(u'/'))
        refuse(QStringLiteral("no database"));
    return address;
}

QString HistoryServerAddress::connectionPassword() const
{
    // The keyring's own calls give up after 25 s; past that nothing is coming.
    constexpr std::chrono::seconds keyringAnswerTime{30};
    return passwordToCome ? passwordToCome->waitFor(keyringAnswerTime) : password;
}
