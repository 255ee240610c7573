// The site connection: the form encoder, answer decoding, and the request state, cookies,
// redirects and failures against a small server on loopback.

#include "core/errors.h"
#include "site/answer_decoding.h"
#include "site/site_connection.h"

#include "demo_site.h"
#include "wait_until.h"

#include <QAbstractEventDispatcher>
#include <QCoroTask>
#include <QTcpServer>
#include <QTextCodec>
#include <QTimer>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace {

// ---- the form encoder ----

struct FormCase {
    const char *name;
    QStringList lines;
    QByteArray expected;
};

class EncodeForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(EncodeForm, EncodesAsTheSiteExpects)
{
    // The encoder's exact bytes are compared, so the letter case of the escapes matters: the
    // expected output uses upper-case hex, as in %2B.
    EXPECT_EQ(SiteConnection::encodeForm(GetParam().lines), GetParam().expected);
}

// The cases pin the rules. Letters, digits and * - . _ stay as they are. A space becomes +, and
// every other character becomes %XX of its UTF-8 bytes. Only the first = in a line separates name
// from value, so x==1=2 gives x=%3D1%3D2. A lone surrogate such as 0xD800 becomes the character
// reference &#55296; and is then escaped like any text. A line with no = is escaped whole, and no
// lines give an empty body.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeForm,
    ::testing::Values(
        FormCase{"plainFields", {"age1=18", "age2=99", "button=Search"}, "age1=18&age2=99&button=Search"},
        FormCase{"safeSetStays", {"a_b-c.d*=AZaz09*-._"}, "a_b-c.d*=AZaz09*-._"},
        FormCase{"spaceAndSpecials", {"msg=a b&c=d+e"}, "msg=a+b%26c%3Dd%2Be"},
        FormCase{"onlyFirstEqualsSplits", {"x==1=2"}, "x=%3D1%3D2"},
        FormCase{"lineWithoutEquals", {"just text"}, "just+text"},
        FormCase{"emptyValue", {"authcode="}, "authcode="},
        FormCase{"cyrillicIsUtf8", {QString::fromUtf8("имя=дом")}, "%D0%B8%D0%BC%D1%8F=%D0%B4%D0%BE%D0%BC"},
        FormCase{"otherAscii", {"p=~!'()/:?#%"}, "p=%7E%21%27%28%29%2F%3A%3F%23%25"},
        FormCase{"surrogatePair", {QStringLiteral("e=") + QString::fromUcs4(U"\U0001F600")}, "e=%F0%9F%98%80"},
        FormCase{"unpairedSurrogate", {QStringLiteral("v=a") + QChar(0xD800) + QStringLiteral("b")},
                 "v=a%26%2355296%3Bb"},
        FormCase{"noLines", {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- answer decoding ----

QByteArray windows1251(const QString &text)
{
    // Turns text into windows-1251 bytes, so the decoding cases can be given bytes as a site using
    // that charset sends them.
    return QTextCodec::codecForName("windows-1251")->fromUnicode(text);
}

struct DecodeCase {
    const char *name;
    // The raw answer body and the Content-Type header value as received; expected is the decoded
    // text.
    QByteArray body;
    QByteArray contentType;
    QString expected;
};

class DecodeAnswer : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeAnswer, PicksTheCharset)
{
    EXPECT_EQ(decodeAnswer(GetParam().body, GetParam().contentType), GetParam().expected);
}

const QString privet = QString::fromUtf8("Привет");

// The cases fix the order of choice. In a text/html answer, a charset in a meta tag wins over the
// header. A header charset is used otherwise. With no charset, an unknown one, or a meta tag in a
// non-HTML answer, the bytes are read as Latin-1, one byte to one code point, so \xe9 gives
// U+00E9.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeAnswer,
    ::testing::Values(
        DecodeCase{"headerWindows1251", windows1251(privet), "text/html; charset=windows-1251", privet},
        DecodeCase{"headerUtf8Quoted", privet.toUtf8(), "text/plain; charset=\"UTF-8\"", privet},
        DecodeCase{"metaCharset",
                   "<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\"></head>"
                       + windows1251(privet),
                   "text/html",
                   "<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\"></head>"
                       + privet},
        DecodeCase{"metaTakesThePlaceOfTheHeader",
                   "<meta http-equiv=content-type content='text/html;charset=windows-1251'>" + windows1251(privet),
                   "text/html; charset=iso-8859-1",
                   "<meta http-equiv=content-type content='text/html;charset=windows-1251'>" + privet},
        DecodeCase{"metaIgnoredOutsideHtml",
                   "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\xcf",
                   "text/plain", QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; "
                                                "charset=windows-1251\">\u00cf")},
        DecodeCase{"noneIsLatin1", "caf\xe9 \xcf\xf0", "text/html", QStringLiteral("caf\u00e9 \u00cf\u00f0")},
        DecodeCase{"noContentType", "\xff\x01", "", QStringLiteral("\u00ff\u0001")},
        DecodeCase{"unknownCharsetIsLatin1", "\xe9", "text/html; charset=x-no-such-set", QStringLiteral("\u00e9")}),
    [](const auto &info) { return std::string(info.param.name); });

