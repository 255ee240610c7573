#pragma once
// The simulated dating site and update server, on loopback, for tests and demos.
// Pages are written the way an old PHP site writes them (mixed-case tags, unquoted
// attributes, layout tables, scripts). Every request is recorded.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace demo {

struct DemoMan {
    std::string name;
    std::string id;          // e.g. "M1001"
    bool photo = true;       // an <img> whose address holds the id
    int receivedToday = 0;   // admirer mails from other ladies today (toward his daily limit)
};

struct DemoTemplate {
    std::string code;        // at_code, e.g. "AT0001"
    std::string category;    // the fourth cell's text, e.g. "A - Mail category"
    std::string title;       // UTF-8
    int titleCells = 1;      // title cells on the detail page
};

// What the site answers to one step of the sending dialogue for one man.
// stage: 1 letter form, 2 preview, 3 confirmation. code: the answer text's code 0..7,
// -1 an unrecognised page, -2 the connection is dropped, -3 an HTTP 500.
struct ManAnswer {
    int stage = 3;
    int code = 0;
};

// A lady's profile the site knows, with its own daily limits (see Scenario for their meaning).
struct Account {
    std::string profileId;
    std::string password;
    int quotaA = -1;
    int quotaB = -1;
    int profileMax = 100;
};

struct Scenario {
    // The first account: profileId, password, quotaA, quotaB and profileMax below.
    std::string profileId = "C100200";
    std::string password = "secret";
    std::string captchaCode = "4711";
    bool captchaNotPng = false;      // the captcha address answers with an HTML page
    int captchaFailures = 0;         // the first N captcha requests answer 500

    std::vector<DemoMan> men;        // the men online (same list on every search)
    bool decoyBlocks = true;         // add blocks with class "info_f hidden" that are not men
    bool malformedMenBlock = false;  // add a one-line "info_f" block
    int menPageFailures = 0;         // the first N men searches answer 500
    // The N men searches after those answer the page in chunks whose framing breaks before the
    // first man: a chunk-size line that is no number.
    int brokenChunkedMenPages = 0;

    std::vector<DemoTemplate> templates;
    bool brokenTemplateRow = false;  // add a template row with fewer than five markup lines

    // The site's own rules are on by default, as on the real site; -1 or false turns one off.
    std::map<std::string, ManAnswer> manAnswers;  // by man id; others: accepted at stage 3
    int quotaA = -1;                 // mails of category A per day (-1: no limit), then code 3
    int quotaB = -1;                 // same for B, then code 6
    int profileMax = 100;            // mails per day in all (-1: no limit), then code 2 on the letter form
    // The further accounts. Each logs in with its own password; its limits count only its own mails.
    // A profile ID that is already the first account's is not another account.
    std::vector<Account> accounts;
    int manDailyLimit = 3;           // mails a man may receive per day from all ladies (-1: no limit), then code 1
    bool alreadySentAnswer = true;   // a lady's second mail to the same man answers code 4
    // A session ends after this many mails sent in it (0: never), as when the site expires it:
    // every later page of that session is the login page saying so.
    int sessionEndsAfterMails = 0;

    // Closes a kept-alive connection idle this many seconds, as Apache's KeepAliveTimeout does, and
    // says so (Keep-Alive: timeout=N). A request that comes on a connection idle that long by the
    // site's clock is dropped unanswered and unrecorded, as when the site closed the connection
    // just as the request went out (POSIX systems). 0: cpp-httplib's close after 2 s, no drop.
    // Read when the site is made.
    int idleCloseSeconds = 0;

    int delayMs = 0;                 // every answer waits this long
    // Threads serving connections; 0: cpp-httplib's default (8 on a small machine). A kept-alive
    // connection holds its thread, so a site for many profiles at once needs one per profile.
    // Read when the site is made.
    int serverThreads = 0;
    std::map<std::string, int> pathDelayMs;  // extra wait per path (without query)
    std::map<std::string, int> pathTrickleMs;  // per path: the answer goes out one byte per this many ms
    // Per path: the page's content is followed by this many nested <div>s, each on a line of its
    // own, closed again before the body ends.
    std::map<std::string, int> pathNestedDivs;

