/*
 * Runs the update downloads' GET requests through a private QNetworkAccessManager. get sets up
 * each request with the user agent, the stall limit and, for https, the default CAs plus the extra
 * ones. It also records each reply in inFlight until the reply is destroyed, so that shutDown can
 * abort them all. fetch collects a bounded body in memory under a whole-request deadline, while
 * download streams the body into a device in 64 KiB chunks. Once shutDown has set closed, both
 * return nothing.
 */
#include "update/update_client.h"

#include "core/signal_wait.h"
#include "site/site_connection.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace {
struct ReplyDeleter {
    void operator()(QNetworkReply *r) const { r->deleteLater(); }
};
} // namespace

UpdateClient::UpdateClient(TimeSource &time, QObject *parent)
    : QObject(parent), nam(std::make_unique<QNetworkAccessManager>()), time(time)
{
    nam->setCookieJar(nullptr);
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

UpdateClient::~UpdateClient()
{
    nam.reset();  // its replies go while the set that tracks them still exists
}

void UpdateClient::shutDown()
{
    closed = true;
    // Iterates a copy, since aborting can resume waiting coroutines that change inFlight during
    // the loop.
    const auto replies = inFlight;
    for (QNetworkReply *reply : replies)
        reply->abort();
}

QNetworkReply *UpdateClient::get(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, SiteConnection::userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(stallLimitMs);  // restarted by every byte that arrives
    if (request.url().scheme() == u"https") {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraCaCertificates);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *r = nam->get(request);
    inFlight.insert(r);
    // Keeps inFlight limited to replies that still exist, which shutDown relies on when it aborts
    // them.
    connect(r, &QObject::destroyed, this, [this, r] { inFlight.remove(r); });
    return r;
}

namespace {

bool succeeded(QNetworkReply *r)
{
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Unlike successStatus, this also requires no network error, so it only gives a final verdict
    // once the reply has finished.
    return r->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
}

bool successStatus(QNetworkReply *r)
{
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

// A file may take part of a write; the write after it then fails with the reason on the device.
bool writeAll(QIODevice &sink, const QByteArray &bytes)
{
    // A partial write advances done and the rest is written again; a write of 0 or -1 bytes ends
    // the loop as a failure.
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 n = sink.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += qsizetype(n);
    }
    return true;
}

} // namespace

QCoro::Task<std::optional<QByteArray>> UpdateClient::fetch(QString url, qint64 maxBytes)
{
    if (closed)
        co_return std::nullopt;
    QNetworkReply *r = get(url);
    const std::unique_ptr<QNetworkReply, ReplyDeleter> owner(r);
    // Aborts as soon as either count passes the limit. For example, with maxBytes 1000, an
    // announced total of 5000 aborts before any body is read.
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [r, maxBytes](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            r->abort();
    });
    time.callAfter(r, std::chrono::milliseconds(maxRequestMs), [r] { r->abort(); });
    if (!r->isFinished())
        co_await signalOnce(r, &QNetworkReply::finished, this);
    // Checked after the wait because shutDown may have aborted this reply meanwhile.
    if (closed || !succeeded(r))
        co_return std::nullopt;
    QByteArray body = r->readAll();
    if (body.size() > maxBytes)
        co_return std::nullopt;
    co_return body;
}

QCoro::Task<bool> UpdateClient::download(QString url, QIODevice &target, qint64 maxBytes)
{
    if (closed)
        co_return false;
    constexpr qint64 chunkBytes = 64 * 1024;
    QNetworkReply *r = get(url);
    const std::unique_ptr<QNetworkReply, ReplyDeleter> owner(r);
    r->setReadBufferSize(chunkBytes);  // the body waits in the socket, not in memory
    // Shared, because drain is copied into the readyRead connection and is also called directly
    // after finished.
    auto written = std::make_shared<qint64>(0);
    auto failed = std::make_shared<bool>(false);
    QIODevice *sink = &target;
    const auto drain = [r, sink, written, failed, maxBytes] {
        while (!*failed && r->bytesAvailable() > 0) {
            const QByteArray chunk = r->read(chunkBytes);
            // The status and size are checked before writing, so target never receives an error
            // page or more than maxBytes.
            if (!successStatus(r) || *written + chunk.size() > maxBytes || !writeAll(*sink, chunk)) {
                *failed = true;
                r->abort();
                return;
            }
            *written += chunk.size();
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, drain);
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [r, maxBytes](qint64, qint64 total) {
        if (total > maxBytes)
            r->abort();
    });
    if (!r->isFinished())
        co_await signalOnce(r, &QNetworkReply::finished, this);
    // Picks up bytes still buffered when finished arrives, which no further readyRead would
    // deliver.
    drain();
    co_return !closed && !*failed && succeeded(r);
}

// Keeps the meta-object code with this file.
#include "moc_update_client.cpp"