// The ignored locations differ from /lady/online.php only in host, query, letter case or path, and
// none may touch the referer. Only the exact relative path sets the referer to the base plus
// /lady/login.php.
TEST(SiteConnection, RedirectRuleSetsRefererOnlyForTheExactPath)
{
    // The connection needs a clock; no request is sent here, so the clock is never moved.
    VirtualTime time;
    SiteConnection site(QStringLiteral("http://site.example"), time);
    site.setReferer(QStringLiteral("http://site.example/lady/admire.php"));
    const QStringList ignored = {"http://site.example/lady/online.php", "/lady/online.php?x=1", "/Lady/online.php",
                                 "/lady/login.php"};
    for (const QString &location : ignored) {
        site.applyRedirectRule(location);
        EXPECT_EQ(site.referer(), QStringLiteral("http://site.example/lady/admire.php")) << location.toStdString();
    }
    site.applyRedirectRule(QStringLiteral("/lady/online.php"));
    EXPECT_EQ(site.referer(), QStringLiteral("http://site.example/lady/login.php"));
}

// ---- against a loopback server ----

struct Recorded {
    // Filled by TinyServer::readFrom from one complete request. Every header field holds "-" when
    // absent, so a test can tell an absent header from an empty one.
    std::string method;
    std::string path;
    std::string referer;  // "-" when the header was absent
    std::string acceptCharset;
    std::string cookie;
    std::string contentType;
    std::string userAgent;
    std::string body;
    quint16 clientPort = 0;  // tells the connection it came on
};

// Fields are given in this order by aggregate initialisation in siteRoute, so a route that sets
// keepOpen spells out all seven values. readFrom checks silent, then hangUp, then a raw body, then
// trickle, before building a normal answer.
struct Answer {
    int status = 200;     // 0 with a body: the body is the whole answer, sent as it is
    QByteArray headers;  // extra header lines, each ending in CR LF
    QByteArray body;
    bool silent = false;  // never answer
    bool hangUp = false;  // close the connection without an answer
    bool trickle = false;  // the headers, then one byte of body every 50 ms, never ending
    bool keepOpen = false;  // the connection stays open for the next request
};

// A tiny HTTP/1.1 server on the test's own event loop: one request per connection unless the
// answer keeps it open; with a TLS configuration it speaks https.
class TinyServer : public QTcpServer {
public:
    // The route decides each answer from the recorded request. Without tls, the base class accepts
    // plain sockets; with it, incomingConnection wraps each descriptor in a QSslSocket. listen
    // takes a free loopback port, read back through port().
    explicit TinyServer(std::function<Answer(const Recorded &)> route, std::optional<QSslConfiguration> tls = {})
        : route(std::move(route)), tls(std::move(tls))
    {
        // One newConnection signal may stand for several queued sockets, so the loop drains them
        // all. A socket deletes itself once the peer disconnects, which also deletes any trickle
        // timer parented to it.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return serverPort(); }
    // Every complete request in arrival order, across all connections; tests index it to check
    // headers and bodies.
    std::vector<Recorded> requests;
    int drips = 0;  // bytes of trickling answers written

protected:
    // Used only when tls is set. Server-side encryption starts before the socket is queued, so
    // readyRead later hands decrypted bytes to readFrom.
    void incomingConnection(qintptr descriptor) override
    {
        if (!tls) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        socket->setSslConfiguration(*tls);
        socket->setSocketDescriptor(descriptor);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    // Gathers bytes per socket until the head ends with a blank line and Content-Length more bytes
    // have come. It then records the request, forgets the buffer and answers as the route says. An
    // early return on a partial head or body keeps the buffer for the next readyRead.
    void readFrom(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // The head is split on LF only; trimmed() removes the CR left at each line's end. Header
        // names are lower-cased so lookups ignore the sender's capitalisation, and a later
        // duplicate header overwrites an earlier one.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        QMap<QByteArray, QByteArray> headers;
        for (qsizetype k = 1; k < lines.size(); ++k) {
            const qsizetype colon = lines[k].indexOf(':');
            if (colon > 0)
                headers[lines[k].left(colon).trimmed().toLower()] = lines[k].mid(colon + 1).trimmed();
        }
        // A missing Content-Length counts as 0, so a GET is complete at the blank line. Example: a
        // head ending at offset 100 with length 29 needs at least 133 bytes buffered.
        const qsizetype length = headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        // value(0) and value(1) give empty arrays rather than failing on a short request line.
        const QList<QByteArray> requestLine = lines[0].trimmed().split(' ');
        auto header = [&headers](const char *name) {
            return headers.contains(name) ? headers[name].toStdString() : std::string("-");
        };
        Recorded r{requestLine.value(0).toStdString(), requestLine.value(1).toStdString(), header("referer"),
                   header("accept-charset"), header("cookie"), header("content-type"), header("user-agent"),
                   buffer.mid(headEnd + 4, length).toStdString(), socket->peerPort()};
        buffers.remove(socket);
        requests.push_back(r);
        // The request is recorded before the route runs, so silent and hang-up answers still show
        // in requests().
        const Answer answer = route(r);
        if (answer.silent)
            return;
        if (answer.hangUp) {
            socket->disconnectFromHost();
            return;
        }
        // Status 0 with a body is the raw mode of the chunked cases: the bytes go out as written,
        // and closing the connection is the only end they have.
        if (answer.status == 0 && !answer.body.isEmpty()) {
            socket->write(answer.body);
            socket->disconnectFromHost();
            return;
        }
        // Announces a million-byte body and writes one byte every 50 ms. The answer can never
        // complete, yet each byte comes well inside the 200 ms read time-out the trickle test
        // sets.
        if (answer.trickle) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
            auto *drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [this, socket] {
                socket->write("x");
                ++drips;
            });
            drip->start(50);
            return;
        }
        // Without keepOpen, the answer says Connection: close and the socket closes after writing.
        // With it, the client may send its next request on the same connection, which is how the
        // kept-connection test sees two requests from one client port. The reason phrase is the
        // same for every status.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n"
            + (answer.keepOpen ? "" : "Connection: close\r\n") + "Content-Length: " + QByteArray::number(answer.body.size())
            + "\r\n" + answer.headers + "\r\n" + answer.body;
        socket->write(out);
        if (!answer.keepOpen)
            socket->disconnectFromHost();
    }

