#include "demo_site.h"

#include "captcha.h"
#include "pages.h"
#include "site_text.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#ifdef __unix__
#include <sys/socket.h>
#include <unistd.h>
#endif


namespace demo {

namespace {

// The library compresses every text body for a client that accepts brotli (Qt does), which
// costs more than the rest of the site together; an old PHP site sends its pages plain.
// A body handed over through a provider of known length goes out as it is.
// One byte, then a pause, and so on: an answer that never stalls long enough for a read time-out.
void trickle(httplib::Response &res, int pauseMs)
{
    const std::string type = res.get_header_value("Content-Type");
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    res.headers.erase("Content-Type");
    res.set_content_provider(body->size(), type, [body, pauseMs](size_t offset, size_t, httplib::DataSink &sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        return sink.write(body->data() + offset, 1);
    });
}

void nestDivs(std::string &page, int count)
{
    std::string divs;
    divs.reserve(size_t(count) * 15);
    for (int i = 0; i < count; ++i)
        divs += "<div>\r\n";
    for (int i = 0; i < count; ++i)
        divs += "</div>\r\n";
    const size_t bodyEnd = page.rfind("</body>");
    page.insert(bodyEnd == std::string::npos ? page.size() : bodyEnd, divs);
}

// One kept-alive connection as the site sees it. cpp-httplib serves a connection on one worker
// thread from its first request to its close, so the state lives with that thread.
struct ConnectionState {
    std::optional<std::chrono::steady_clock::time_point> lastAnswer;  // by the site's clock
    bool breakChunks = false;  // the answer being made goes out with broken chunk framing
};
thread_local ConnectionState *currentConnection = nullptr;

class ConnectionQueue : public httplib::TaskQueue {
public:
    explicit ConnectionQueue(size_t threads) : pool(threads) {}
    void enqueue(std::function<void()> serve) override
    {
        pool.enqueue([serve = std::move(serve)] {
            ConnectionState state;
            currentConnection = &state;
            serve();
            currentConnection = nullptr;
        });
    }
    void shutdown() override { pool.shutdown(); }

private:
    httplib::ThreadPool pool;
};

// Closes the site's end of the connection a request came on, before any byte of an answer.
void hangUp([[maybe_unused]] const httplib::Request &req)
{
#ifdef __unix__
    const auto portOf = [](const sockaddr_storage &a) -> int {
        if (a.ss_family == AF_INET)
            return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
        if (a.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
        return -1;
    };
    // cpp-httplib does not hand its socket to a handler: find it by its two ports.
    const long limit = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 0; fd < limit; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 || portOf(local) != req.local_port)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) == 0 && portOf(peer) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
#endif
}

// The page in chunks whose framing breaks before the first man: a chunk-size line that is no
// number, then the rest of the page and the closing chunk.
void sendBrokenChunks(httplib::Response &res)
{
    const std::string type = res.get_header_value("Content-Type");
    const std::string page = std::move(res.body);
    res.body.clear();
    res.headers.erase("Content-Type");
    const size_t firstMan = page.find("info_f");
    const size_t cut = firstMan == std::string::npos ? page.size() / 2 : page.rfind('<', firstMan);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", cut);
    auto wire = std::make_shared<std::string>(size + page.substr(0, cut) + "\r\nzz\r\n" + page.substr(cut) + "\r\n0\r\n\r\n");
    res.set_header("Transfer-Encoding", "chunked");
    res.set_content_provider(type, [wire](size_t, httplib::DataSink &sink) {
        sink.write(wire->data(), wire->size());
        sink.done();
        return true;
    });
}

void sendUncompressed(httplib::Response &res)
{
    if (res.body.empty())
        return;
    const std::string type = res.get_header_value("Content-Type");
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    res.headers.erase("Content-Type");
    res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink &sink) {
        return sink.write(body->data() + offset, length);
    });
}

} // namespace

namespace {

const char *const sessionCookie = "PHPSESSID";
const char *const wrongCodeText = "Please enter the correct verification code!";
const char *const wrongPasswordText = "Invalid password or profile ID";

using Form = std::vector<std::pair<std::string, std::string>>;

constexpr size_t maxRecords = 200000;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string randomHex(size_t length)
{
    static thread_local std::mt19937_64 random(std::random_device{}());
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += digits[random() % 16];
    return s;
}

std::string cookieValue(const std::string &header, const std::string &name)
{
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(pos, end - pos);
        part.erase(0, part.find_first_not_of(' '));
        const size_t eq = part.find('=');
        if (eq != std::string::npos && part.substr(0, eq) == name)
            return part.substr(eq + 1);
        pos = end + 1;
    }
    return {};
}

