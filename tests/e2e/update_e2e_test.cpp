// The update check and install against the simulated update server over https.

#include "console_process.h"
#include "demo_site.h"
#include "fake_view.h"
#include "full_disk.h"
#include "temp_program_dir.h"
#include "test_files.h"
#include "wait_until.h"
#include "engine/velarion.h"
#include "update/update_check.h"
#include "update/update_client.h"
#include "update/update_install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <qcoro/qcorotask.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Marker that precedes the version inside a program file; program() writes it as marker, version,
// then "@@", which is the layout the version reader is expected to find.
const QByteArray stampMarker = QByteArray("@@VELARION") + "-FILE-VERSION@@";

// An executable-looking file whose version our reader finds; a shell script so a restart can run it.
QByteArray program(const QByteArray &version, const QByteArray &body = "exit 0")
{
    return "#!/bin/sh\n" + body + "\n# " + stampMarker + version + "@@\n";
}

QString sha256(const QByteArray &bytes)
{
    // Lower-case hex SHA-256 of the bytes, the form both the manifest's sha256 attribute and
    // UpdateFile carry.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Builds a temporary folder with test certificates, the demo site on a plain and an https port,
// and a program file stamped 1.0.4.233. It then starts a Velarion whose update host is one of the
// two ports. The update timer is stopped, so checks run only when a test calls them.
class UpdateFixture {
public:
    // httpsHost: the update host is the https port (manifest tests); otherwise the plain one.
    // programDir: where the program lives; a folder of the fixture's own when empty.
    explicit UpdateFixture(bool httpsHost = true, const QString &ownProgramDir = QString()) : progDir(ownProgramDir)
    {
        // An empty ownProgramDir means the fixture's own prog/ folder. The trailing slash matters
        // because every path below is joined by plain concatenation, as in programDir() +
        // "velarion".
        if (progDir.isEmpty())
            progDir = dir.file(QStringLiteral("prog/"));
        // The certificates have to exist before startHttps reads server.pem and server.key; ca.pem
        // from the same folder is later handed to the app as caFile.
        demo::makeTestCertificates(dir.file(QStringLiteral("certs")).toStdString());
        site.start(0);
        const std::string certs = dir.file(QStringLiteral("certs/")).toStdString();
        site.startHttps(certs + "server.pem", certs + "server.key", 0);
        QDir().mkpath(progDir);
        writeFile(programDir() + QStringLiteral("velarion"), program("1.0.4.233"), true);
        Options options;
        options.programDir = programDir();
        options.site = QString::fromStdString(site.baseUrl());
        options.exePath = programDir() + QStringLiteral("velarion");
        // With httpsHost false the update host names the plain port, so an https request to it
        // fails. That is what the Fallback cases need in order to watch the http retry.
        options.updateHost = QStringLiteral("127.0.0.1:") + QString::number(httpsHost ? site.httpsPort() : site.port());
        options.caFile = dir.file(QStringLiteral("certs/ca.pem"));
        app = std::make_unique<Velarion>(view, options, systemClock(), time);
        // A refused start is recorded as a test failure, but the fixture carries on. The memo is
        // cleared so that each test's log begins with its own first message, which Manifest relies
        // on with log.first().
        if (!app->start())
            ADD_FAILURE() << "start-up refused";
        app->updateTimer.stop();
        view.memo.clear();
    }
    ~UpdateFixture()
    {
        // The app is released before the site is stopped.
        app.reset();
        site.stop();
    }

    QString programDir() const { return progDir; }
    std::string httpsUrl(const std::string &path) const
    {
        return "https://127.0.0.1:" + std::to_string(site.httpsPort()) + path;
    }
    // A file served at /files/<name>, with its manifest entry.
    std::string serve(const std::string &name, const QByteArray &content, const std::string &version,
                      bool withHash = true)
    {
        site.update([&](demo::Scenario &s) { s.files["/files/" + name] = content.toStdString(); });
        std::string entry = "<file";
        if (!version.empty())
            entry += " version=\"" + version + "\"";
        if (withHash)
            entry += " sha256=\"" + sha256(content).toStdString() + "\"";
        return entry + ">" + httpsUrl("/files/" + name) + "</file>";
    }
    void setManifest(const std::string &xml)
    {
        site.update([&](demo::Scenario &s) { s.manifestXml = xml; });
    }
    // The check as the update timer runs it, without the restart.
    filesArr check(const QString &scheme = QStringLiteral("https"))
    {
        // Runs checkForUpdates with the view's yes/no answer as the ask function and keeps only
        // its file list; passing "http" as scheme lets a test ask for the manifest over plain
        // http.
        return QCoro::waitFor(
                   checkForUpdates(app->updateClient(), app->logFn(), app->programDir(), app->exePath(), ask(), scheme))
            .files;
    }
    // install keeps only restartWanted, while update returns the whole UpdateResult, including
    // notWritten for the disk-failure tests.
    bool install(const filesArr &files) { return update(files).restartWanted; }
    UpdateResult update(const filesArr &files)
    {
        return QCoro::waitFor(downloadUpdateFile(app->updateClient(), app->logFn(), app->programDir(), app->exePath(),
                                                 files, ask()));
    }
    AskFn ask()
    {
        // The function captures this, so it must not outlive the fixture.
        return [this](const QString &question) { return view.askYesNo(question); };
    }
    QStringList names(const filesArr &files) const
    {
        QStringList out;
        for (const UpdateFile &f : files)
            out << fileNameFromUrl(f.fileName) + u'@' + f.fileVersion;
        return out;
    }
    QStringList logMessages() const { return view.logMessages(); }

    TempProgramDir dir;
    QString progDir;
    demo::DemoSite site;
    FakeView view;
    VirtualTime time;
    std::unique_ptr<Velarion> app;
};

// Cases for one manifest check. quiet marks those where the check stops after its first log line,
// with no "not found" line and no question.
struct ManifestCase {
    const char *name;
    std::string programs;          // inside <doc>; FILE(n, version) placeholders filled below
    std::vector<std::pair<std::string, std::string>> local;  // file name -> version
    QStringList offered;           // name@version; empty with quiet: the check ended silently
    bool quiet = false;
};

std::string expand(UpdateFixture &f, std::string text)
{
    // "{name:version}" becomes a served file entry; "{name:}" one without a version.
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{')) {
        const size_t close = text.find('}', open);
        const std::string entry = text.substr(open + 1, close - open - 1);
        const size_t colon = entry.find(':');
        const std::string name = entry.substr(0, colon);
        const std::string version = entry.substr(colon + 1);
        text.replace(open, close - open + 1, f.serve(name, program(QByteArray::fromStdString(version)), version));
    }
    return text;
}

class Manifest : public ::testing::TestWithParam<ManifestCase> {};

// Writes the local files, serves the expanded manifest, runs one check and compares the offered
// list in order. The log then tells which end was reached. Quiet means one line and no question.
// Nothing found means the "not found" line. Otherwise one question is asked and the update is
// cancelled, leaving no updates folder.
TEST_P(Manifest, OffersExactlyTheDifferingFiles)
{
    const ManifestCase &c = GetParam();
    UpdateFixture f;
    for (const auto &[name, version] : c.local)
        writeFile(f.programDir() + QString::fromStdString(name), program(QByteArray::fromStdString(version)));
    f.setManifest("<?xml version=\"1.0\"?><doc>" + expand(f, c.programs) + "</doc>");
    const filesArr files = f.check();
    EXPECT_EQ(f.names(files), c.offered);
    const QStringList log = f.logMessages();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), QStringLiteral("проверка обновлений"));
    if (c.quiet) {
        EXPECT_EQ(log.size(), 1) << log.join(u'|').toStdString();
        EXPECT_TRUE(f.view.questions.isEmpty());
    } else if (c.offered.isEmpty()) {
        EXPECT_EQ(log.last(), QStringLiteral("обновления не найдены"));
        EXPECT_TRUE(f.view.questions.isEmpty());
    } else {
        ASSERT_EQ(f.view.questions.size(), 1);
        EXPECT_TRUE(f.view.questions[0].startsWith(QStringLiteral("Вышла новая версия программы:\r\n\r\nфайл: ")));
        EXPECT_TRUE(f.view.questions[0].endsWith(QStringLiteral("\r\n\r\nОбновить?")));
        EXPECT_EQ(log.last(), QStringLiteral("обновление отменено"));
        EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("updates")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Manifest,
    ::testing::Values(
        ManifestCase{"noProgramOfThisName", "<program name=\"Other\">{a:1.0.0.1}</program>", {}, {}},
        ManifestCase{"nameDiffersInCase", "<program name=\"velarion\">{a:1.0.0.1}</program>", {}, {}},
        ManifestCase{"noFiles", "<program name=\"Velarion\"></program>", {}, {}},
        ManifestCase{"noVersionAlwaysOffered", "<program name=\"Velarion\">{a:}</program>", {{"a", "1.0.0.0"}}, {"a@"}},
        ManifestCase{"missingLocalFile", "<program name=\"Velarion\">{b:0.0.0.1}</program>", {}, {"b@0.0.0.1"}},
        ManifestCase{"equalVersion", "<program name=\"Velarion\">{velarion:1.0.4.233}</program>", {}, {}},
        ManifestCase{"lowerOnServer", "<program name=\"Velarion\">{velarion:1.0.4.232}</program>", {}, {"velarion@1.0.4.232"}},
        ManifestCase{"higherOnServer", "<program name=\"Velarion\">{velarion:1.0.5.0}</program>", {}, {"velarion@1.0.5.0"}},
        ManifestCase{"partCountDiffersEndsSilently",
                     "<program name=\"Velarion\">{b:1.0.0.0}{velarion:1.0.4}</program>", {}, {}, true},
        ManifestCase{"bigPart", "<program name=\"Velarion\">{velarion:1.10000.0.0}</program>", {}, {"velarion@1.10000.0.0"}},
        ManifestCase{"twoProgramsAlike", "<program name=\"Velarion\">{b:1.0.0.0}</program><program name=\"Velarion\">{c:1.0.0.0}</program>",
                     {}, {"b@1.0.0.0", "c@1.0.0.0"}},
        ManifestCase{"programWithoutName", "<program>{b:1.0.0.0}</program>", {}, {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

// An entry served without sha256 is not offered, and a log line names the skipped file.
TEST(UpdateE2E, EntryWithoutChecksumIsNotOffered)
{
    UpdateFixture f;
    f.setManifest("<doc><program name=\"Velarion\">" + f.serve("b", "x", "1.0.0.0", false) + "</program></doc>");
    EXPECT_TRUE(f.check().isEmpty());
    EXPECT_TRUE(f.logMessages().contains(QStringLiteral("файл b пропущен: нет контрольной суммы sha256")));
}

// The second entry's URL ends in "/files/..", an unacceptable file name. Even with the answer yes,
// the valid b is not offered either: no question is asked and b is not written.
TEST(UpdateE2E, TraversalNameRefusesTheWholeUpdate)
{
    UpdateFixture f;
    const std::string bad = "<file sha256=\"" + sha256("x").toStdString() + "\">" + f.httpsUrl("/files/..") + "</file>";
    f.setManifest("<doc><program name=\"Velarion\">" + f.serve("b", "x", "") + bad + "</program></doc>");
    f.view.answer = true;
    EXPECT_TRUE(f.check().isEmpty());
    EXPECT_TRUE(f.view.questions.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("b")));
}

// Asked with scheme http, the check returns nothing and the site never sees a request for
// /programs.xml.
TEST(UpdateE2E, ManifestOverPlainHttpIsRefused)
{
    UpdateFixture f;
    f.setManifest("<doc><program name=\"Velarion\">" + f.serve("b", "x", "") + "</program></doc>");
    EXPECT_TRUE(f.check(QStringLiteral("http")).isEmpty());
    for (const auto &r : f.site.requests())
        EXPECT_NE(r.path, "/programs.xml");
}

// Runs the whole path from updateTimerTick with yes answers, and the new velarion script touches
// "restarted" beside itself when run. Files being replaced are copied to backup/ first, while
// fresh.dat, new to the folder, gets none. updates/ is removed, a second question offers the
// restart, quitNow fires, and the new copy runs and is executable.
TEST(UpdateE2E, YesInstallsWithBackupsAndRestartsTheNewCopy)
{
    UpdateFixture f;
    writeFile(f.programDir() + QStringLiteral("helper.dat"), "old helper");
    // $(dirname "$0") puts the marker file in the program folder whatever the working directory of
    // the restarted process.
    const QByteArray newProgram = program("1.0.5.0", "touch \"$(dirname \"$0\")/restarted\"");
    f.setManifest("<doc><program name=\"Velarion\">" + f.serve("velarion", newProgram, "1.0.5.0")
                  + f.serve("helper.dat", "new helper", "") + f.serve("fresh.dat", "fresh", "") + "</program></doc>");
    f.view.answer = true;
    bool quit = false;
    QObject::connect(f.app.get(), &Velarion::quitNow, [&quit] { quit = true; });
    f.app->updateTimerTick();
    // Waits for the update task and then for the close task before any file is checked.
    QCoro::waitFor(f.app->tasks().waitFor(TaskName::update));
    QCoro::waitFor(f.app->tasks().waitFor(TaskName::close));
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("velarion")), newProgram);
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("backup/velarion")), program("1.0.4.233"));
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("backup/helper.dat")), QByteArray("old helper"));
    EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("backup/fresh.dat")));
    EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("updates")));
    const QStringList log = f.logMessages();
    EXPECT_TRUE(log.contains(QStringLiteral("загрузка файла velarion (https) OK")));
    EXPECT_TRUE(log.contains(QStringLiteral("backup file helper.dat")));
    EXPECT_FALSE(log.contains(QStringLiteral("backup file fresh.dat")));
    ASSERT_EQ(f.view.questions.size(), 2);
    EXPECT_EQ(f.view.questions[1], QStringLiteral("Программа успешно обновлена. Чтобы изменения вступили в силу, нужен "
                                                  "перезапуск. Перезапустить?"));
    EXPECT_TRUE(quit);
    EXPECT_TRUE(waitUntil([&f] { return QFileInfo::exists(f.programDir() + QStringLiteral("restarted")); }));
    EXPECT_TRUE(QFileInfo(f.programDir() + QStringLiteral("velarion")).isExecutable());
}

