#include "site_network.h"

#include "answer_decoding.h"
#include "once_only_body.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

#include <algorithm>
#include <cctype>

namespace {

// An answer larger than this is refused rather than held in memory.
constexpr qint64 maxAnswerBytes = 64 * 1024 * 1024;

// Qt's HTTP/1 reader takes a chunk-size line it cannot read for the last chunk and ends the
// answer there without an error. A whole page closes its html element, so a page sent in chunks
// that does not may have been cut short.
bool chunkedPageEndsEarly(const QNetworkReply &reply, const QByteArray &body)
{
    if (!reply.rawHeader("Transfer-Encoding").toLower().contains("chunked"))
        return false;
    const QByteArray type = reply.rawHeader("Content-Type").toLower();
    if (!type.isEmpty() && !type.contains("html"))
        return false;
    static const QByteArray end = "</html";
    const auto sameLetter = [](char a, char b) { return std::tolower(uchar(a)) == std::tolower(uchar(b)); };
    return std::search(body.crbegin(), body.crend(), end.crbegin(), end.crend(), sameLetter) == body.crend();
}

} // namespace

SiteNetwork::SiteNetwork()
{
    thread_.setObjectName(QStringLiteral("Site network"));
    thread_.start();
}

SiteNetwork::~SiteNetwork()
{
    // The links' deletions already posted run as the thread ends.
    thread_.quit();
    thread_.wait();
}

QNetworkAccessManager *SiteLink::manager()
{
    if (!nam) {
        nam = new QNetworkAccessManager(this);
        nam->setCookieJar(new QNetworkCookieJar(nam));
        nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return nam;
}

void SiteLink::start(const Request &request)
{
    QNetworkReply *reply = nullptr;
    if (request.method == "POST") {
        auto *once = new OnceOnlyBody(request.body);
        reply = manager()->post(request.request, once);
        once->setParent(reply);
    } else {
        reply = manager()->get(request.request);
    }
    running.insert(request.id, reply);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxAnswerBytes) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    const quint64 id = request.id;
    const bool decode = request.decode;
    connect(reply, &QNetworkReply::finished, this, [this, id, decode] { finish(id, decode); });
    if (reply->isFinished())
        finish(id, decode);
}

void SiteLink::abort(quint64 id)
{
    if (QNetworkReply *reply = running.value(id))
        reply->abort();  // finishes it: its answer goes out as any other
}

void SiteLink::dropIdleConnections()
{
    if (nam)
        nam->clearConnectionCache();
}

void SiteLink::finish(quint64 id, bool decode)
{
    QNetworkReply *reply = running.take(id);
    if (!reply)
        return;  // already reported
    reply->deleteLater();
    SiteReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    out.error = reply->error();
    out.errorString = reply->errorString();
    out.hasLocation = reply->hasRawHeader("Location");
    out.location = reply->rawHeader("Location");
    out.contentType = reply->rawHeader("Content-Type");
    out.keepAlive = reply->rawHeader("Keep-Alive");
    out.tooLarge = reply->property("tooLarge").toBool();
    if (out.status >= 200 && out.status < 300 && out.error == QNetworkReply::NoError) {
        out.body = reply->readAll();
        out.mayBeCutShort = chunkedPageEndsEarly(*reply, out.body);
        if (decode)
            out.text = decodeAnswer(out.body, out.contentType);
    }
    Q_EMIT answered(id, out);
}

// Keeps the meta-object code with this file, so the link builds without the rest of the site layer.
#include "moc_site_network.cpp"