// The names, in order, of a form's fields.
std::vector<std::string> fieldNames(const Form &form)
{
    std::vector<std::string> names;
    for (const auto &field : form)
        names.push_back(field.first);
    return names;
}

// The category letter the site expects for a template's category text, read as the list page
// shows it: "A - Mail category" gives "A", "B - Virtual Gift category" "B"; a text with both
// capitals gives "A", and a one-character text stands for itself.
std::string categoryLetter(const std::string &category)
{
    const size_t begin = category.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const std::string text = category.substr(begin, category.find_last_not_of(" \t\r\n") - begin + 1);
    if (text.size() <= 1)
        return text;
    if (text.find('A') != std::string::npos)
        return "A";
    if (text.find('B') != std::string::npos)
        return "B";
    return text;
}

} // namespace

struct DemoSite::Impl {
    mutable std::mutex mutex;
    Scenario scenario;
    std::vector<RecordedRequest> requests;
    std::vector<SentMail> sent;
    std::vector<DialogueEnd> ends;
    std::map<std::string, std::string> sessions;  // session id -> profile ID
    std::map<std::string, int> sessionMails;      // session id -> mails sent in it
    std::set<std::string> endedSessions;          // ids of the sessions the site has expired
    struct Preview {
        std::string manId, womanId, code, category;
    };
    std::map<std::string, Preview> previews;  // refid -> what was previewed
    int captchaRequests = 0;
    int menSearches = 0;
    std::chrono::steady_clock::duration clockOffset{};
    int idleDropCount = 0;
    int foreignProfileCount = 0;
    std::function<void(const RecordedRequest &)> onRequest;
    struct Gate {
        int letThrough = 0;
        int waiting = 0;
        int closing = 0;  // which closing of the gate this is
    };
    std::map<std::string, Gate> gates;  // closed ones, by path
    int gateClosings = 0;
    std::condition_variable gateOpened;

    httplib::Server http;
    std::unique_ptr<httplib::SSLServer> https;
    std::thread httpThread, httpsThread;
    int httpPort = 0, httpsPortNumber = 0;
    // The servers' listening sockets, as they are made (see install).
    socket_t httpSocket = INVALID_SOCKET, httpsSocket = INVALID_SOCKET;

    explicit Impl(Scenario s) : scenario(std::move(s)) {}

    void install(httplib::Server &server, bool overHttps);
    std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now() + clockOffset; }
    // True when the request came on a connection the site has kept idle for its close time.
    bool closedWhileIdle();
    // Holds the request at its path's gate while that is closed.
    void passGate(const std::string &path);
    void openGates(const std::function<bool(const std::string &path)> &which);
    void handle(const httplib::Request &req, httplib::Response &res, bool overHttps);
    RecordedRequest record(const httplib::Request &req, bool overHttps) const;
    void answer(const RecordedRequest &r, httplib::Response &res);
    bool answerOpenPage(const RecordedRequest &r, httplib::Response &res);
    int answerLadyPage(const RecordedRequest &r, const std::string &profile, httplib::Response &res);

    // The handlers below run with the mutex held.
    std::string sessionProfile(const RecordedRequest &r) const;
    bool inEndedSession(const RecordedRequest &r) const;
    // Counts a mail sent in r's session, and ends the session when the scenario says so.
    void countSessionMail(const RecordedRequest &r);
    std::optional<Account> account(const std::string &profileId) const;
    bool isForeignLetter(const RecordedRequest &r, const std::string &profile) const;
    void captcha(httplib::Response &res);
    void login(const RecordedRequest &r, httplib::Response &res);
    void logout(const RecordedRequest &r, httplib::Response &res);
    void menOnline(const RecordedRequest &r, const std::string &profile, httplib::Response &res);
    void templateDetail(const RecordedRequest &r, const std::string &profile, httplib::Response &res);
    int letterForm(const RecordedRequest &r, const std::string &profile, httplib::Response &res);
    int preview(const RecordedRequest &r, const std::string &profile, httplib::Response &res);
    int confirmation(const RecordedRequest &r, const std::string &profile, httplib::Response &res);
    int refusalCode(const pages::LetterFields &f, bool checkProfileMax) const;
    bool specialAnswer(int stage, const std::string &manId, const std::string &profile, httplib::Response &res,
                       int &fault, std::string &notice) const;
    int countSent(const std::function<bool(const SentMail &)> &match) const;
    int receivedToday(const std::string &manId) const;
    // Records the end of a dialogue (a special answer of -1 ends only the confirmation).
    void ended(const Form &fields, int stage, int answer);
    int specialCode(const std::string &manId, int fault) const;
};