// Each install's backup holds only the files it replaced. After the second install the backup of
// a.dat from the first is gone, while backup/b.dat holds b1.
TEST(UpdateE2E, SecondUpdateBackupHoldsOnlyItsOwnFiles)
{
    UpdateFixture f;
    writeFile(f.programDir() + QStringLiteral("a.dat"), "a1");
    writeFile(f.programDir() + QStringLiteral("b.dat"), "b1");
    f.setManifest("<doc><program name=\"Velarion\">" + f.serve("a.dat", "a2", "") + "</program></doc>");
    f.install(f.check());
    f.setManifest("<doc><program name=\"Velarion\">" + f.serve("b.dat", "b2", "") + "</program></doc>");
    f.install(f.check());
    EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("backup/a.dat")));
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("backup/b.dat")), QByteArray("b1"));
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("a.dat")), QByteArray("a2"));
}

filesArr entries(UpdateFixture &f, const std::vector<std::pair<std::string, QByteArray>> &files, const std::string &prefix)
{
    filesArr list;
    for (const auto &[name, content] : files) {
        // Structured bindings cannot be captured by a C++17 lambda, so name and content are
        // rebound through init-captures.
        f.site.update([&, &name = name, &content = content](demo::Scenario &s) { s.files["/files/" + name] = content.toStdString(); });
        list << UpdateFile{QString::fromStdString(prefix + "/files/" + name), QString(), sha256(content)};
    }
    return list;
}

