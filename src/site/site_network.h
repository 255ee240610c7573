#pragma once
// The thread the program's site traffic runs on, and the HTTP client on it. The client is
// libcurl's multi interface driven by this thread's event loop: it reads an answer's head in a
// few system calls and needs no thread of its own, where Qt's network access manager ran every
// request through a thread of its own and read each byte of a head with a system call. One
// thread for the program; every site connection keeps a link of its own on it (its own cookies
// and kept-alive connections).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <curl/curl.h>

class QSocketNotifier;
class QTimer;
struct SiteTransfer;

class SiteNetwork {
public:
    SiteNetwork();
    // Ends the thread: every connection on it must be gone by then.
    ~SiteNetwork();
    SiteNetwork(const SiteNetwork &) = delete;
    SiteNetwork &operator=(const SiteNetwork &) = delete;

    QThread *thread() { return &thread_; }

private:
    QThread thread_;
};

// Why a request got no whole answer.
enum class TransportError {
    none,
    aborted,      // abort() ended it
    readTimeOut,  // nothing arrived for the read time-out
    refused,      // the site refused the connection
    hostNotFound,
    other,        // the connection broke off, TLS failed, the answer could not be read, ...
};

// What came back for one request.
struct SiteReply {
    int status = 0;
    QString reasonPhrase;
    TransportError error = TransportError::none;
    QString errorString;
    bool hasLocation = false;
    QByteArray location;
    QByteArray contentType;
    QByteArray keepAlive;
    // Filled only for a 2xx answer without an error.
    QByteArray body;
    QString text;  // the body decoded, when the request asked for text
    bool tooLarge = false;
};

// One connection's client on the site network's thread. Its calls come from the connection's
// own thread through queued calls; each request ends with answered(), aborted ones included.
class SiteLink : public QObject {
    Q_OBJECT
public:
    struct Request {
        quint64 id = 0;
        QByteArray method;  // GET or POST
        QByteArray url;
        QList<QByteArray> headers;  // "Name: value"
        QByteArray body;            // a POST's form
        bool decode = false;        // the reply's body is wanted as text
        int readTimeoutMs = 15000;  // restarts with every piece of data
        QByteArray extraAuthoritiesPem;  // trusted besides the system's
    };

    SiteLink();
    ~SiteLink() override;

    void start(const Request &request);
    void abort(quint64 id);
    // Closes the kept-alive connections (before a request, when they may have gone stale).
    void dropIdleConnections();

    // An answer larger than this is refused rather than held in memory.
    static constexpr qint64 maxAnswerBytes = 64 * 1024 * 1024;

Q_SIGNALS:
    void answered(quint64 id, const SiteReply &reply);

private:
    // The notifiers of one of libcurl's sockets, made as it asks for them.
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    CURLM *multi();
    void watchSocket(curl_socket_t socket, int what);
    void setTimer(long timeoutMs);
    void act(curl_socket_t socket, int events);
    void takeFinished();
    void finish(SiteTransfer *transfer, TransportError error, const QString &errorString);
    void endSilentRequests();
    void closeMulti();

    CURLM *multi_ = nullptr;  // made on this thread at the first request
    CURLSH *share = nullptr;  // the cookies, names and TLS sessions every request of the link shares
    QTimer *curlTimer = nullptr;  // libcurl's own time-outs
    QTimer *readTimer = nullptr;  // the requests' read time-outs
    QHash<curl_socket_t, Watch> watches;  // by socket
    QHash<quint64, SiteTransfer *> running;

    friend struct SiteLinkCallbacks;
};