RecordedRequest DemoSite::Impl::record(const httplib::Request &req, bool overHttps) const
{
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    const size_t q = req.target.find('?');
    r.path = req.path;
    r.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    static const std::set<std::string> libraryHeaders = {"remote_addr", "remote_port", "local_addr", "local_port"};
    for (const auto &[name, value] : req.headers) {
        const std::string key = lower(name);
        if (!libraryHeaders.count(key))
            r.headers.emplace(key, value);
    }
    r.body = req.body;
    if (lower(req.get_header_value("Content-Type")).rfind("application/x-www-form-urlencoded", 0) == 0)
        r.form = decodeForm(req.body);
    r.https = overHttps;
    r.clientPort = req.remote_port;
    return r;
}

void DemoSite::Impl::install(httplib::Server &server, bool overHttps)
{
    auto handler = [this, overHttps](const httplib::Request &req, httplib::Response &res) {
        if (closedWhileIdle()) {
            hangUp(req);
            return;
        }
        handle(req, res, overHttps);
        {
            std::lock_guard lock(mutex);
            if (currentConnection)
                currentConnection->lastAnswer = now();
        }
        if (currentConnection && currentConnection->breakChunks) {
            currentConnection->breakChunks = false;
            sendBrokenChunks(res);
            return;
        }
        int trickleMs = 0;
        int nestedDivs = 0;
        {
            std::lock_guard lock(mutex);
            if (auto it = scenario.pathTrickleMs.find(req.path); it != scenario.pathTrickleMs.end())
                trickleMs = it->second;
            if (auto it = scenario.pathNestedDivs.find(req.path); it != scenario.pathNestedDivs.end())
                nestedDivs = it->second;
        }
        if (nestedDivs > 0)
            nestDivs(res.body, nestedDivs);
        if (trickleMs > 0 && !res.body.empty())
            trickle(res, trickleMs);
        else
            sendUncompressed(res);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    const size_t threads = scenario.serverThreads > 0 ? size_t(scenario.serverThreads) : size_t(CPPHTTPLIB_THREAD_POOL_COUNT);
    server.new_task_queue = [threads] { return new ConnectionQueue(threads); };
    server.set_keep_alive_timeout(scenario.idleCloseSeconds > 0 ? scenario.idleCloseSeconds : 2);
    server.set_keep_alive_max_count(100);  // as a usual web server does; cpp-httplib closes after 5
    server.set_tcp_nodelay(true);  // headers and body go out in separate writes
    server.set_socket_options([this, overHttps](socket_t sock) {
        httplib::default_socket_options(sock);
        (overHttps ? httpsSocket : httpSocket) = sock;
    });
    server.set_payload_max_length(8 * 1024 * 1024);
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content(pages::serverErrorPage(), "text/html");
    });
}

namespace {

// cpp-httplib listens with a queue of 5 connections: a hundred profiles connecting at once overflow
// it, and connections the system then takes with SYN cookies can be reset after their request
// went out. A real site's queue is far longer. Listening again on the bound socket lengthens it
// (on Linux; elsewhere the queue stays as it is).
void widenListenQueue(socket_t sock)
{
    if (sock != INVALID_SOCKET)
        ::listen(sock, SOMAXCONN);
}

} // namespace

bool DemoSite::Impl::closedWhileIdle()
{
    std::lock_guard lock(mutex);
    if (!currentConnection || !currentConnection->lastAnswer || scenario.idleCloseSeconds <= 0)
        return false;
    if (now() - *currentConnection->lastAnswer < std::chrono::seconds(scenario.idleCloseSeconds))
        return false;
    ++idleDropCount;
    return true;
}

void DemoSite::Impl::handle(const httplib::Request &req, httplib::Response &res, bool overHttps)
{
    RecordedRequest r = record(req, overHttps);
    std::function<void(const RecordedRequest &)> callback;
    int delay = 0;
    {
        std::lock_guard lock(mutex);
        // A demo left running for days keeps the newer half of its record.
        if (requests.size() >= maxRecords)
            requests.erase(requests.begin(), requests.begin() + maxRecords / 2);
        r.sessionProfile = sessionProfile(r);
        r.endedSession = inEndedSession(r);
        requests.push_back(r);
        callback = onRequest;
        delay = scenario.delayMs;
        if (auto it = scenario.pathDelayMs.find(r.path); it != scenario.pathDelayMs.end())
            delay += it->second;
    }
    if (callback)
        callback(r);
    passGate(r.path);
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    answer(r, res);
}