// The middle URL gets "-missing" so its download fails. a.dat keeps a1, there is no updates
// folder, c.dat is never requested and no question is asked, so the failure of one file stops the
// rest and installs none.
TEST(UpdateE2E, FailureOfTheSecondOfThreeChangesNothing)
{
    UpdateFixture f;
    writeFile(f.programDir() + QStringLiteral("a.dat"), "a1");
    filesArr list = entries(f, {{"a.dat", "a2"}, {"b.dat", "b2"}, {"c.dat", "c2"}}, f.httpsUrl(""));
    list[1].fileName += QStringLiteral("-missing");
    f.view.answer = true;
    f.install(list);
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("a.dat")), QByteArray("a1"));
    EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("updates")));
    for (const auto &r : f.site.requests())
        EXPECT_NE(r.path, "/files/c.dat");
    EXPECT_TRUE(f.view.questions.isEmpty());
}

// The list's hash is taken from "a2", but the site then serves "tampered" under the same path, so
// the downloaded bytes no longer match and a.dat is never written.
TEST(UpdateE2E, TamperedFileInstallsNothing)
{
    UpdateFixture f;
    filesArr list = entries(f, {{"a.dat", "a2"}}, f.httpsUrl(""));
    f.site.update([](demo::Scenario &s) { s.files["/files/a.dat"] = "tampered"; });
    f.install(list);
    EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("a.dat")));
    EXPECT_TRUE(f.logMessages().contains(QStringLiteral("загрузка файла a.dat (https) ERROR")));
    // After the https attempt fails, an http attempt is also made and fails too, and its line is
    // the last in the log.
    EXPECT_EQ(f.logMessages().last(), QStringLiteral("загрузка файла a.dat (http) ERROR"));
}

