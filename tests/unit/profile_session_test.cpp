/*
 * Checks where per-profile settings are stored and that a ProfileSession can be built from a plain
 * ProfileContext. The tests write each profile key through ProfileSettings, once for the first
 * profile (empty id) and once for a further profile. They then read the raw INI text back with
 * Settings::readOr to see which section received each key: the key's listed section for the first
 * profile, and "GIRL." plus the id for a further one. A round-trip test parses a fixture, writes
 * every value back and demands identical bytes and an empty log. Bound checks on wholeNumberOf and
 * parseIdList follow, then a session test built on a fake view, a fixed clock and VirtualTime.
 */
#include "core/codepage.h"
#include "core/time_source.h"
#include "engine/profile_session.h"
#include "storage/activity_log.h"
#include "storage/cipher.h"
#include "storage/settings.h"
#include "fake_view.h"
#include "temp_program_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

// Id of the further profile used throughout; its keys are expected in the section "GIRL." followed
// by this id, here "GIRL.C100201".
const QString further = QStringLiteral("C100201");

// Where each key of a profile has always been kept: the first profile's section, and a further
// profile's.
struct Place {
    // The profile setting being placed.
    Setting key;
    // Section that holds the key for the first profile; a further profile always uses its own
    // "GIRL.<id>" section instead.
    const char *firstSection;
    // The key's name inside the INI section; it also builds the written value and labels failures.
    const char *name;
};

// One row per profile-scoped Setting. The count check at the end of the test compares this table
// with the profile-scoped entries of settingKeys(), so a new profile key without a row here fails
// the test.
const Place places[] = {
    {Setting::girlId, "GIRL", "girlId"},
    {Setting::password, "GIRL", "password"},
    {Setting::sendWithPhoto, "OTHER", "sendWithPhoto"},
    {Setting::ageFrom, "OTHER", "ageFrom"},
    {Setting::ageTo, "OTHER", "ageTo"},
    {Setting::paceMin, "GIRL", "paceMin"},
    {Setting::paceMax, "GIRL", "paceMax"},
    {Setting::passPause, "GIRL", "passPause"},
    {Setting::dailyCap, "GIRL", "dailyCap"},
    {Setting::skipAnswered, "GIRL", "skipAnswered"},
    {Setting::blockedMen, "GIRL", "blockedMen"},
    {Setting::windowStart, "GIRL", "windowStart"},
    {Setting::windowStop, "GIRL", "windowStop"},
    {Setting::windowSchedule, "GIRL", "windowSchedule"},
    {Setting::rememberTicked, "GIRL", "rememberTicked"},
    {Setting::tickedTemplates, "GIRL", "tickedTemplates"},
    {Setting::windowShown, "GIRL", "windowShown"},
    {Setting::skipAgencyWritten, "GIRL", "skipAgencyWritten"},
};

TEST(ProfileSettings, EveryKeyOfAProfileLivesWhereItAlwaysHas)
{
    TempProgramDir dir;
    Settings settings(dir.file(QStringLiteral("velarion.ini")));
    // Seeding an empty GIRL section means the file exists before the first write instead of being
    // created by it.
    writeFile(settings.path(), "[GIRL]\r\n");
    // An empty id selects the first profile; the log callbacks discard messages because only
    // placement is checked here.
    ProfileSettings first(settings, QString(), [](const QString &, int) {});
    ProfileSettings other(settings, further, [](const QString &, int) {});
    for (const Place &p : places) {
        const QString name = QLatin1String(p.name);
        // Each key gets a distinct value per profile, so a write landing in the wrong section
        // shows as a mismatch; for paceMin, GIRL receives "v-paceMin" and GIRL.C100201 receives
        // "v-paceMin-2".
        const QString value = QStringLiteral("v-") + name;
        first.write(p.key, value);
        other.write(p.key, value + QStringLiteral("-2"));
        // readOr with an empty fallback returns the raw stored text, bypassing any parsing of the
        // value.
        EXPECT_EQ(settings.readOr(QLatin1String(p.firstSection), name, QString()), value) << p.name;
        EXPECT_EQ(settings.readOr(QStringLiteral("GIRL.") + further, name, QString()), value + QStringLiteral("-2")) << p.name;
        // Every row must also be declared profile-scoped, not only be stored like one.
        EXPECT_EQ(settingKey(p.key).scope, SettingScope::profile) << p.name;
    }
    // With every row already profile-scoped, equal counts mean the table covers the whole profile
    // scope, provided no row repeats a key.
    EXPECT_EQ(qsizetype(std::size(places)),
              std::count_if(settingKeys().begin(), settingKeys().end(),
                            [](const SettingKey &k) { return k.scope == SettingScope::profile; }));
}