void DemoSite::Impl::passGate(const std::string &path)
{
    std::unique_lock lock(mutex);
    auto gate = gates.find(path);
    if (gate == gates.end())
        return;
    if (gate->second.letThrough > 0) {
        --gate->second.letThrough;
        return;
    }
    ++gate->second.waiting;
    const int closing = gate->second.closing;
    gateOpened.wait(lock, [this, &path, closing] {
        const auto now = gates.find(path);
        return now == gates.end() || now->second.closing != closing;
    });
}

void DemoSite::Impl::openGates(const std::function<bool(const std::string &path)> &which)
{
    {
        std::lock_guard lock(mutex);
        std::erase_if(gates, [&which](const auto &gate) { return which(gate.first); });
    }
    gateOpened.notify_all();
}

// The pages anyone may ask for: the update files, the captcha, login and logout. False when
// the path is none of them.
bool DemoSite::Impl::answerOpenPage(const RecordedRequest &r, httplib::Response &res)
{
    const std::string &path = r.path;
    if (path == "/programs.xml" && !scenario.manifestXml.empty()) {
        res.set_content(scenario.manifestXml, "text/xml");
    } else if (auto file = scenario.files.find(path); file != scenario.files.end()) {
        res.set_content(file->second, "application/octet-stream");
    } else if (path == "/gif_auth.php") {
        captcha(res);
    } else if (path == "/lady/login.php" && r.method == "POST") {
        login(r, res);
    } else if (path == "/lady/login.php" || path == "/lady/" || path == "/lady/index.php" || path == "/") {
        res.set_content(pages::loginPage(std::string()), pages::htmlType);
    } else if (path == "/lady/logout.php") {
        logout(r, res);
    } else {
        return false;
    }
    return true;
}

// The pages of a logged-in lady. Returns a fault of the sending dialogue, or 0.
int DemoSite::Impl::answerLadyPage(const RecordedRequest &r, const std::string &profile, httplib::Response &res)
{
    const std::string &path = r.path;
    if (path == "/lady/online.php" && r.method == "POST")
        menOnline(r, profile, res);
    else if (path == "/lady/online.php")
        res.set_content(pages::searchPage(profile), pages::htmlType);
    else if (path == "/lady/admire.php")
        res.set_content(pages::adminMenuPage(profile), pages::htmlType);
    else if (path == "/lady/admire_tpl.php")
        res.set_content(pages::templateListPage(profile, scenario.templates, scenario.brokenTemplateRow),
                        pages::htmlType);
    else if (path == "/lady/browse.php")
        templateDetail(r, profile, res);
    else if (path == "/lady/send_letter.php")
        return letterForm(r, profile, res);
    else if (path == "/lady/send_letter_preview.php")
        return preview(r, profile, res);
    else if (path == "/lady/admire_send2.php")
        return confirmation(r, profile, res);
    return 0;
}

void DemoSite::Impl::answer(const RecordedRequest &r, httplib::Response &res)
{
    static const std::set<std::string> ladyPages = {
        "/lady/online.php",      "/lady/admire.php",           "/lady/admire_tpl.php",  "/lady/browse.php",
        "/lady/send_letter.php", "/lady/send_letter_preview.php", "/lady/admire_send2.php"};
    int fault = 0;
    {
        std::lock_guard lock(mutex);
        res.status = 200;
        if (answerOpenPage(r, res))
            return;
        if (!ladyPages.count(r.path)) {
            res.status = 404;
            res.set_content(pages::notFoundPage(r.path), pages::htmlType);
            return;
        }
        // Looked up again: the session may have ended while the answer waited.
        const std::string profile = sessionProfile(r);
        const bool foreign = !profile.empty() && isForeignLetter(r, profile);
        if (foreign)
            ++foreignProfileCount;
        if (profile.empty() && inEndedSession(r)) {
            res.set_content(pages::loginPage(pages::sessionExpiredText), pages::htmlType);
            return;
        }
        if (profile.empty() || foreign) {
            // Not logged in (as that profile): back to the login page, as the site does.
            res.set_redirect("/lady/login.php");
            res.set_content(std::string(), pages::htmlType);
            return;
        }
        fault = answerLadyPage(r, profile, res);
    }
    if (fault == -3) {
        res.status = 500;
        res.set_content(pages::serverErrorPage(), "text/html");
    } else if (fault == -2) {
        // The connection breaks off after the headers, before the promised body: a transport
        // error for the client, and one it does not retry (Qt resends a request whose
        // connection closed before any answer came).
        res.set_content_provider(4096, pages::htmlType, [](size_t, size_t, httplib::DataSink &) { return false; });
    }
}