struct FallbackCase {
    const char *name;
    bool onUpdateHost;    // the URL names the update server
    bool upperCase;       // scheme and host written in capitals
    bool http;            // an http URL to begin with
    bool firstFails;      // the URL's path is not served (an https one always fails: the port is plain)
    QStringList lines;    // after "загрузка файла a.dat"
    bool installed;
};

class Fallback : public ::testing::TestWithParam<FallbackCase> {};

// The fixture's update host is the plain port and every URL uses that port, so https always fails
// there. http is retried only when the URL begins with the update server's https prefix, whatever
// its case. localhost, though the same machine, gets no retry, and an http URL gets exactly one
// attempt.
TEST_P(Fallback, HttpOnlyForTheUpdateServersHttpsPrefix)
{
    const FallbackCase &c = GetParam();
    UpdateFixture f(false);  // the update host is the plain port: https to it fails, http works
    const std::string host = c.onUpdateHost ? "127.0.0.1" : "localhost";
    std::string prefix = std::string(c.http ? "http" : "https") + "://" + host + ":" + std::to_string(f.site.port());
    if (c.upperCase)
        prefix = QString::fromStdString(prefix).toUpper().toStdString();
    if (c.firstFails)
        prefix += "/missing";
    f.install(entries(f, {{"a.dat", "a2"}}, prefix));
    QStringList expected{QStringLiteral("загрузка файла a.dat")};
    expected << c.lines;
    EXPECT_EQ(f.logMessages(), expected);
    EXPECT_EQ(QFileInfo::exists(f.programDir() + QStringLiteral("a.dat")), c.installed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fallback,
    ::testing::Values(FallbackCase{"updateServer", true, false, false, false,
                                   {"загрузка файла a.dat (https) ERROR", "загрузка файла a.dat (http) OK"}, true},
                      FallbackCase{"updateServerInCapitals", true, true, false, false,
                                   {"загрузка файла a.dat (https) ERROR", "загрузка файла a.dat (http) OK"}, true},
                      FallbackCase{"otherHost", false, false, false, false, {"загрузка файла a.dat (https) ERROR"}, false},
                      // A plain http download is logged as what it is.
                      FallbackCase{"httpUrlOnUpdateServer", true, false, true, true, {"загрузка файла a.dat (http) ERROR"}, false},
                      FallbackCase{"httpUrlThatArrives", true, false, true, false, {"загрузка файла a.dat (http) OK"}, true},
                      FallbackCase{"httpUrlInCapitals", true, true, true, false, {"загрузка файла a.dat (http) OK"}, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A program folder's own file or folder named by an update: nothing is offered, nothing moves.
TEST(UpdateE2E, TheProgramsOwnNamesAreRefused)
{
    // Each reserved name gets a fresh fixture, with tpl made a folder first. Serving a file of
    // that name next to a valid b refuses the whole list: nothing is offered and no question is
    // asked. logs is still a folder, no backup folder appears, and the log line quotes the refused
    // URL in full.
    for (const char *own : {"logs", "history.db", "velarion.ini", "tpl"}) {
        UpdateFixture f;
        QDir().mkpath(f.programDir() + QStringLiteral("tpl"));
        f.setManifest("<doc><program name=\"Velarion\">" + f.serve("b", "x", "") + f.serve(own, "y", "")
                      + "</program></doc>");
        f.view.answer = true;
        EXPECT_TRUE(f.check().isEmpty()) << own;
        EXPECT_TRUE(f.view.questions.isEmpty()) << own;
        EXPECT_TRUE(QFileInfo(f.programDir() + QStringLiteral("logs")).isDir()) << own;
        EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("backup"))) << own;
        EXPECT_TRUE(f.logMessages().contains(QStringLiteral("обновление отклонено: недопустимое имя файла в адресе ")
                                             + QString::fromStdString(f.httpsUrl(std::string("/files/") + own))))
            << own;
    }
}

// The same entry listed twice is refused before any download: the only log line names the repeated
// file, a.dat keeps a1, and /files/a.dat is never requested.
TEST(UpdateE2E, AListNamingAFileTwiceIsRefusedAsSuch)
{
    UpdateFixture f;
    writeFile(f.programDir() + QStringLiteral("a.dat"), "a1");
    filesArr list = entries(f, {{"a.dat", "a2"}}, f.httpsUrl(""));
    list << list.first();
    f.view.answer = true;
    EXPECT_FALSE(f.install(list));
    EXPECT_EQ(f.logMessages(), QStringList{QStringLiteral("обновление отклонено: файл a.dat указан в списке дважды")});
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("a.dat")), QByteArray("a1"));
    for (const auto &r : f.site.requests())
        EXPECT_NE(r.path, "/files/a.dat");
}