// A file written by this program reads back the same, and writing what was read writes the same
// bytes again.
const QByteArray everyProfileKey =
    "[GIRL]\r\ngirlId=C100200\r\npassword=FGuJClW4l9SgEXJU883mhM==\r\npaceMin=3\r\npaceMax=9\r\npassPause=120\r\n"
    "dailyCap=150\r\nskipAnswered=1\r\nwindowStart=09:30\r\nwindowStop=02:15\r\nblockedMen=M1,M2\r\n"
    "rememberTicked=1\r\ntickedTemplates=T1,T3\r\n[OTHER]\r\nsendWithPhoto=1\r\nageFrom=2\r\nageTo=40\r\n"
    "[PROFILES]\r\nlist=C100201\r\n[GIRL.C100201]\r\npassword=\r\nsendWithPhoto=0\r\nageFrom=0\r\nageTo=81\r\n"
    "paceMin=0\r\npaceMax=0\r\npassPause=0\r\ndailyCap=\r\nskipAnswered=0\r\nwindowStart=\r\nwindowStop=\r\n"
    "[HISTORY]\r\nkeepDays=30\r\n";

TEST(ProfileSettings, AFileOfTodayReadsBackAndWritesTheSameBytes)
{
    TempProgramDir dir;
    Settings settings(dir.file(QStringLiteral("velarion.ini")));
    writeFile(settings.path(), everyProfileKey);
    QStringList logged;
    // Collects every warning; an invalid stored value would be logged here, and the test requires
    // none.
    const LogFn log = [&logged](const QString &message, int) { logged << message; };
    // An empty QString stands for the first profile, then the further profile is handled on the
    // same Settings object.
    for (const QString &id : {QString(), further}) {
        ProfileSettings s(settings, id, log);
        const Pace pace = s.pace();
        const std::optional<int> cap = s.dailyCap();
        const DailyWindow window = s.dailyWindow();
        const QStringList blocked = s.blockedMen().ids;
        const bool remembers = s.remembersTicks();
        const QStringList ticked = s.tickedTemplates();
        if (id.isEmpty()) {
            EXPECT_EQ(pace.pauseMinSeconds, 3);
            EXPECT_EQ(pace.pauseMaxSeconds, 9);
            EXPECT_EQ(pace.passPauseSeconds, 120);
            EXPECT_TRUE(pace.skipAnswered);
            EXPECT_EQ(cap, 150);
            // windowStart 09:30 and windowStop 02:15 yield one range kept as stored, with its
            // start later than its stop.
            EXPECT_EQ(window.ranges, (QList<TimeRange>{{QTime(9, 30), QTime(2, 15)}}));
            EXPECT_EQ(blocked, (QStringList{QStringLiteral("M1"), QStringLiteral("M2")}));
            EXPECT_TRUE(remembers);
            EXPECT_EQ(ticked, (QStringList{QStringLiteral("T1"), QStringLiteral("T3")}));
        } else {
            // The further section holds zeros and empty values: "dailyCap=" reads as no cap, and
            // empty windowStart/windowStop read as a window that is off.
            EXPECT_EQ(pace.pauseMaxSeconds, 0);
            EXPECT_FALSE(cap.has_value());
            EXPECT_TRUE(window.isOff());
            EXPECT_TRUE(blocked.isEmpty());
            EXPECT_TRUE(remembers);  // absent: a further profile remembers its ticks
        }
        // Written back in the order the pace dialog writes them.
        s.writeNumber(Setting::paceMin, pace.pauseMinSeconds);
        s.writeNumber(Setting::paceMax, pace.pauseMaxSeconds);
        s.writeNumber(Setting::passPause, pace.passPauseSeconds);
        // An empty optional must write back as the empty "dailyCap=" line for the byte comparison
        // to hold.
        s.setDailyCap(cap);
        s.writeFlag(Setting::skipAnswered, pace.skipAnswered);
        s.setDailyWindow(window);
        // The further profile's section in the fixture has no blockedMen, rememberTicked or
        // tickedTemplates lines, and the final comparison expects it to stay that way.
        if (id.isEmpty()) {
            s.write(Setting::blockedMen, blocked.join(u','));
            s.writeFlag(Setting::rememberTicked, remembers);
            s.setTickedTemplates(ticked);
        }
    }
    // Byte-for-byte equality covers CRLF line ends, key order and the untouched PROFILES and
    // HISTORY sections.
    EXPECT_EQ(readFile(settings.path()), everyProfileKey);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
    // historyKeepDays is not a profile key; it must still read as 30 after all the profile writes.
    EXPECT_EQ(wholeNumberOf(Setting::historyKeepDays, settings.read(Setting::historyKeepDays)), 30);
}

// One bound case: the stored text and what wholeNumberOf must make of it, with nullopt meaning the
// text is rejected.
struct NumberCase {
    Setting key;
    const char *stored;
    std::optional<int> read;
};

