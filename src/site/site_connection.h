#pragma once
// The one connection to the dating site: fixed headers, the current Referer and Accept-Charset
// (kept from request to request until changed), an in-memory cookie jar, a read time-out,
// redirects followed by hand with the Location rule applied before each one, the form encoder
// and the answers' text (answer_decoding.h). Every failure is a VelarionError with a message. The requests themselves
// run on the site network's thread (site_network.h).

#include "core/time_source.h"
#include "site_network.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QUrl;
class SiteRequestWait;

struct SiteAnswer {
    QByteArray body;
    QString text;  // the body decoded, for a text request
};

class SiteConnection : public QObject {
    Q_OBJECT
public:
    // time: what the request deadline, the routines' pauses and the connections' idle time run on.
    // network: the thread the requests run on; none: the connection starts one of its own.
    SiteConnection(QString baseUrl, TimeSource &time, QObject *parent = nullptr, SiteNetwork *network = nullptr);
    ~SiteConnection() override;

    QString baseUrl() const { return base; }
    void setBaseUrl(const QString &url) { base = url; }
    QString referer() const { return currentReferer; }
    void setReferer(const QString &address) { currentReferer = address; }
    QString acceptCharset() const { return currentAcceptCharset; }
    void setAcceptCharset(const QString &charset) { currentAcceptCharset = charset; }
    void setReadTimeout(int ms) { readTimeoutMs = ms; }
    // No request may take longer than this as a whole, however its answer trickles in.
    void setRequestDeadline(int ms) { requestDeadlineMs = ms; }
    int readTimeout() const { return readTimeoutMs; }
    TimeSource &timeSource() const { return time; }
    void addTrustedCertificates(const QList<QSslCertificate> &certs);
    // The address that gave the last answer, after the redirects that led there.
    QString lastAnswerPath() const { return lastPath; }
    // Aborts every request in flight and refuses new ones: the program is closing.
    void shutDown();
    // Takes requests again after shutDown: the logout that ends the site session at close.
    void reopen() { closed = false; }
    // Gives up every page being read on a worker: Stop and close do not wait for a read.
    void abandonReads() { Q_EMIT readsAbandoned(); }

Q_SIGNALS:
    void readsAbandoned();

public:

    // path begins with "/"; the address is the base address followed by it.
    QCoro::Task<QByteArray> getBytes(QString path);
    QCoro::Task<QString> getText(QString path);
    QCoro::Task<QString> postForm(QString path, QStringList lines);

    static QByteArray encodeForm(const QStringList &lines);
    static QByteArray encodeFormPart(const QString &text);
    // Applied before following a redirect to location (exactly as the header gave it).
    void applyRedirectRule(const QString &location);

    // How long a kept-alive connection may sit idle before a request, given the answer's
    // Keep-Alive header: the time the site says it keeps it open, less a margin.
    static std::chrono::milliseconds idleBound(const QByteArray &keepAliveHeader);

    static constexpr int maxRedirects = 10;
    static constexpr int defaultRequestDeadlineMs = 60000;
    static inline const QByteArray userAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/56.0.2924.87 Safari/537.36";
    static inline const QByteArray accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

private:
    QCoro::Task<SiteAnswer> request(QByteArray method, QString path, QByteArray body, bool decode);
    SiteLink::Request makeRequest(const QByteArray &method, const QUrl &url, const QByteArray &body, bool decode);
    void leaveStaleConnections();
    void noteAnswer(const SiteReply &reply);
    void takeReply(quint64 id, const SiteReply &reply);
    void abortRequest(quint64 id);

    QString base;
    QString currentReferer;
    QString currentAcceptCharset;
    int readTimeoutMs = 15000;
    int requestDeadlineMs = defaultRequestDeadlineMs;
    std::unique_ptr<SiteNetwork> ownNetwork;  // when none was given
    SiteLink *link;  // lives on the network's thread
    QByteArray trustedAuthoritiesPem;  // trusted besides the system's
    quint64 lastRequestId = 0;
    QHash<quint64, SiteRequestWait *> inFlight;  // by request
    bool closed = false;
    TimeSource &time;
    std::optional<std::chrono::milliseconds> lastAnswerAt;  // on time
    QString lastPath;
    std::chrono::milliseconds keepAliveBound = idleBound(QByteArray());
};