// A plain file named backup stops the update with a single log line that names it, and the file
// itself keeps its content.
TEST(UpdateE2E, ABackupThatIsAFileIsNamedAsTheReason)
{
    UpdateFixture f;
    writeFile(f.programDir() + QStringLiteral("backup"), "not a folder");
    f.view.answer = true;
    EXPECT_FALSE(f.install(entries(f, {{"a.dat", "a2"}}, f.httpsUrl(""))));
    EXPECT_EQ(f.logMessages(), QStringList{QStringLiteral("обновление отклонено: в папке программы backup - файл, а "
                                                          "не папка; уберите его")});
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("backup")), QByteArray("not a folder"));
}

// A journal the start could not settle is kept for the next start, not thrown away by a new update.
TEST(UpdateE2E, AnUnsettledInstallJournalHoldsBackTheNextUpdate)
{
    // An existing updates/install.journal makes install refuse before any download, with one log
    // line, and the journal is left in place.
    UpdateFixture f;
    QDir().mkpath(f.programDir() + QStringLiteral("updates"));
    writeFile(f.programDir() + QStringLiteral("updates/install.journal"), "velarion install journal 1\n");
    EXPECT_FALSE(f.install(entries(f, {{"a.dat", "a2"}}, f.httpsUrl(""))));
    EXPECT_EQ(f.logMessages(), QStringList{QStringLiteral("обновление отклонено: прерванное обновление ещё не "
                                                          "завершено или не отменено")});
    EXPECT_TRUE(QFileInfo::exists(f.programDir() + QStringLiteral("updates/install.journal")));
}