    // Partial requests per socket, removed once a request is complete.
    QHash<QTcpSocket *, QByteArray> buffers;
    std::function<Answer(const Recorded &)> route;
    std::optional<QSslConfiguration> tls;
};

// A body as a "deflate" answer carries it: a zlib stream, which qCompress gives after its own
// four bytes of length.
QByteArray deflated(const QByteArray &bytes)
{
    // qCompress prefixes its output with four bytes of length; dropping them leaves the zlib
    // stream that a deflate Content-Encoding carries.
    return qCompress(bytes).mid(4);
}

// Maps each path the tests use to a fixed answer. /lady/login.php sets a cookie and redirects to
// /lady/online.php, and /chain/N redirects N times before answering end. Unknown paths give 404.
Answer siteRoute(const Recorded &r)
{
    const std::string &path = r.path;
    if (path == "/form")
        return {200, "Content-Type: text/html\r\n", "posted"};
    if (path == "/page")
        return {200, "Content-Type: text/html\r\n", "<html><body>ok</body></html>"};
    if (path == "/kept")
        return {200, "Content-Type: text/html\r\n", "<html><body>kept</body></html>", false, false, false, true};
    if (path == "/lady/login.php")
        return {302, "Set-Cookie: sid=abc123; path=/\r\nLocation: /lady/online.php\r\n", ""};
    if (path == "/lady/online.php")
        return {200, "Content-Type: text/html\r\n", "online"};
    // next is relative, so it must be resolved against /dir/start to reach /dir/next.
    if (path == "/dir/start")
        return {302, "Location: next\r\n", ""};
    if (path == "/dir/next")
        return {200, "Content-Type: text/plain\r\n", "arrived"};
    if (path.rfind("/chain/", 0) == 0) {
        // For /chain/3 the hops are 3, 2, 1, 0: three redirects, then the 200 answer.
        const int left = std::stoi(path.substr(7));
        if (left == 0)
            return {200, "Content-Type: text/plain\r\n", "end"};
        return {302, "Location: /chain/" + QByteArray::number(left - 1) + "\r\n", ""};
    }
    if (path == "/broken")
        return {500, "Content-Type: text/plain\r\n", "failure"};
    if (path == "/binary")
        return {200, "Content-Type: image/png\r\n", QByteArray("\x89PNG\0\r\n\xff", 8)};
    if (path == "/cyrillic")
        return {200, "Content-Type: text/html; charset=windows-1251\r\n", windows1251(QString::fromUtf8("Вход"))};
    if (path == "/deflated")
        return {200, "Content-Type: text/html\r\nContent-Encoding: deflate\r\n", deflated("<html><body>packed</body></html>")};
    if (path == "/bomb") {  // 65 MB of blanks in some 64 KB on the wire
        // Static, so the 65 MB input is compressed once however many requests ask for it.
        static const QByteArray bomb = deflated(QByteArray(65 * 1024 * 1024, ' '));
        return {200, "Content-Type: text/html\r\nContent-Encoding: deflate\r\n", bomb};
    }
    // /slow never answers, /lady/admire_send2.php is hung up on without an answer, and /trickle
    // never finishes.
    if (path == "/slow")
        return {0, "", "", true};
    if (path == "/lady/admire_send2.php")
        return {0, "", "", false, true};
    if (path == "/trickle")
        return {0, "", "", false, false, true};
    return {404, "", "not found"};
}