TEST(ProfileSettings, WholeNumbersKeepToTheirBounds)
{
    // paceMin accepts 86400 but rejects 86401 and -1, and dailyCap tops out at 1000000.
    // skipAnswered rejects 2, and historyPort rejects 0 but takes 65535. Surrounding spaces are
    // trimmed (" 7 " gives 7), but a unit suffix such as "7s" is rejected.
    const NumberCase cases[] = {
        {Setting::paceMin, "86400", 86400},     {Setting::paceMin, "86401", std::nullopt},
        {Setting::paceMin, "-1", std::nullopt}, {Setting::dailyCap, "1000000", 1000000},
        {Setting::dailyCap, "1000001", std::nullopt}, {Setting::skipAnswered, "2", std::nullopt},
        {Setting::historyPort, "0", std::nullopt}, {Setting::historyPort, "65535", 65535},
        {Setting::passPause, " 7 ", 7},         {Setting::passPause, "7s", std::nullopt},
    };
    // The failure label names the key and the stored text, so the failing row can be told apart.
    for (const NumberCase &c : cases)
        EXPECT_EQ(wholeNumberOf(c.key, QLatin1String(c.stored)), c.read) << settingKey(c.key).key.toStdString() << " " << c.stored;
}

TEST(IdList, EntriesAreTrimmedTakenOnceAndTheRestRefused)
{
    // The validator accepts ids starting with 'C'. The seven comma pieces give six entries: the
    // empty piece between ",," is dropped, while the blank-only "  " piece stays as an empty
    // entry.
    const IdList list = parseIdList(u"C1, C2 ,,C1, x ,  ,C3", [](const QString &id) { return id.startsWith(u'C'); });
    EXPECT_EQ(list.entries, (QStringList{"C1", "C2", "C1", "x", "", "C3"}));
    // The accepted ids keep first-seen order, and the second C1 is not repeated.
    EXPECT_EQ(list.ids, (QStringList{"C1", "C2", "C3"}));
    // Refused are the trimmed entries the validator rejects, in order: "x" and the empty entry.
    EXPECT_EQ(list.refused, (QStringList{"x", ""}));
    // For the block list the blank piece is not among the refused entries, while "M 2", with its
    // inner space, is.
    EXPECT_EQ(ProfileSettings::parseBlockList(u"M1, ,M 2").refused, QStringList{"M 2"});
}

// A profile needs no application: the settings, log, cipher and time it is given.
TEST(ProfileSession, IsBuiltWithoutAnApplication)
{
    TempProgramDir dir;
    Settings settings(dir.file(QStringLiteral("velarion.ini")));
    // The further profile stores an invalid paceMin, so building the session must log a warning
    // and read the pace as 0.
    writeFile(settings.path(), "[GIRL.C100201]\r\npaceMin=x\r\n");
    // A fixed clock makes the activity log's file name predictable for the check at the end.
    const Clock clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(10, 0)); };
    ActivityLog log(dir.file(QStringLiteral("logs/")), clock);
    SecretCipher cipher(settings);
    VirtualTime time;
    // Records each call of the context's site-configuring callback.
    QStringList configured;
    const ProfileContext context{settings,
                                 log,
                                 cipher,
                                 time,
                                 clock,
                                 dir.path(),
                                 [] { return nullptr; },
                                 [&configured](SiteConnection &) { configured << QStringLiteral("site"); },
                                 [](const ProfileSession &) { return false; },
                                 nullptr,
                                 {},
                                 {}};
    FakeView view;
    // The view shows the same profile as the session, so the session's save takes its values from
    // it.
    view.setProfileId(further);
    {
        ProfileSession session(context, view, further);
        // The configuring callback ran exactly once, during construction.
        EXPECT_EQ(configured, QStringList(QStringLiteral("site")));
        EXPECT_EQ(session.settings().pace().pauseMinSeconds, 0);
        // The password entered in the view is what saveSettings stores, encrypted.
        view.setPassword(QStringLiteral("secret"));
        session.saveSettings();
    }
    EXPECT_TRUE(view.logMessages().contains(QStringLiteral("недопустимое значение GIRL.C100201/paceMin = \"x\", не учитывается")));
    // The invalid "paceMin=x" line is left as it was. The save appends the encrypted password,
    // then ageFrom, ageTo and sendWithPhoto, all inside the further profile's section.
    EXPECT_EQ(readFile(settings.path()), QByteArray("[GIRL.C100201]\r\npaceMin=x\r\npassword=FGuJClW4l9SgEXJU883mhM==\r\n"
                                                     "ageFrom=0\r\nageTo=81\r\nsendWithPhoto=0\r\n"));
    // The same warning reaches the day's activity log, read back from the ANSI code page and
    // prefixed with the profile id.
    EXPECT_TRUE(fromAnsi(readFile(log.fileFor(clock()))).contains(QStringLiteral("(C100201): недопустимое значение GIRL.C100201/paceMin")));
}

} // namespace