// updates/ and backup/ as links to a folder elsewhere: the links go, the folder elsewhere stays.
TEST(UpdateE2E, LinksInPlaceOfTheUpdateFoldersAreNotFollowed)
{
    // For updates and then for backup, the folder name is made a symbolic link to elsewhere/.
    // Install still succeeds and elsewhere's a.dat and keep keep their contents. a.dat gets a2,
    // and backup ends up a real folder holding a1.
    for (const QString &own : {QStringLiteral("updates"), QStringLiteral("backup")}) {
        UpdateFixture f;
        const QString elsewhere = f.dir.file(QStringLiteral("elsewhere/"));
        QDir().mkpath(elsewhere);
        writeFile(elsewhere + QStringLiteral("a.dat"), "someone else's");
        writeFile(elsewhere + QStringLiteral("keep"), "keep");
        ASSERT_TRUE(QFile::link(elsewhere, f.programDir() + own));
        writeFile(f.programDir() + QStringLiteral("a.dat"), "a1");
        f.view.answer = true;
        EXPECT_TRUE(f.install(entries(f, {{"a.dat", "a2"}}, f.httpsUrl("")))) << own.toStdString();
        EXPECT_EQ(readFile(elsewhere + QStringLiteral("a.dat")), QByteArray("someone else's"));
        EXPECT_EQ(readFile(elsewhere + QStringLiteral("keep")), QByteArray("keep"));
        EXPECT_EQ(readFile(f.programDir() + QStringLiteral("a.dat")), QByteArray("a2"));
        EXPECT_EQ(readFile(f.programDir() + QStringLiteral("backup/a.dat")), QByteArray("a1"));
        EXPECT_FALSE(QFileInfo(f.programDir() + QStringLiteral("backup")).isSymLink());
    }
}

// Shared checks after a failed download: a.dat still holds a1, and neither backup nor updates
// exists. The questions number as given (0 when install is called directly, 1 when the timer
// asked). There is an https ERROR line and no https OK.
void expectFailedDownloadChangesNothing(UpdateFixture &f, int questions = 0)
{
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("a.dat")), QByteArray("a1"));
    EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("backup")));
    EXPECT_FALSE(QFileInfo::exists(f.programDir() + QStringLiteral("updates")));
    EXPECT_EQ(f.view.questions.size(), questions);
    const QStringList log = f.logMessages();
    EXPECT_TRUE(log.contains(QStringLiteral("загрузка файла a.dat (https) ERROR"))) << log.join(u'|').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("загрузка файла a.dat (https) OK")));
}

