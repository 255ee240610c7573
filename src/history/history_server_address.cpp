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
        else if (key == u"sslmode")
            address.sslMode = value;
        else if (key == u"sslrootcert")
            address.caFile = value;
        else
            refuse(QStringLiteral("unknown parameter \"%1\"").arg(key));
    }
}

// A value in the driver's connect options: quoted as libpq reads it. The driver turns every ';'
// into a space, so a value cannot hold one (the address refuses it).
QString quotedOption(QString value)
{
    value.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + value + u'\'';
}

QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

const QStringList &sslModes()
{
    static const QStringList modes{QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require"),
                                   QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    return modes;
}

void checkSslMode(const QString &mode)
{
    if (!mode.isEmpty() && !sslModes().contains(mode))
        refuse(QStringLiteral("sslmode must be one of ") + sslModes().join(QStringLiteral(", ")));
}

bool HistoryServerAddress::isLocal() const
{
    return host.startsWith(u'/') || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
           || host == u"127.0.0.1" || host == u"::1";
}

QString HistoryServerAddress::effectiveSslMode() const
{
    if (!sslMode.isEmpty() || isLocal())
        return sslMode;
    return caFile.isEmpty() ? QStringLiteral("require") : QStringLiteral("verify-full");
}

QString HistoryServerAddress::tlsOptions() const
{
    QStringList options;
    if (const QString mode = effectiveSslMode(); !mode.isEmpty())
        options << QStringLiteral("sslmode=") + mode;
    if (!caFile.isEmpty())
        options << QStringLiteral("sslrootcert=") + quotedOption(caFile);
    return options.join(u';');
}

QString HistoryServerAddress::displayText() const
{
    const QString where = host.startsWith(u'/') ? host + QStringLiteral(" (socket)") : host;
    const QString text = QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, where, QString::number(port), database);
    return sslMode.isEmpty() ? text : text + QStringLiteral(" (sslmode=") + sslMode + u')';
}

QString HistoryServerAddress::maskedUri() const
{
    if (!isSet())
        return QString();
    const bool socket = host.startsWith(u'/');
    const bool v6 = host.contains(u':');
    const QString where = socket ? QString() : v6 ? u'[' + host + u']' : percentEncoded(host);
    QString uri = QStringLiteral("postgresql://") + percentEncoded(user) + (password.isEmpty() && !passwordToCome ? QString() : QStringLiteral(":***"))
                  + u'@' + where + u':' + QString::number(port) + u'/' + percentEncoded(database);
    QStringList query;
    if (socket)
        query << QStringLiteral("host=") + percentEncoded(host);
    if (!sslMode.isEmpty())
        query << QStringLiteral("sslmode=") + sslMode;
    if (!caFile.isEmpty())
        query << QStringLiteral("sslrootcert=") + percentEncoded(caFile);
    return query.isEmpty() ? uri : uri + u'?' + query.join(u'&');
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
    checkSslMode(address.sslMode);
    if (address.caFile.contains(u';'))
        refuse(QStringLiteral("the CA file's path cannot hold ';'"));
    return address;
}

QString HistoryServerAddress::connectionPassword() const
{
    // The keyring's answer, or its lack, is known within 20 s; past this nothing is coming.
    constexpr std::chrono::seconds keyringAnswerTime{30};
    return passwordToCome ? passwordToCome->waitFor(keyringAnswerTime) : password;
}