std::string DemoSite::Impl::sessionProfile(const RecordedRequest &r) const
{
    const auto cookie = r.headers.find("cookie");
    if (cookie == r.headers.end())
        return {};
    const auto session = sessions.find(cookieValue(cookie->second, sessionCookie));
    return session == sessions.end() ? std::string() : session->second;
}

bool DemoSite::Impl::inEndedSession(const RecordedRequest &r) const
{
    const auto cookie = r.headers.find("cookie");
    return cookie != r.headers.end() && endedSessions.count(cookieValue(cookie->second, sessionCookie)) > 0;
}

void DemoSite::Impl::countSessionMail(const RecordedRequest &r)
{
    const auto cookie = r.headers.find("cookie");
    if (scenario.sessionEndsAfterMails <= 0 || cookie == r.headers.end())
        return;
    const std::string session = cookieValue(cookie->second, sessionCookie);
    if (++sessionMails[session] >= scenario.sessionEndsAfterMails) {
        sessions.erase(session);
        endedSessions.insert(session);
    }
}

std::optional<Account> DemoSite::Impl::account(const std::string &profileId) const
{
    for (const Account &a : scenario.allAccounts()) {
        if (a.profileId == profileId)
            return a;
    }
    return std::nullopt;
}

// True for a step of the sending dialogue whose womanid names another profile than its session's.
bool DemoSite::Impl::isForeignLetter(const RecordedRequest &r, const std::string &profile) const
{
    static const std::set<std::string> dialoguePages = {"/lady/send_letter.php", "/lady/send_letter_preview.php",
                                                        "/lady/admire_send2.php"};
    if (!dialoguePages.count(r.path))
        return false;
    const Form fields = r.method == "POST" ? r.form : decodeForm(r.query);
    return std::any_of(fields.begin(), fields.end(),
                       [&profile](const auto &field) { return field.first == "womanid" && field.second != profile; });
}

void DemoSite::Impl::captcha(httplib::Response &res)
{
    ++captchaRequests;
    if (captchaRequests <= scenario.captchaFailures) {
        res.status = 500;
        res.set_content(pages::serverErrorPage(), "text/html");
    } else if (scenario.captchaNotPng) {
        res.set_content(pages::unknownPage(std::string()), pages::htmlType);
    } else {
        res.set_header("Cache-Control", "no-store, no-cache, must-revalidate");
        res.set_content(captchaPng(scenario.captchaCode), "image/png");
    }
}

void DemoSite::Impl::login(const RecordedRequest &r, httplib::Response &res)
{
    const std::vector<std::string> expected = {"profileid", "password", "authcode"};
    const std::string profile = fieldValue(r.form, "profileid");
    if (fieldNames(r.form) != expected || fieldValue(r.form, "authcode") != scenario.captchaCode) {
        res.set_content(pages::loginPage(wrongCodeText), pages::htmlType);
        return;
    }
    const std::optional<Account> lady = account(profile);
    if (!lady || fieldValue(r.form, "password") != lady->password) {
        res.set_content(pages::loginPage(wrongPasswordText), pages::htmlType);
        return;
    }
    const std::string session = randomHex(26);
    sessions[session] = profile;
    res.set_header("Set-Cookie", std::string(sessionCookie) + "=" + session + "; path=/");
    res.set_redirect("/lady/online.php");
    res.set_content(std::string(), pages::htmlType);
}

void DemoSite::Impl::logout(const RecordedRequest &r, httplib::Response &res)
{
    const auto cookie = r.headers.find("cookie");
    if (cookie != r.headers.end())
        sessions.erase(cookieValue(cookie->second, sessionCookie));
    res.set_content(pages::logoutPage(), pages::htmlType);
}

void DemoSite::Impl::menOnline(const RecordedRequest &r, const std::string &profile, httplib::Response &res)
{
    ++menSearches;
    if (menSearches <= scenario.menPageFailures) {
        res.status = 500;
        res.set_content(pages::serverErrorPage(), "text/html");
        return;
    }
    if (menSearches <= scenario.menPageFailures + scenario.brokenChunkedMenPages && currentConnection)
        currentConnection->breakChunks = true;
    int from = 0, to = 0;
    try {
        from = std::stoi(fieldValue(r.form, "age1"));
        to = std::stoi(fieldValue(r.form, "age2"));
    } catch (const std::exception &) {
    }
    const std::vector<std::string> expected = {"age1", "age2", "button"};
    if (fieldNames(r.form) != expected || fieldValue(r.form, "button") != "Search" || from < 18 || to > 99 ||
        from > to) {
        // A search the form could not have sent finds nobody.
        res.set_content(pages::menPage(profile, {}, false, false, 18, 99), pages::htmlType);
        return;
    }
    std::string page = pages::menPage(profile, scenario.men, scenario.decoyBlocks, scenario.malformedMenBlock, from, to);
    res.set_content(page, pages::htmlType);
}