// A download the disk did not take: the log says so after the attempt's line, no further attempt
// follows (the disk is the same), and the reason comes back to be shown.
void expectNotWritten(UpdateFixture &f, const UpdateResult &result, Failure kind, const QString &cause)
{
    // A disk refusal gives no restart and carries a notWritten error of the expected Failure kind.
    EXPECT_FALSE(result.restartWanted);
    ASSERT_TRUE(result.notWritten.has_value());
    EXPECT_EQ(result.notWritten->kind(), kind);
    // The history, on the same disk, may have its own say.
    const QStringList log = f.logMessages().filter(QRegularExpression(QStringLiteral("^(загрузка|обновление) ")));
    // The abort line must begin with the file, then the given cause, then " (".
    const QString lead = QStringLiteral("обновление прервано: файл a.dat не записан на диск: ") + cause + QStringLiteral(" (");
    // Exactly three update lines are expected: the attempt's header, the https ERROR and the abort
    // line. So after a write failure no http attempt follows.
    ASSERT_EQ(log.size(), 3) << log.join(u'|').toStdString();
    EXPECT_EQ(log[1], QStringLiteral("загрузка файла a.dat (https) ERROR"));
    EXPECT_TRUE(log[2].startsWith(lead)) << log[2].toStdString();
}

#ifdef Q_OS_UNIX
// A small file that the disk cannot take in full is a failed download, not an empty install.
TEST(UpdateE2E, AWriteTheDiskRefusesIsAFailedDownload)
{
    // A 12 KiB file is written under an 8 KiB size limit that exists only inside the block around
    // f.update, so the write fails and the result reports notWritable.
    UpdateFixture f;
    writeFile(f.programDir() + QStringLiteral("a.dat"), "a1");
    const QByteArray content(12 * 1024, 'n');
    const filesArr list = entries(f, {{"a.dat", content}}, f.httpsUrl(""));
    f.view.answer = true;
    UpdateResult result;
    {
        FileSizeLimit limit(8 * 1024);
        ASSERT_TRUE(limit.isApplied());
        result = f.update(list);
    }
    expectFailedDownloadChangesNothing(f);
    expectNotWritten(f, result, Failure::notWritable, QStringLiteral("файл недоступен для записи"));
}

// The operator learns why the update did not come, in the window's error box (the console prints
// it as an error event), not only from the log.
TEST(UpdateE2E, TheOperatorIsToldOfAFileTheDiskRefused)
{
    // The same refusal, reached through updateTimerTick. The one question is answered yes and the
    // download fails. The view's errors then hold exactly one update-download message pointing the
    // operator at write permission and free space.
    UpdateFixture f;
    writeFile(f.programDir() + QStringLiteral("a.dat"), "a1");
    f.setManifest("<doc><program name=\"Velarion\">" + f.serve("a.dat", QByteArray(12 * 1024, 'n'), "")
                  + "</program></doc>");
    f.view.answer = true;
    {
        FileSizeLimit limit(8 * 1024);
        ASSERT_TRUE(limit.isApplied());
        f.app->updateTimerTick();
        QCoro::waitFor(f.app->tasks().waitFor(TaskName::update));
    }
    expectFailedDownloadChangesNothing(f, 1);
    EXPECT_EQ(f.view.errors, QStringList{QStringLiteral("update-download: Не удалось загрузить обновление программы. "
                                                        "Файл в папке программы недоступен для записи. Проверьте права "
                                                        "на запись в папку программы и свободное место на диске.")});
}
#endif

#ifdef Q_OS_LINUX
// A 2 MiB tmpfs holds the program folder, and the test is skipped when it cannot be mounted. After
// fill() leaves no room, the 6 KiB download fails with diskFull and nothing in the folder changes.
TEST(UpdateE2E, AFullFileSystemIsAFailedDownload)
{
    SmallTmpfs disk("2m");  // room for the program's own files until it is filled
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a small file system: " << disk.whyNotMounted().toStdString();
    UpdateFixture f(true, disk.path());
    writeFile(f.programDir() + QStringLiteral("a.dat"), "a1");
    const filesArr list = entries(f, {{"a.dat", QByteArray(6 * 1024, 'n')}}, f.httpsUrl(""));
    f.view.answer = true;
    disk.fill();
    const UpdateResult result = f.update(list);
    expectFailedDownloadChangesNothing(f);
    expectNotWritten(f, result, Failure::diskFull, QStringLiteral("на диске нет места"));
}
#endif

