#include "site_network.h"

#include "answer_decoding.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#endif

// One request in flight: what libcurl writes into and reads from while it runs.
struct SiteTransfer {
    quint64 id = 0;
    bool decode = false;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    QByteArray form;
    qsizetype formTaken = 0;
    QByteArray authorities;
    SiteReply reply;
    int readTimeoutMs = 0;
    QElapsedTimer sinceData;  // restarted by every piece of the answer or of the form
    char errorText[CURL_ERROR_SIZE] = {};

    ~SiteTransfer()
    {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

namespace {

#ifdef _WIN32
constexpr long connectionRefused = WSAECONNREFUSED;
#else
constexpr long connectionRefused = ECONNREFUSED;
#endif

bool startsWithName(const QByteArray &line, const char *name)
{
    const auto length = qsizetype(std::strlen(name));
    return line.size() > length && line[length] == ':' && qstrnicmp(line.constData(), name, size_t(length)) == 0;
}

QByteArray valueAfterName(const QByteArray &line)
{
    return line.mid(line.indexOf(':') + 1).trimmed();
}

// "HTTP/1.1 404 Not Found": what follows the code. HTTP/2 sends none.
QString reasonPhraseOf(const QByteArray &statusLine)
{
    const qsizetype code = statusLine.indexOf(' ');
    if (code < 0)
        return {};
    const qsizetype reason = statusLine.indexOf(' ', code + 1);
    return reason < 0 ? QString() : QString::fromLatin1(statusLine.mid(reason + 1));
}

// A new status line (a 1xx answer came first, say) starts the answer's head afresh.
void readHeadLine(SiteTransfer &t, const QByteArray &line)
{
    SiteReply &r = t.reply;
    if (line.startsWith("HTTP/")) {
        r.reasonPhrase = reasonPhraseOf(line);
        r.hasLocation = false;
        r.location.clear();
        r.contentType.clear();
        r.keepAlive.clear();
    } else if (startsWithName(line, "Location")) {
        r.hasLocation = true;
        r.location = valueAfterName(line);
    } else if (startsWithName(line, "Content-Type")) {
        r.contentType = valueAfterName(line);
    } else if (startsWithName(line, "Keep-Alive")) {
        r.keepAlive = valueAfterName(line);
    } else if (startsWithName(line, "Content-Length")) {
        bool ok = false;
        const qint64 length = valueAfterName(line).toLongLong(&ok);
        if (ok && length > 0)
            r.body.reserve(qsizetype(std::min(length, SiteLink::maxAnswerBytes)));
    }
}

// Trusted besides the system's authorities: added to each new TLS connection's store.
CURLcode addAuthorities(CURL *, void *context, void *pem)
{
    const auto &bytes = *static_cast<const QByteArray *>(pem);
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(context));
    BIO *bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    ERR_clear_error();  // the end of the text reads as an error
    BIO_free(bio);
    return CURLE_OK;
}

TransportError transportError(CURLcode code, long osError)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return TransportError::hostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
        return TransportError::readTimeOut;
    case CURLE_COULDNT_CONNECT:
        return osError == connectionRefused ? TransportError::refused : TransportError::other;
    default:
        return TransportError::other;
    }
}

// libcurl's words, and the system's reason where it gave one ("Connection refused").
QString errorText(CURLcode code, const char *curlText, long osError)
{
    QString text = QString::fromUtf8(curlText[0] ? curlText : curl_easy_strerror(code));
    if (osError != 0)
        text += QStringLiteral(" (%1)").arg(qt_error_string(int(osError)));
    return text;
}

} // namespace