void DemoSite::Impl::templateDetail(const RecordedRequest &r, const std::string &profile, httplib::Response &res)
{
    const Form query = decodeForm(r.query);
    const std::string code = fieldValue(query, "at_code");
    if (fieldValue(query, "womanid") == profile) {
        for (const DemoTemplate &t : scenario.templates) {
            if (t.code == code) {
                res.set_content(pages::templateDetailPage(profile, t), pages::htmlType);
                return;
            }
        }
    }
    res.set_content(pages::templateMissingPage(profile, code), pages::htmlType);
}

int DemoSite::Impl::countSent(const std::function<bool(const SentMail &)> &match) const
{
    return int(std::count_if(sent.begin(), sent.end(), match));
}

int DemoSite::Impl::receivedToday(const std::string &manId) const
{
    int received = countSent([&manId](const SentMail &m) { return m.manId == manId; });
    for (const DemoMan &m : scenario.men) {
        if (m.id == manId)
            received += m.receivedToday;
    }
    return received;
}

void DemoSite::Impl::ended(const Form &fields, int stage, int answer)
{
    if (answer == -1 && stage < 3)
        return;
    ends.push_back(DialogueEnd{fieldValue(fields, "manid"), fieldValue(fields, "at_code"),
                               fieldValue(fields, "admire_category"), stage, answer});
}

// The code of the special answer that ended a stage: its fault, or its answer text's code.
int DemoSite::Impl::specialCode(const std::string &manId, int fault) const
{
    return fault != 0 ? fault : scenario.manAnswers.at(manId).code;
}

// The site's own refusals, before a man's special answer is looked at: the profile's maximum
// (letter form only), the category quotas, the man's daily limit and a second mail to him.
// The maximum and the quotas count the lady's own mails; the man's limit counts every lady's.
int DemoSite::Impl::refusalCode(const pages::LetterFields &f, bool checkProfileMax) const
{
    // A session outlives a change of the scenario that took its account away.
    const Account lady = account(f.womanId).value_or(Account{f.womanId, {}});
    const auto hers = [&lady](const SentMail &m) { return m.womanId == lady.profileId; };
    if (checkProfileMax && lady.profileMax >= 0 && countSent(hers) >= lady.profileMax)
        return 2;
    const auto hersOfCategory = [&](const SentMail &m) { return hers(m) && m.category == f.category; };
    if (f.category == "A" && lady.quotaA >= 0 && countSent(hersOfCategory) >= lady.quotaA)
        return 3;
    if (f.category == "B" && lady.quotaB >= 0 && countSent(hersOfCategory) >= lady.quotaB)
        return 6;
    if (scenario.manDailyLimit >= 0 && receivedToday(f.manId) >= scenario.manDailyLimit)
        return 1;
    if (scenario.alreadySentAnswer && countSent([&](const SentMail &m) { return hers(m) && m.manId == f.manId; }) > 0)
        return 4;
    return -1;
}

namespace {

// The letter's fields when they name a known template of the logged-in profile with its own
// category and a man; otherwise nullopt.
std::optional<pages::LetterFields> letterFields(const Form &form, const std::string &profile,
                                                const std::vector<DemoTemplate> &templates)
{
    pages::LetterFields f{fieldValue(form, "at_code"), fieldValue(form, "manid"), fieldValue(form, "admire_category"),
                          fieldValue(form, "womanid")};
    if (f.womanId != profile || f.manId.empty())
        return std::nullopt;
    for (const DemoTemplate &t : templates) {
        if (t.code == f.atCode && categoryLetter(t.category) == f.category)
            return f;
    }
    return std::nullopt;
}

} // namespace