#ifdef Q_OS_LINUX
// velarion-console on a program folder whose disk cannot hold the update: the operator gets an
// error event, the log the reason.
TEST(UpdateE2E, TheConsoleReportsAFullDiskAsAnError)
{
    // Runs velarion-console as its own process on a 1 MiB tmpfs, with the fixture serving only as
    // update server. The 2 MiB file cannot fit, so the console prints exactly one error event and
    // one line with the disk-full reason. Neither a.dat nor updates appears, and the console is
    // then told to quit.
    SmallTmpfs disk("1m");
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a small file system: " << disk.whyNotMounted().toStdString();
    UpdateFixture f;  // the update server; its own program folder stays unused
    const QByteArray big(2 * 1024 * 1024, 'n');
    f.setManifest("<doc><program name=\"Velarion\">" + f.serve("a.dat", big, "") + "</program></doc>");
    ConsoleProcess console({QStringLiteral("--program-dir"), disk.path(), QStringLiteral("--site"),
                            QString::fromStdString(f.site.baseUrl()), QStringLiteral("--update-host"),
                            QStringLiteral("127.0.0.1:") + QString::number(f.site.httpsPort()),
                            QStringLiteral("--ca-file"), f.dir.file(QStringLiteral("certs/ca.pem")),
                            QStringLiteral("--update-answer"), QStringLiteral("yes")});
    ASSERT_TRUE(console.waitFor(QStringLiteral("error update-download: "))) << console.all().toStdString();
    EXPECT_EQ(console.withPrefix(QStringLiteral("error ")),
              QStringList{QStringLiteral("error update-download: Не удалось загрузить обновление программы. На диске с "
                                         "папкой программы закончилось свободное место. Освободите место на диске.")});
    const QString reason = QStringLiteral("обновление прервано: файл a.dat не записан на диск: на диске нет места (");
    EXPECT_EQ(console.containing(reason).size(), 1) << console.all().toStdString();
    EXPECT_FALSE(QFileInfo::exists(disk.path() + QStringLiteral("a.dat")));
    EXPECT_FALSE(QFileInfo::exists(disk.path() + QStringLiteral("updates")));
    console.send("quit\n");
    console.finish();
}
#endif

// A download is bounded by a stall, not by its whole time: one that keeps flowing gets there.
TEST(UpdateE2E, ASlowDownloadThatKeepsFlowingArrives)
{
    // The file trickles out with 5 ms pauses. It arrives as long as no single pause reaches the
    // stall limit, whatever the total time of the download.
    UpdateFixture f;
    f.app->updateClient().setStallLimit(1000);
    const QByteArray content(300, 's');
    const filesArr list = entries(f, {{"a.dat", content}}, f.httpsUrl(""));
    f.site.update([](demo::Scenario &s) { s.pathTrickleMs["/files/a.dat"] = 5; });
    f.view.answer = true;
    EXPECT_TRUE(f.install(list));
    EXPECT_EQ(readFile(f.programDir() + QStringLiteral("a.dat")), content);
}

// The gate holds /files/a.dat so no byte arrives, and the 200 stall limit makes install fail. Only
// then is the gate opened so the held request can end.
TEST(UpdateE2E, AStalledDownloadFails)
{
    UpdateFixture f;
    writeFile(f.programDir() + QStringLiteral("a.dat"), "a1");
    f.app->updateClient().setStallLimit(200);
    const filesArr list = entries(f, {{"a.dat", "a2"}}, f.httpsUrl(""));
    f.site.closeGate("/files/a.dat");  // opened only once the download has failed
    f.view.answer = true;
    EXPECT_FALSE(f.install(list));
    f.site.openGate("/files/a.dat");
    expectFailedDownloadChangesNothing(f);
}

TEST(UpdateE2E, AFileOverTheBoundFailsAndLeavesNothing)
{
    UpdateFixture f;
    writeFile(f.programDir() + QStringLiteral("a.dat"), "a1");
    // A 200 KiB file against a 1000-byte bound: install fails and the folder is left as it was.
    f.app->updateClient().setMaxDownloadBytes(1000);
    const filesArr list = entries(f, {{"a.dat", QByteArray(200 * 1024, 'b')}}, f.httpsUrl(""));
    f.view.answer = true;
    EXPECT_FALSE(f.install(list));
    expectFailedDownloadChangesNothing(f);
}

} // namespace
