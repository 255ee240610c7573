#pragma once
// The update downloads' own client: no cookies, no redirects, shared with nobody; the system's
// CAs plus any extra ones trusted for https; the update server's host.

#include "core/time_source.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

class UpdateClient : public QObject {
    Q_OBJECT
public:
    // time: what the whole-request deadline runs on.
    explicit UpdateClient(TimeSource &time, QObject *parent = nullptr);
    ~UpdateClient() override;

    QString host() const { return updateHost; }
    void setHost(const QString &host) { updateHost = host; }
    void addTrustedCertificates(const QList<QSslCertificate> &certs) { extraCaCertificates += certs; }

    // Aborts every download in flight and refuses new ones: the program is closing.
    void shutDown();

    // One GET held in memory: the stall limit, the whole-request deadline, a body of at most
    // maxBytes. Nothing on any failure.
    QCoro::Task<std::optional<QByteArray>> fetch(QString url, qint64 maxBytes);
    // One GET streamed into target as it arrives: bounded by the stall limit and by maxBytes, not
    // by its whole time, so a slow line that keeps flowing still gets there. False on any failure,
    // a failed write to target included.
    QCoro::Task<bool> download(QString url, QIODevice &target, qint64 maxBytes);

    void setStallLimit(int ms) { stallLimitMs = ms; }
    // The largest update file taken.
    qint64 maxDownloadBytes() const { return maxFileBytes; }
    void setMaxDownloadBytes(qint64 bytes) { maxFileBytes = bytes; }

    static constexpr int stallMs = 30000;
    static constexpr int maxRequestMs = 60000;

private:
    QNetworkReply *get(const QString &url);

    int stallLimitMs = stallMs;
    qint64 maxFileBytes = 512LL * 1024 * 1024;
    std::unique_ptr<QNetworkAccessManager> nam;
    TimeSource &time;
    QList<QSslCertificate> extraCaCertificates;
    QString updateHost;
    QSet<QNetworkReply *> inFlight;
    bool closed = false;
};