// A man's special answer at this stage of the dialogue. True when it ends the stage: its page
// is set, or fault holds -2 or -3. Code 0 only puts the success text into notice, for the
// stage's usual page.
bool DemoSite::Impl::specialAnswer(int stage, const std::string &manId, const std::string &profile,
                                   httplib::Response &res, int &fault, std::string &notice) const
{
    const auto it = scenario.manAnswers.find(manId);
    if (it == scenario.manAnswers.end() || it->second.stage != stage)
        return false;
    const int code = it->second.code;
    if (code == 0) {
        notice = DemoSite::answerText(0);
        return false;
    }
    if (code < -1)
        fault = code;
    else
        res.set_content(code == -1 ? pages::unknownPage(profile) : pages::answerPage(profile, code), pages::htmlType);
    return true;
}

int DemoSite::Impl::letterForm(const RecordedRequest &r, const std::string &profile, httplib::Response &res)
{
    const Form query = decodeForm(r.query);
    const std::vector<std::string> expected = {"admire_category", "at_code", "manid", "womanid"};
    const auto f = letterFields(query, profile, scenario.templates);
    if (fieldNames(query) != expected || !f) {
        res.set_content(pages::unknownPage(profile), pages::htmlType);
        return 0;
    }
    int fault = 0;
    std::string notice;
    if (specialAnswer(1, f->manId, profile, res, fault, notice)) {
        ended(query, 1, specialCode(f->manId, fault));
        return fault;
    }
    if (const int code = refusalCode(*f, true); code >= 0) {
        ended(query, 1, code);
        res.set_content(pages::answerPage(profile, code), pages::htmlType);
        return 0;
    }
    res.set_content(pages::letterFormPage(*f, notice), pages::htmlType);
    return 0;
}

int DemoSite::Impl::preview(const RecordedRequest &r, const std::string &profile, httplib::Response &res)
{
    const std::vector<std::string> expected = {"do", "at_code", "manid", "admire_category", "womanid"};
    const auto f = letterFields(r.form, profile, scenario.templates);
    if (fieldNames(r.form) != expected || fieldValue(r.form, "do") != "template" || !f) {
        res.set_content(pages::unknownPage(profile), pages::htmlType);
        return 0;
    }
    int fault = 0;
    std::string notice;
    if (specialAnswer(2, f->manId, profile, res, fault, notice)) {
        ended(r.form, 2, specialCode(f->manId, fault));
        return fault;
    }
    const std::string refid = randomHex(16);
    previews[refid] = Preview{f->manId, f->womanId, f->atCode, f->category};
    res.set_content(pages::previewPage(*f, refid, notice), pages::htmlType);
    return 0;
}

int DemoSite::Impl::confirmation(const RecordedRequest &r, const std::string &profile, httplib::Response &res)
{
    const std::vector<std::string> expected = {"do", "at_code", "manid", "admire_category", "womanid", "refid"};
    const auto f = letterFields(r.form, profile, scenario.templates);
    const auto previewed = previews.find(fieldValue(r.form, "refid"));
    if (fieldNames(r.form) != expected || fieldValue(r.form, "do") != "template" || !f || previewed == previews.end() ||
        previewed->second.manId != f->manId || previewed->second.code != f->atCode ||
        previewed->second.category != f->category || previewed->second.womanId != f->womanId) {
        ended(r.form, 3, -1);
        res.set_content(pages::unknownPage(profile), pages::htmlType);
        return 0;
    }
    const std::string refid = previewed->first;
    previews.erase(previewed);  // a refid serves one confirmation
    int fault = 0;
    std::string notice;  // a special success here is the plain success below
    if (specialAnswer(3, f->manId, profile, res, fault, notice)) {
        ended(r.form, 3, specialCode(f->manId, fault));
        return fault;
    }
    if (const int code = refusalCode(*f, false); code >= 0) {
        ended(r.form, 3, code);
        res.set_content(pages::answerPage(profile, code), pages::htmlType);
        return 0;
    }
    ended(r.form, 3, 0);
    sent.push_back(SentMail{f->manId, f->womanId, f->atCode, f->category, refid});
    countSessionMail(r);
    res.set_content(pages::answerPage(profile, 0), pages::htmlType);
    return 0;
}

DemoSite::DemoSite(Scenario scenario) : impl(std::make_unique<Impl>(std::move(scenario)))
{
    impl->install(impl->http, false);
}

DemoSite::~DemoSite()
{
    stop();
}

