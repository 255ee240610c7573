#pragma once
// The update downloads' own client: no cookies, no redirects, shared with nobody; the system's
// CAs plus any extra ones trusted for https; the update server's host.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

class UpdateClient : public QObject {
    Q_OBJECT
public:
    explicit UpdateClient(QObject *parent = nullptr);
    ~UpdateClient() override;

    QString host() const { return updateHost; }
    void setHost(const QString &host) { updateHost = host; }
    void addTrustedCertificates(const QList<QSslCertificate> &certs) { extraCaCertificates += certs; }

    // Aborts every download in flight and refuses new ones: the program is closing.
    void shutDown();

    // One GET: a 30 s stall limit, the whole-request deadline, a body of at most maxBytes.
    // Nothing on any failure.
    QCoro::Task<std::optional<QByteArray>> fetch(QString url, qint64 maxBytes);

    static constexpr int stallMs = 30000;
    static constexpr int maxRequestMs = 60000;

private:
    std::unique_ptr<QNetworkAccessManager> nam;
    QList<QSslCertificate> extraCaCertificates;
    QString updateHost;
    QSet<QNetworkReply *> inFlight;
    bool closed = false;
};