    // The first account, then the further ones.
    std::vector<Account> allAccounts() const;

    // Update server: the manifest text served at /programs.xml and the files by path.
    std::string manifestXml;
    std::map<std::string, std::string> files;  // "/files/velarion" -> content
};

struct RecordedRequest {
    std::string method;
    std::string path;      // without query
    std::string query;     // raw, without '?'
    std::string target;    // path + '?' + query as requested
    std::map<std::string, std::string> headers;  // names lower-case
    std::vector<std::pair<std::string, std::string>> form;  // decoded form fields in order
    std::string body;
    bool https = false;
    int clientPort = 0;    // the client's end of the connection it came on
    std::string sessionProfile;  // the profile of the session cookie it came with; empty when none
    bool endedSession = false;   // it came with the cookie of a session the site has ended
};

// The answer that ended one sending dialogue, as the site gave it.
struct DialogueEnd {
    std::string manId;
    std::string code;      // at_code
    std::string category;  // admire_category
    int stage = 0;         // 1 letter form, 2 preview, 3 confirmation
    int answer = 0;        // the answer text's code 0..7, -1 an unrecognised page, -2 dropped, -3 HTTP 500
};

struct SentMail {
    std::string manId;
    std::string womanId;
    std::string code;
    std::string category;
    std::string refid;
};

class DemoSite {
public:
    explicit DemoSite(Scenario scenario = {});
    ~DemoSite();
    DemoSite(const DemoSite &) = delete;
    DemoSite &operator=(const DemoSite &) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one. Returns the port.
    int start(int port = 0);
    // Also serves everything over https with the given PEM certificate and key. Returns the port.
    int startHttps(const std::string &certFile, const std::string &keyFile, int port = 0);
    void stop();
    int port() const;
    int httpsPort() const;
    std::string baseUrl() const;  // "http://127.0.0.1:port"

    std::vector<RecordedRequest> requests() const;
    std::vector<SentMail> sentMails() const;
    // Every sending dialogue the site ended, in order: with an answer text, a fault, or (at the
    // confirmation) an unrecognised page. A letter form or preview the program goes on from is
    // not an end.
    std::vector<DialogueEnd> dialogueEnds() const;
    void clearRecords();
    // Forgets the recorded requests only; what was sent still counts toward limits and quotas.
    void clearRequests();
    // Called on the server's thread for every request, before it is answered.
    void setOnRequest(std::function<void(const RecordedRequest &)> callback);
    // Moves the site's clock on, as if that much time had passed (for the idle close).
    void letTimePass(std::chrono::milliseconds duration);
    // Requests dropped unanswered because they came on a connection idle too long.
    int idleDrops() const;
    // Letter forms, previews and confirmations refused because their womanid was not the profile
    // of their session.
    int foreignProfileRefusals() const;
    // A gate on path: the handler of each request to path, after the next letThrough of them,
    // waits before answering until the gate opens. The request is recorded at once, so a test
    // sees it come in and acts while the program waits for its answer.
    void closeGate(const std::string &path, int letThrough = 0);
    // Answers every request waiting at path's gate, and the later ones at once.
    void openGate(const std::string &path);
    // How many requests to path wait at its gate now.
    int waitingAtGate(const std::string &path) const;
    // Changes the scenario while running.
    void update(const std::function<void(Scenario &)> &change);

    // Loads a scenario from a JSON file; throws std::runtime_error with a message.
    static Scenario loadScenario(const std::string &path);
    static Scenario demoScenario();
    // The men online page as the site writes it (for benchmarks and tests).
    static std::string menOnlinePage(const std::vector<DemoMan> &men, bool decoys);
    // The answer text of a code (0..7) as the site words it.
    static std::string answerText(int code);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Makes a throwaway certificate authority and a server certificate for 127.0.0.1 and
// localhost in dir: ca.pem, server.pem, server.key. Throws std::runtime_error.
void makeTestCertificates(const std::string &dir);

} // namespace demo