int DemoSite::start(int port)
{
    if (impl->httpThread.joinable())
        throw std::logic_error("demo site: already started");
#ifdef __unix__
    std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the server
#endif
    const int bound = port == 0 ? impl->http.bind_to_any_port("127.0.0.1") : (impl->http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("demo site: cannot listen on 127.0.0.1:" + std::to_string(port));
    impl->httpPort = bound;
    widenListenQueue(impl->httpSocket);
    impl->httpThread = std::thread([this] { impl->http.listen_after_bind(); });
    return bound;
}

int DemoSite::startHttps(const std::string &certFile, const std::string &keyFile, int port)
{
    if (impl->httpsThread.joinable())
        throw std::logic_error("demo site: https already started");
#ifdef __unix__
    std::signal(SIGPIPE, SIG_IGN);
#endif
    auto server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    if (!server->is_valid())
        throw std::runtime_error("demo site: cannot use the certificate " + certFile + " with the key " + keyFile);
    impl->install(*server, true);
    const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("demo site: cannot listen with https on 127.0.0.1:" + std::to_string(port));
    impl->https = std::move(server);
    impl->httpsPortNumber = bound;
    widenListenQueue(impl->httpsSocket);
    impl->httpsThread = std::thread([this] { impl->https->listen_after_bind(); });
    return bound;
}

void DemoSite::stop()
{
    impl->openGates([](const std::string &) { return true; });  // the server's threads end only once answered
    if (impl->httpThread.joinable()) {
        impl->http.stop();
        impl->httpThread.join();
    }
    if (impl->httpsThread.joinable()) {
        impl->https->stop();
        impl->httpsThread.join();
    }
}

int DemoSite::port() const
{
    return impl->httpPort;
}

int DemoSite::httpsPort() const
{
    return impl->httpsPortNumber;
}

std::string DemoSite::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(impl->httpPort);
}

std::vector<RecordedRequest> DemoSite::requests() const
{
    std::lock_guard lock(impl->mutex);
    return impl->requests;
}

std::vector<SentMail> DemoSite::sentMails() const
{
    std::lock_guard lock(impl->mutex);
    return impl->sent;
}

std::vector<DialogueEnd> DemoSite::dialogueEnds() const
{
    std::lock_guard lock(impl->mutex);
    return impl->ends;
}

void DemoSite::clearRecords()
{
    std::lock_guard lock(impl->mutex);
    impl->requests.clear();
    impl->sent.clear();
    impl->ends.clear();
}

void DemoSite::clearRequests()
{
    std::lock_guard lock(impl->mutex);
    impl->requests.clear();
}

void DemoSite::setOnRequest(std::function<void(const RecordedRequest &)> callback)
{
    std::lock_guard lock(impl->mutex);
    impl->onRequest = std::move(callback);
}

void DemoSite::letTimePass(std::chrono::milliseconds duration)
{
    std::lock_guard lock(impl->mutex);
    impl->clockOffset += duration;
}

int DemoSite::idleDrops() const
{
    std::lock_guard lock(impl->mutex);
    return impl->idleDropCount;
}

int DemoSite::foreignProfileRefusals() const
{
    std::lock_guard lock(impl->mutex);
    return impl->foreignProfileCount;
}

void DemoSite::closeGate(const std::string &path, int letThrough)
{
    std::lock_guard lock(impl->mutex);
    impl->gates[path] = Impl::Gate{letThrough, 0, ++impl->gateClosings};
}

void DemoSite::openGate(const std::string &path)
{
    impl->openGates([&path](const std::string &gated) { return gated == path; });
}

int DemoSite::waitingAtGate(const std::string &path) const
{
    std::lock_guard lock(impl->mutex);
    const auto gate = impl->gates.find(path);
    return gate == impl->gates.end() ? 0 : gate->second.waiting;
}

void DemoSite::update(const std::function<void(Scenario &)> &change)
{
    std::lock_guard lock(impl->mutex);
    change(impl->scenario);
}

std::string DemoSite::menOnlinePage(const std::vector<DemoMan> &men, bool decoys)
{
    return pages::menPage("C100200", men, decoys, false, 18, 99);
}

std::string DemoSite::answerText(int code)
{
    switch (code) {
    case 0: return "Your admire mail has been sent successfully.";
    case 1: return "The number of Admirer Mails this gentleman has received today has exceeded the daily quota.";
    case 2: return "The Admirer Mails sent have reached to maximum quantity. Please try again tomorrow.";
    case 3: return "You have exceeded the daily quota of sending the \"A - Mail category\" admirer mail.";
    case 4: return "The admirer mail has been sent to the gentleman already.";
    case 5: return "Receiving admirer mail is prohibited for this member ID.";
    case 6: return "You have exceeded the daily quota of sending the \"B - Virtual Gift category\" admirer mail!";
    case 7: return "The lady sent an admirer mail to the gentleman within the last 24 hours.";
    default: throw std::out_of_range("demo site: no answer text for code " + std::to_string(code));
    }
}

} // namespace demo