class LoopbackSite : public ::testing::Test {
public:
    // server is declared before base, so it is already listening when base reads its port; one
    // server serves every connection a test makes.
    LoopbackSite() : server(siteRoute), base(QStringLiteral("http://127.0.0.1:%1").arg(server.port())) {}

    const std::vector<Recorded> &requests() const { return server.requests; }

    // The message of the VelarionError the task throws; empty when it throws none. The task is
    // awaited inside a coroutine: an exception escaping QCoro::waitFor would never end its loop.
    template<typename T>
    static QCoro::Task<QString> failureText(QCoro::Task<T> task)
    {
        QString message;
        // Only VelarionError is caught: a task that ends normally leaves the message empty, and
        // any other exception still escapes.
        try {
            co_await std::move(task);
        } catch (const VelarionError &e) {
            message = e.message();
        }
        co_return message;
    }
    template<typename T>
    static QString failureOf(QCoro::Task<T> task)
    {
        // waitFor runs the event loop until the wrapping coroutine ends; because failureText
        // catches the expected error, waitFor sees a normal end.
        return QCoro::waitFor(failureText(std::move(task)));
    }

    TinyServer server;
    QString base;
    VirtualTime time;  // what the connections' deadlines run on
};

// Four requests go out: one with nothing set, then a POST after setting charset and referer. A GET
// follows to show both persist, and a last GET after clearing the referer drops only the Referer
// header.
TEST_F(LoopbackSite, FixedHeadersAndRefererAndAcceptCharsetPersist)
{
    SiteConnection site(base, time);
    QCoro::waitFor(site.getText(QStringLiteral("/page")));

    site.setAcceptCharset(QStringLiteral("windows-1251"));
    site.setReferer(base + QStringLiteral("/lady/admire.php"));
    const QStringList fields = {"age1=25", "age2=40", "button=Search"};
    EXPECT_EQ(QCoro::waitFor(site.postForm(QStringLiteral("/form"), fields)), QStringLiteral("posted"));
    QCoro::waitFor(site.getText(QStringLiteral("/page")));  // nobody changed them: still sent
    site.setReferer(QString());
    QCoro::waitFor(site.getText(QStringLiteral("/page")));

    const auto &r = requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].referer, "-");
    EXPECT_EQ(r[0].acceptCharset, "-");
    // The User-Agent is sent even before any setter is called.
    EXPECT_EQ(r[0].userAgent, SiteConnection::userAgent.toStdString());

    const std::string admire = (base + QStringLiteral("/lady/admire.php")).toStdString();
    EXPECT_EQ(r[1].method, "POST");
    EXPECT_EQ(r[1].body, "age1=25&age2=40&button=Search");
    EXPECT_EQ(r[1].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(r[1].referer, admire);
    EXPECT_EQ(r[1].acceptCharset, "windows-1251");
    EXPECT_EQ(r[2].referer, admire);
    EXPECT_EQ(r[2].acceptCharset, "windows-1251");
    EXPECT_EQ(r[3].referer, "-");
    EXPECT_EQ(r[3].acceptCharset, "windows-1251");
}

TEST_F(LoopbackSite, RedirectStoresItsCookieAndAppliesTheLocationRule)
{
    SiteConnection site(base, time);
    const QStringList fields = {"profileid=C123456", "password=p w", "authcode=1234"};
    EXPECT_EQ(QCoro::waitFor(site.postForm(QStringLiteral("/lady/login.php"), fields)), QStringLiteral("online"));
    EXPECT_EQ(site.referer(), base + QStringLiteral("/lady/login.php"));
    QCoro::waitFor(site.getText(QStringLiteral("/page")));

    const auto &r = requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].cookie, "-");
    // The password's space goes out as +, by the encoder's rule.
    EXPECT_EQ(r[0].body, "profileid=C123456&password=p+w&authcode=1234");
    EXPECT_EQ(r[1].path, "/lady/online.php");
    // Only name=value is sent back; the path attribute from Set-Cookie is not echoed.
    EXPECT_EQ(r[1].cookie, "sid=abc123");
    EXPECT_EQ(r[1].referer, (base + QStringLiteral("/lady/login.php")).toStdString());
    EXPECT_EQ(r[2].cookie, "sid=abc123");
}

TEST_F(LoopbackSite, RelativeLocationIsResolvedAgainstTheCurrentAddress)
{
    SiteConnection site(base, time);
    EXPECT_EQ(QCoro::waitFor(site.getText(QStringLiteral("/dir/start"))), QStringLiteral("arrived"));
}