// libcurl's calls into the link, with the C signatures it wants.
struct SiteLinkCallbacks {
    static int socket(CURL *, curl_socket_t socket, int what, void *link, void *)
    {
        static_cast<SiteLink *>(link)->watchSocket(socket, what);
        return 0;
    }
    static int timer(CURLM *, long timeoutMs, void *link)
    {
        static_cast<SiteLink *>(link)->setTimer(timeoutMs);
        return 0;
    }
    static size_t head(char *data, size_t unit, size_t count, void *transfer)
    {
        auto &t = *static_cast<SiteTransfer *>(transfer);
        const size_t size = unit * count;
        t.sinceData.restart();
        readHeadLine(t, QByteArray(data, qsizetype(size)).trimmed());
        return size;
    }
    static size_t body(char *data, size_t unit, size_t count, void *transfer)
    {
        auto &t = *static_cast<SiteTransfer *>(transfer);
        const size_t size = unit * count;
        t.sinceData.restart();
        if (t.reply.body.size() + qint64(size) > SiteLink::maxAnswerBytes) {
            t.reply.tooLarge = true;
            return 0;  // ends the transfer
        }
        t.reply.body.append(data, qsizetype(size));
        return size;
    }
    // The form goes out once: with no way to rewind it, libcurl fails a request whose form was
    // already (partly) written rather than send it again on a fresh connection, and a
    // confirmation sent twice could send a mail twice.
    static size_t form(char *buffer, size_t unit, size_t count, void *transfer)
    {
        auto &t = *static_cast<SiteTransfer *>(transfer);
        t.sinceData.restart();
        const auto n = std::min(qsizetype(unit * count), t.form.size() - t.formTaken);
        std::memcpy(buffer, t.form.constData() + t.formTaken, size_t(n));
        t.formTaken += n;
        return size_t(n);
    }
};

SiteNetwork::SiteNetwork()
{
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);  // once, before any thread uses it
    Q_UNUSED(ready);
    thread_.setObjectName(QStringLiteral("Site network"));
    thread_.start();
}

SiteNetwork::~SiteNetwork()
{
    // The links' deletions already posted run as the thread ends.
    thread_.quit();
    thread_.wait();
}

SiteLink::SiteLink() = default;

SiteLink::~SiteLink()
{
    for (SiteTransfer *t : std::as_const(running)) {
        curl_multi_remove_handle(multi_, t->easy);
        delete t;
    }
    running.clear();
    closeMulti();
    curl_share_cleanup(share);
}

CURLM *SiteLink::multi()
{
    if (!multi_) {
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &SiteLinkCallbacks::socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &SiteLinkCallbacks::timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
    if (!share) {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    if (!curlTimer) {
        curlTimer = new QTimer(this);
        curlTimer->setSingleShot(true);
        connect(curlTimer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
        readTimer = new QTimer(this);
        readTimer->setSingleShot(true);
        connect(readTimer, &QTimer::timeout, this, &SiteLink::endSilentRequests);
    }
    return multi_;
}

void SiteLink::closeMulti()
{
    if (!multi_)
        return;
    curl_multi_cleanup(multi_);  // closes its kept-alive connections
    multi_ = nullptr;
    for (const Watch &watch : std::as_const(watches)) {
        delete watch.read;
        delete watch.write;
    }
    watches.clear();
    if (curlTimer)
        curlTimer->stop();
}

void SiteLink::start(const Request &request)
{
    CURLM *m = multi();
    auto *t = new SiteTransfer;
    t->id = request.id;
    t->decode = request.decode;
    t->form = request.body;
    t->authorities = request.extraAuthoritiesPem;
    t->readTimeoutMs = request.readTimeoutMs;
    t->easy = curl_easy_init();
    CURL *e = t->easy;
    for (const QByteArray &header : request.headers)
        t->headers = curl_slist_append(t->headers, header.constData());
    t->headers = curl_slist_append(t->headers, "Expect:");  // a form goes out at once
    curl_easy_setopt(e, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // none, whatever the environment says
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // cookies on, kept in memory only
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &SiteLinkCallbacks::head);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &SiteLinkCallbacks::body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->form.size()));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &SiteLinkCallbacks::form);
        curl_easy_setopt(e, CURLOPT_READDATA, t);
    }
