#pragma once
// The thread the program's site traffic runs on. Qt's network access manager does much of its
// work per request on the thread it lives on (it connects dozens of signals by name for every
// reply), so the window's thread only hands a request over and takes its reply back. One for the
// program; every site connection keeps a manager of its own on it (its own cookies and
// kept-alive connections).

#include <QByteArray>
#include <QHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QThread>

class QNetworkAccessManager;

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

// What came back for one request: the parts of Qt's reply a site connection reads.
struct SiteReply {
    int status = 0;
    QString reasonPhrase;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    bool hasLocation = false;
    QByteArray location;
    QByteArray contentType;
    QByteArray keepAlive;
    // Filled only for a 2xx answer without an error.
    QByteArray body;
    QString text;  // the body decoded, when the request asked for text
    bool mayBeCutShort = false;
    bool tooLarge = false;
};

// One connection's manager on the site network's thread. Its calls come from the connection's
// own thread through queued calls; each request ends with answered(), aborted ones included.
class SiteLink : public QObject {
    Q_OBJECT
public:
    struct Request {
        quint64 id = 0;
        QByteArray method;
        QNetworkRequest request;
        QByteArray body;
        bool decode = false;  // the reply's body is wanted as text
    };

    void start(const Request &request);
    void abort(quint64 id);
    // Closes the kept-alive connections (before a request, when they may have gone stale).
    void dropIdleConnections();

Q_SIGNALS:
    void answered(quint64 id, const SiteReply &reply);

private:
    QNetworkAccessManager *manager();
    void finish(quint64 id, bool decode);

    QNetworkAccessManager *nam = nullptr;  // made on this thread at the first request
    QHash<quint64, QNetworkReply *> running;
};