// /chain/maxRedirects takes exactly maxRedirects hops and still succeeds; one hop more must fail,
// with the address in the message.
TEST_F(LoopbackSite, RedirectsAreFollowedUpToTheLimit)
{
    SiteConnection site(base, time);
    const QString limit = QString::number(SiteConnection::maxRedirects);
    EXPECT_EQ(QCoro::waitFor(site.getText(QStringLiteral("/chain/") + limit)), QStringLiteral("end"));
    const QString failure = failureOf(site.getText(QStringLiteral("/chain/") + QString::number(SiteConnection::maxRedirects + 1)));
    EXPECT_TRUE(failure.contains(QStringLiteral("too many redirects"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(base + QStringLiteral("/chain/"))) << failure.toStdString();
}

// Both a 500 and the route's 404 for /missing must raise an error rather than return the body.
TEST_F(LoopbackSite, ErrorStatusFailsNamingTheAddress)
{
    SiteConnection site(base, time);
    const QString failure = failureOf(site.getText(QStringLiteral("/broken")));
    EXPECT_TRUE(failure.contains(QStringLiteral("500"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(base + QStringLiteral("/broken"))) << failure.toStdString();
    EXPECT_FALSE(failureOf(site.getText(QStringLiteral("/missing"))).isEmpty());
}

TEST_F(LoopbackSite, SilentServerTimesOut)
{
    SiteConnection site(base, time);
    // The silent route never answers; with a 200 ms read time-out the request must fail naming the
    // time-out and the address.
    site.setReadTimeout(200);
    const QString failure = failureOf(site.getText(QStringLiteral("/slow")));
    EXPECT_TRUE(failure.contains(QStringLiteral("time-out"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(base + QStringLiteral("/slow"))) << failure.toStdString();
}

// The server records the body and closes without answering; exactly one request may reach it, so
// the form was not sent a second time.
TEST_F(LoopbackSite, AConnectionClosedBeforeTheAnswerFailsWithoutSendingAgain)
{
    SiteConnection site(base, time);
    const QString failure =
        failureOf(site.postForm(QStringLiteral("/lady/admire_send2.php"), {QStringLiteral("refid=1")}));
    EXPECT_FALSE(failure.isEmpty());
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].body, "refid=1");
}

// An HTTP client sends a request again by itself when a kept-alive connection closes before the
// answer; a confirmation sent twice could send a mail twice.
TEST_F(LoopbackSite, AFormOnAKeptConnectionClosedBeforeTheAnswerIsNotSentAgain)
{
    SiteConnection site(base, time);
    // The first GET leaves the connection open, so the POST goes out on it.
    EXPECT_EQ(QCoro::waitFor(site.getText(QStringLiteral("/kept"))), QStringLiteral("<html><body>kept</body></html>"));
    const QString failure =
        failureOf(site.postForm(QStringLiteral("/lady/admire_send2.php"), {QStringLiteral("refid=1")}));
    EXPECT_FALSE(failure.isEmpty());
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].clientPort, requests()[0].clientPort);  // the form went out on the kept connection
    EXPECT_EQ(requests()[1].body, "refid=1");
}

TEST_F(LoopbackSite, ATrickleMeetsTheWholeRequestDeadline)
{
    SiteConnection site(base, time);
    site.setReadTimeout(200);     // restarts at every byte: alone it would wait for ever
    site.setRequestDeadline(600);
    // The task starts now and is awaited later, so the test can move the clock while bytes are
    // still flowing.
    auto answer = failureText(site.getText(QStringLiteral("/trickle")));
    // More than six drips 50 ms apart means bytes have been coming for over 300 ms of real time,
    // longer than the read time-out.
    ASSERT_TRUE(waitUntil([this] { return server.drips > 6; }));  // flowing for longer than the read time-out
    // Moving the virtual clock by 600 ms reaches the whole-request deadline, which must end the
    // request though bytes keep coming.
    time.advance(std::chrono::milliseconds(600));
    const QString failure = QCoro::waitFor(std::move(answer));
    EXPECT_TRUE(failure.contains(QStringLiteral("no complete answer"))) << failure.toStdString();
}

// The requests run on another thread: closing must still end the one under way as "closing",
// not as a time-out, and a reopened connection must take requests again.
TEST_F(LoopbackSite, ShutDownEndsTheRequestUnderWayAndReopenTakesRequestsAgain)
{
    SiteConnection site(base, time);
    auto answer = failureText(site.getText(QStringLiteral("/slow")));
    // Waits until the server holds the request, so shutDown meets a request under way and not one
    // still unsent.
    ASSERT_TRUE(waitUntil([this] { return requests().size() == 1; }));
    site.shutDown();
    const QString failure = QCoro::waitFor(std::move(answer));
    EXPECT_TRUE(failure.contains(QStringLiteral("closing"))) << failure.toStdString();
    // Refused without reaching the server: the count of requests stays at one.
    EXPECT_FALSE(failureOf(site.getText(QStringLiteral("/page"))).isEmpty());  // closed: refused at once
    EXPECT_EQ(requests().size(), 1u);

    site.reopen();
    EXPECT_EQ(QCoro::waitFor(site.getText(QStringLiteral("/page"))), QStringLiteral("<html><body>ok</body></html>"));
}

// A profile closed while its request waits: the request's deadline still falls due later and
// must find nothing of the connection to touch.
TEST_F(LoopbackSite, AConnectionGoneMidRequestLeavesItsDeadlineHarmless)
{
    // Held by pointer so it can be destroyed while its request is pending.
    auto site = std::make_unique<SiteConnection>(base, time);
    site->setRequestDeadline(1000);
    auto answer = failureText(site->getText(QStringLiteral("/slow")));
    ASSERT_TRUE(waitUntil([this] { return requests().size() == 1; }));
    // The connection is destroyed, its 1000 ms deadline is passed and posted events are delivered.
    // The test passes if none of this crashes and a new connection still works.
    site.reset();
    time.advance(std::chrono::milliseconds(2000));
    QCoreApplication::sendPostedEvents();
    SiteConnection next(base, time);  // the program goes on
    EXPECT_EQ(QCoro::waitFor(next.getText(QStringLiteral("/page"))), QStringLiteral("<html><body>ok</body></html>"));
}

// Qt keeps a single-shot timer started with a context object, as a child of the event
// dispatcher, until it fires; a deadline made that way outlived its request by the whole minute
// and the timers piled up, one per request.
TEST_F(LoopbackSite, NoTimerOutlivesItsRequest)
{
    SiteConnection site(base, realTime());  // real timers are what could pile up
    QObject *dispatcher = QAbstractEventDispatcher::instance();
    QCoro::waitFor(site.getText(QStringLiteral("/page")));  // the connection's own set-up
    // Counted after one request, so objects made at set-up are not taken as piling up.
    const qsizetype before = dispatcher->children().size();
    for (int i = 0; i < 20; ++i)
        QCoro::waitFor(site.getText(QStringLiteral("/page")));
    // Objects queued by deleteLater are freed first, so only ones still alive are counted; at most
    // four extra children are allowed after twenty requests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LT(dispatcher->children().size(), before + 5);
}

TEST_F(LoopbackSite, RefusedConnectionFails)
{
    // Listening and then closing gives a loopback port nothing serves, so the connection is
    // refused; the failure must name the whole address.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    SiteConnection site(address, time);
    const QString failure = failureOf(site.getText(QStringLiteral("/page")));
    EXPECT_TRUE(failure.contains(address + QStringLiteral("/page"))) << failure.toStdString();
}

TEST_F(LoopbackSite, BadBaseAddressFails)
{
    // A base address with the ftp scheme must fail; only that a failure comes is checked.
    SiteConnection site(QStringLiteral("ftp://127.0.0.1"), time);
    EXPECT_FALSE(failureOf(site.getText(QStringLiteral("/page"))).isEmpty());
}

TEST_F(LoopbackSite, BytesAreUnchangedAndTextIsDecoded)
{
    SiteConnection site(base, time);
    // getBytes returns the body untouched, NUL and high bytes included; getText decodes by the
    // header's windows-1251 charset.
    EXPECT_EQ(QCoro::waitFor(site.getBytes(QStringLiteral("/binary"))), QByteArray("\x89PNG\0\r\n\xff", 8));
    EXPECT_EQ(QCoro::waitFor(site.getText(QStringLiteral("/cyrillic"))), QString::fromUtf8("Вход"));
}

// A compressed answer is unpacked; what counts against the limit on an answer's size is what it
// unpacks to, not what came over the wire.
TEST_F(LoopbackSite, CompressedAnswersAreUnpackedWithinTheSizeLimit)
{
    SiteConnection site(base, time);
    EXPECT_EQ(QCoro::waitFor(site.getText(QStringLiteral("/deflated"))), QStringLiteral("<html><body>packed</body></html>"));
    // The bomb is some 64 KB on the wire but unpacks to 65 MB, which must fail as too large.
    const QString failure = failureOf(site.getText(QStringLiteral("/bomb")));
    EXPECT_TRUE(failure.contains(QStringLiteral("too large"))) << failure.toStdString();
}

// A private certificate authority and a server certificate for 127.0.0.1 signed by it, made
// with the openssl tool.
struct PrivateCa {
    // Holds the keys and certificates; the directory is removed with the object.
    QTemporaryDir dir;
    QSslCertificate ca;
    // What TinyServer is given to speak https.
    QSslConfiguration serverTls;

    // Runs one openssl command in the directory and waits up to 60 s. Only a normal exit with code
    // 0 counts as success, so a missing tool gives false.
    bool run(const QStringList &args)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(dir.path());
        openssl.start(QStringLiteral("openssl"), args);
        return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
    }

    bool make()
    {
        const QString ecKey = QStringLiteral("ec_paramgen_curve:prime256v1");
        QFile ext(dir.filePath(QStringLiteral("server.ext")));
        if (!ext.open(QIODevice::WriteOnly)
            || ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") < 0)
            return false;
        ext.close();
        const bool made =
            run({"req", "-x509", "-newkey", "ec", "-pkeyopt", ecKey, "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
                 "-days", "2", "-subj", "/CN=Velarion Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
            && run({"req", "-newkey", "ec", "-pkeyopt", ecKey, "-nodes", "-keyout", "server.key", "-out", "server.csr",
                    "-subj", "/CN=127.0.0.1"})
            && run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                    "server.crt", "-days", "2", "-extfile", "server.ext"});
        if (!made)
            return false;
        const auto cas = QSslCertificate::fromPath(dir.filePath(QStringLiteral("ca.crt")));
        const auto servers = QSslCertificate::fromPath(dir.filePath(QStringLiteral("server.crt")));
        QFile keyFile(dir.filePath(QStringLiteral("server.key")));
        if (cas.isEmpty() || servers.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
            return false;
        // The keys are made as EC on prime256v1, so the key is read as EC.
        const QSslKey key(keyFile.readAll(), QSsl::Ec);
        if (key.isNull())
            return false;
        ca = cas.first();
        serverTls = QSslConfiguration::defaultConfiguration();
        serverTls.setLocalCertificate(servers.first());
        serverTls.setPrivateKey(key);
        // The server asks no certificate of the client.
        serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
        return true;
    }
};

// The same server is reached twice. A connection with default trust must fail naming the address,
// and one given the private CA must load the page.
TEST(SiteConnectionTls, TrustsOnlyTheAddedAuthority)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    PrivateCa pki;
    if (!pki.make())
        GTEST_SKIP() << "the openssl tool could not make the test certificates";
    TinyServer server(siteRoute, pki.serverTls);
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
    VirtualTime time;

    SiteConnection untrusting(base, time);
    const QString failure = LoopbackSite::failureOf(untrusting.getText(QStringLiteral("/page")));
    EXPECT_TRUE(failure.contains(base + QStringLiteral("/page"))) << failure.toStdString();

    SiteConnection trusting(base, time);
    const QList<QSslCertificate> authorities = {pki.ca};
    trusting.addTrustedCertificates(authorities);
    EXPECT_EQ(QCoro::waitFor(trusting.getText(QStringLiteral("/page"))), QStringLiteral("<html><body>ok</body></html>"));
}

// ---- answers whose chunked framing breaks ----

struct ChunkedCase {
    const char *name;
    QByteArray answer;  // everything after the status line
    // Whether the test expects the broke off failure or no failure at all.
    bool fails;
};

class BrokenChunks : public ::testing::TestWithParam<ChunkedCase> {};

// Head lines of a chunked HTML answer, ending with the blank line.
const QByteArray chunkedHtml = "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
// Its 46 bytes match the first chunk's size line and the Content-Length of the sized case.
const QByteArray pageStart = "<html><body><div class=info_f>John\nM1001</div>";  // 0x2e bytes
const QByteArray pageEnd = "</body></html>";                                     // 0x0e bytes

// A chunk-size line that cannot be read, or a connection closed before the last chunk, must
// never pass for a whole page: a page cut short could read as one with nobody on it.
TEST_P(BrokenChunks, NeverPassForAWholePage)
{
    // Every request is answered with these raw bytes and the connection is closed, so the close is
    // the only end a cut-off body has.
    const QByteArray raw = "HTTP/1.1 200 OK\r\n" + GetParam().answer;
    TinyServer server([raw](const Recorded &) { return Answer{0, "", raw}; });
    VirtualTime time;
    SiteConnection site(QStringLiteral("http://127.0.0.1:%1").arg(server.port()), time);
    const QString failure = LoopbackSite::failureOf(site.getText(QStringLiteral("/lady/online.php")));
    if (GetParam().fails)
        EXPECT_TRUE(failure.contains(QStringLiteral("broke off"))) << failure.toStdString();
    else
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

// A bad size line (zz, -e), or a close inside a chunk or before the zero chunk, must fail as broke
// off. A well-framed chunked page missing its closing tags, a Content-Length page of exactly 46
// bytes, and chunked plain text all succeed. The check is on framing, not on the page's content.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenChunks,
    ::testing::Values(
        ChunkedCase{"wholeChunkedPage", chunkedHtml + "2e\r\n" + pageStart + "\r\ne\r\n" + pageEnd + "\r\n0\r\n\r\n", false},
        ChunkedCase{"sizeLineNoNumber", chunkedHtml + "2e\r\n" + pageStart + "\r\nzz\r\n" + pageEnd + "\r\n0\r\n\r\n", true},
        ChunkedCase{"sizeLineNegative", chunkedHtml + "2e\r\n" + pageStart + "\r\n-e\r\n" + pageEnd + "\r\n0\r\n\r\n", true},
        ChunkedCase{"closedInsideAChunk", chunkedHtml + "2e\r\n" + pageStart + "\r\n64\r\n</body>", true},
        ChunkedCase{"closedBeforeTheLastChunk", chunkedHtml + "2e\r\n" + pageStart + "\r\n", true},
        ChunkedCase{"chunkedPageNeedNotEnd", chunkedHtml + "2e\r\n" + pageStart + "\r\n0\r\n\r\n", false},
        ChunkedCase{"sizedPageNeedNotEnd", "Content-Type: text/html\r\nContent-Length: 46\r\n\r\n" + pageStart, false},
        ChunkedCase{"chunkedTextNeedNotEnd",
                    "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- kept-alive connections the site closes when idle ----

struct KeepAliveCase {
    const char *name;
    QByteArray header;
    // The bound expected back for the Keep-Alive header value.
    std::chrono::milliseconds bound;
};

class IdleBound : public ::testing::TestWithParam<KeepAliveCase> {};

TEST_P(IdleBound, IsTheSitesTimeLessAMargin)
{
    // Both sides are compared as counts of milliseconds.
    EXPECT_EQ(SiteConnection::idleBound(GetParam().header).count(), GetParam().bound.count());
}

// timeout=5 gives 4 s and timeout=15 gives 14 s, while timeout=1 or 0 give 0 rather than a
// negative bound. The parameter is found in any order, with spaces and capitals. A missing header,
// another parameter or a non-number fall back to 4 s, as for timeout=5.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdleBound,
    ::testing::Values(KeepAliveCase{"apache", "timeout=5, max=100", std::chrono::seconds(4)},
                      KeepAliveCase{"unsaid", "", std::chrono::seconds(4)},
                      KeepAliveCase{"maxFirst", "max=99, timeout=15", std::chrono::seconds(14)},
                      KeepAliveCase{"spacedCapitals", "Timeout = 3", std::chrono::seconds(2)},
                      KeepAliveCase{"oneSecond", "timeout=1", std::chrono::seconds(0)},
                      KeepAliveCase{"zero", "timeout=0", std::chrono::seconds(0)},
                      KeepAliveCase{"otherParameter", "notimeout=9", std::chrono::seconds(4)},
                      KeepAliveCase{"noNumber", "timeout=soon", std::chrono::seconds(4)}),
    [](const auto &info) { return std::string(info.param.name); });

// The simulated site closes connections idle for 5 s and says so; both clocks are moved on by the
// test, so no time really passes.
class IdleSite : public ::testing::Test {
public:
    // Members are built in declaration order: time, then the demo site, whose start gives the port
    // the connection is pointed at.
    IdleSite() : demoSite(idleClosing()), site(QStringLiteral("http://127.0.0.1:%1").arg(demoSite.start(0)), time)
    {
    }
    static demo::Scenario idleClosing()
    {
        demo::Scenario s;
        s.idleCloseSeconds = 5;
        return s;
    }
    // Moves the connection's clock and the demo site's by the same amount, so both agree on how
    // long a connection has idled.
    void letTimePass(std::chrono::milliseconds duration)
    {
        time.advance(duration);
        demoSite.letTimePass(duration);
    }
    // Posts one login field and returns the failure text, empty on success.
    QString postLogin() { return LoopbackSite::failureOf(site.postForm(QStringLiteral("/lady/login.php"), {"profileid=C1"})); }

    VirtualTime time;
    demo::DemoSite demoSite;
    SiteConnection site;
};

// After 5 s idle, the site's own limit, the 4 s bound is passed. The second POST must go out on a
// new connection, from a different client port, and the site drops no connection under a request.
TEST_F(IdleSite, AFormNeverGoesOutOnAConnectionIdleAsLongAsTheSiteKeepsIt)
{
    ASSERT_EQ(postLogin(), QString());
    letTimePass(std::chrono::seconds(5));
    EXPECT_EQ(postLogin(), QString());
    EXPECT_EQ(demoSite.idleDrops(), 0);
    const auto r = demoSite.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r[0].clientPort, r[1].clientPort);
}

// 3 s is within the 4 s bound, so the second POST reuses the first connection's client port.
TEST_F(IdleSite, AConnectionIdleWithinTheBoundIsKept)
{
    ASSERT_EQ(postLogin(), QString());
    letTimePass(std::chrono::seconds(3));
    EXPECT_EQ(postLogin(), QString());
    const auto r = demoSite.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].clientPort, r[1].clientPort);
}

} // namespace