#ifdef _WIN32
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));  // the system's authorities, as on Linux
#endif
    if (!t->authorities.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &addAuthorities);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t->authorities);
    }
    running.insert(t->id, t);
    t->sinceData.start();
    if (!readTimer->isActive() || readTimer->remainingTime() > t->readTimeoutMs)
        readTimer->start(t->readTimeoutMs);
    if (curl_multi_add_handle(m, e) != CURLM_OK) {
        finish(t, TransportError::other, QStringLiteral("the request could not be started"));
        return;
    }
    // Sent now rather than at libcurl's zero time-out, a turn of the loop later.
    act(CURL_SOCKET_TIMEOUT, 0);
}

// The read time-out restarts with every piece of data, so a request's time is checked only when
// it would have run out had nothing come, and the timer is set for the earliest such moment.
void SiteLink::endSilentRequests()
{
    QList<SiteTransfer *> silent;
    qint64 next = -1;
    for (SiteTransfer *t : std::as_const(running)) {
        const qint64 left = t->readTimeoutMs - t->sinceData.elapsed();
        if (left <= 0)
            silent.append(t);
        else if (next < 0 || left < next)
            next = left;
    }
    for (SiteTransfer *t : std::as_const(silent))
        finish(t, TransportError::readTimeOut, QStringLiteral("no data for %1 ms").arg(t->readTimeoutMs));
    if (next >= 0)
        readTimer->start(int(next));
}

void SiteLink::abort(quint64 id)
{
    if (SiteTransfer *t = running.value(id))
        finish(t, TransportError::aborted, QStringLiteral("aborted"));  // its answer goes out as any other
}

void SiteLink::dropIdleConnections()
{
    if (running.isEmpty())
        closeMulti();  // the next request opens a fresh connection
}

void SiteLink::watchSocket(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const Watch watch = watches.take(socket);
        // The notifier may be the one whose signal is being handled: it goes once that is done.
        for (QSocketNotifier *n : {watch.read, watch.write}) {
            if (n) {
                n->setEnabled(false);
                n->deleteLater();
            }
        }
        return;
    }
    Watch &watch = watches[socket];
    const auto notifier = [&](QSocketNotifier *&n, QSocketNotifier::Type type, int events, bool wanted) {
        if (!n && wanted) {
            n = new QSocketNotifier(qintptr(socket), type, this);
            connect(n, &QSocketNotifier::activated, this, [this, socket, events] { act(socket, events); });
        }
        if (n && n->isEnabled() != wanted)
            n->setEnabled(wanted);
    };
    notifier(watch.read, QSocketNotifier::Read, CURL_CSELECT_IN, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    notifier(watch.write, QSocketNotifier::Write, CURL_CSELECT_OUT, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void SiteLink::setTimer(long timeoutMs)
{
    if (timeoutMs < 0)
        curlTimer->stop();
    else
        curlTimer->start(int(std::min(timeoutMs, long(INT_MAX))));
}

void SiteLink::act(curl_socket_t socket, int events)
{
    if (!multi_)
        return;
    int stillRunning = 0;
    curl_multi_socket_action(multi_, socket, events, &stillRunning);
    takeFinished();
}

void SiteLink::takeFinished()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        SiteTransfer *t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
        const CURLcode code = message->data.result;
        if (code == CURLE_OK) {
            finish(t, TransportError::none, QString());
            continue;
        }
        long osError = 0;
        curl_easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &osError);
        finish(t, transportError(code, osError), errorText(code, t->errorText, osError));
    }
}

void SiteLink::finish(SiteTransfer *t, TransportError error, const QString &errorString)
{
    running.remove(t->id);
    curl_multi_remove_handle(multi_, t->easy);
    SiteReply out = std::move(t->reply);
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    out.status = int(status);
    out.error = error;
    out.errorString = errorString;
    if (out.status >= 200 && out.status < 300 && error == TransportError::none) {
        if (t->decode)
            out.text = decodeAnswer(out.body, out.contentType);
    } else {
        out.body = QByteArray();
    }
    const quint64 id = t->id;
    delete t;
    Q_EMIT answered(id, out);
}

// Keeps the meta-object code with this file, so the link builds without the rest of the site layer.
#include "moc_site_network.cpp"
