#include "update/update_client.h"

#include "core/owned_timer.h"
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

UpdateClient::UpdateClient(QObject *parent) : QObject(parent), nam(std::make_unique<QNetworkAccessManager>())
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
    const auto replies = inFlight;
    for (QNetworkReply *reply : replies)
        reply->abort();
}

QCoro::Task<std::optional<QByteArray>> UpdateClient::fetch(QString url, qint64 maxBytes)
{
    if (closed)
        co_return std::nullopt;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, SiteConnection::userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(stallMs);
    if (request.url().scheme() == u"https") {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraCaCertificates);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *r = nam->get(request);
    const std::unique_ptr<QNetworkReply, ReplyDeleter> owner(r);
    inFlight.insert(r);
    connect(r, &QObject::destroyed, this, [this, r] { inFlight.remove(r); });
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [r, maxBytes](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            r->abort();
    });
    callAfter(r, maxRequestMs, [r] { r->abort(); });
    if (!r->isFinished())
        co_await signalOrTimeout(r, &QNetworkReply::finished, std::chrono::milliseconds(-1), this);
    if (closed)
        co_return std::nullopt;
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (r->error() != QNetworkReply::NoError || status < 200 || status > 299)
        co_return std::nullopt;
    QByteArray body = r->readAll();
    if (body.size() > maxBytes)
        co_return std::nullopt;
    co_return body;
}

// Keeps the meta-object code with this file.
#include "moc_update_client.cpp"
