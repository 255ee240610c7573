/*
 * Tests TemplateStore, which keeps each profile's templates in its own database file under a
 * program directory, with a tick per row and a rotation that picks the next ticked template while
 * respecting category quotas. StoreFixture builds a store in a temporary directory and collects
 * whatever it logs. Its choose() passes the run state to chooseNextTemplate and ends the run when
 * the store reports nothing left, and choices() feeds each pick back as the last template, as a
 * send step would. Further tests cover profile ID checks, missing or foreign tables, and how a
 * full database or disk is classed as a failure.
 */
#include "core/errors.h"
#include "core/profile_id.h"
#include "storage/template_store.h"
#include "full_disk.h"
#include "core/sql_connection.h"
#include "profile_ids.h"
#include "temp_program_dir.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Well formed (C and six digits), so it names the file C100200.db in the store's directory.
const QString profile = QStringLiteral("C100200");

// Members are built in declaration order, so dir and logged exist before store takes dir's path
// and a logger that appends to logged.
struct StoreFixture : ::testing::Test {
    TempProgramDir dir;
    QStringList logged;
    // The logger ignores its int argument; only the message text is checked.
    TemplateStore store{dir.path(), [this](const QString &m, int) { logged << m; }};
    // What the rotation reads of the run, and whether it ended the run.
    struct {
        std::optional<Template> lastTemplate;
        bool repeatLastTemplate = false;
        bool quotaAReached = false;
        bool quotaBReached = false;
        // Starts true and is only ever cleared, by choose() when the store says nothing is left,
        // so a test can check afterwards whether the run was stopped.
        bool mailingActive = true;
    } state;

    std::optional<Template> choose()
    {
        // The quota flags stand for categories A and B; the QuotaRules cases below show which
        // templates each flag rules out.
        const TemplateStore::Choice c = store.chooseNextTemplate(profile, state.lastTemplate, state.repeatLastTemplate,
                                                                 state.quotaAReached, state.quotaBReached);
        if (c.nothingLeft)
            state.mailingActive = false;
        return c.tpl;
    }

    // Rows 0.. with the given categories; ticks the given ids.
    void fill(const QStringList &types, const QList<int> &ticked)
    {
        // Creating the table again replaces earlier rows and ticks (see
        // RetrievalRecreatesTheTableUnticked), so each fill starts from a fresh table.
        ASSERT_TRUE(store.createTemplateTable(profile));
        // Row i gets id i, name ATi, category types[i] and title "title i".
        for (int i = 0; i < types.size(); ++i)
            store.insertTemplate(profile, QString::number(i), QStringLiteral("AT%1").arg(i), types[i],
                                 QStringLiteral("title %1").arg(i));
        for (int id : ticked)
            store.setTicked(profile, id, true);
    }

    // Successive choices, each accepted the way the send step accepts it.
    QList<int> choices(int n)
    {
        // Stops early when a choice comes back empty, so the list may be shorter than n.
        QList<int> ids;
        for (int i = 0; i < n; ++i) {
            const auto t = choose();
            if (!t)
                break;
            ids << t->tplId;
            // The next choice rotates from this one, which is what makes the sequences below
            // advance.
            state.lastTemplate = t;
        }
        return ids;
    }
};

TEST_F(StoreFixture, TickingCountsTickedRows)
{
    fill({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}, {});
    // setTicked returns how many rows are ticked after the change: 1, then 2, then back to 1.
    EXPECT_EQ(store.setTicked(profile, 0, true), 1);
    EXPECT_EQ(store.setTicked(profile, 2, true), 2);
    EXPECT_EQ(store.setTicked(profile, 0, false), 1);
    // An unknown id is no error; the count stays 1.
    EXPECT_EQ(store.setTicked(profile, 7, true), 1);  // no such row
}

TEST_F(StoreFixture, RotationWithoutQuotas)
{
    fill({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}, {0, 1, 2});
    // With no last template the first pick is 1, not 0; after 2 the rotation wraps to 0 and
    // repeats.
    EXPECT_EQ(choices(6), (QList<int>{1, 2, 0, 1, 2, 0}));
}

TEST_F(StoreFixture, OnlyTemplateZeroTicked)
{
    fill({QStringLiteral("A"), QStringLiteral("B")}, {0});
    // One ticked row is picked again each time.
    EXPECT_EQ(choices(3), (QList<int>{0, 0, 0}));
}

TEST_F(StoreFixture, NothingTickedGivesTheEmptyTemplate)
{
    fill({QStringLiteral("A")}, {});
    // Nothing ticked still yields a value, an empty Template, so the run is not stopped.
    const auto t = choose();
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, Template{});
}

TEST_F(StoreFixture, RepeatReturnsLastEvenWhenItsCategoryIsUsedUp)
{
    fill({QStringLiteral("A"), QStringLiteral("B")}, {0, 1});
    state.quotaAReached = state.quotaBReached = true;
    const Template last{0, QStringLiteral("AT0"), QStringLiteral("A"), {}};
    state.lastTemplate = last;
    state.repeatLastTemplate = true;
    // The repeat flag overrides both reached quotas and returns last unchanged.
    EXPECT_EQ(choose(), std::optional<Template>(last));
    EXPECT_TRUE(state.mailingActive);
}

struct QuotaCase {
    bool quotaA;
    bool quotaB;
    QStringList types;
    QList<int> ticked;
    QList<int> expected;  // empty: none, and the run is stopped
};

TEST_F(StoreFixture, QuotaRules)
{
    const QString A = QStringLiteral("A"), B = QStringLiteral("B");
    // The first four cases leave ticked templates of a category that is still open and expect the
    // exact order shown; the last three leave none, so no pick is made and the run stops.
    const QuotaCase cases[] = {
        {true, false, {A, A, A, B, A, B, A, B}, {3, 5, 7}, {3, 5, 3, 5}},
        {false, true, {A, B, A, B, A}, {1, 2, 4}, {2, 4, 2, 4}},
        {true, false, {A, B, A}, {0, 1, 2}, {1, 1, 1}},
        {false, true, {A, B}, {0, 1}, {0, 0}},
        {true, false, {A, A}, {0, 1}, {}},
        {false, true, {B, B}, {0, 1}, {}},
        {true, true, {A, B}, {0, 1}, {}},
    };
    for (const QuotaCase &c : cases) {
        // Resets the state between cases; fill below also recreates the table, so no rows carry
        // over.
        state = {};
        state.quotaAReached = c.quotaA;
        state.quotaBReached = c.quotaB;
        // Starts from an empty Template rather than no last template.
        state.lastTemplate = Template{};
        fill(c.types, c.ticked);
        // Even when no pick is expected, one choice is asked for so that stopping the run is
        // exercised.
        EXPECT_EQ(choices(c.expected.isEmpty() ? 1 : int(c.expected.size())), c.expected) << c.types.join(u',').toStdString();
        EXPECT_EQ(state.mailingActive, !c.expected.isEmpty());
    }
}

TEST_F(StoreFixture, RetrievalRecreatesTheTableUnticked)
{
    fill({QStringLiteral("A"), QStringLiteral("B")}, {0, 1});
    fill({QStringLiteral("A"), QStringLiteral("B")}, {});
    // After the table is made again, no row is ticked, so unticking row 1 leaves a count of 0.
    EXPECT_EQ(store.setTicked(profile, 1, false), 0);
}

TEST_F(StoreFixture, HostileValuesAreStoredAsData)
{
    ASSERT_TRUE(store.createTemplateTable(profile));
    // Quotes and SQL text in the name and title are stored as plain values.
    store.insertTemplate(profile, QStringLiteral("0"), QStringLiteral("AT\"0"), QStringLiteral("A"),
                         QStringLiteral("x\"); DROP TABLE templates; --"));
    store.insertTemplate(profile, QStringLiteral("not a number"), QStringLiteral("AT1"), QStringLiteral("A"), {});
    EXPECT_EQ(store.setTicked(profile, 0, true), 1);
    // The name comes back with its quote intact.
    EXPECT_EQ(choose()->tplName, QStringLiteral("AT\"0"));
}

TEST(ProfileIds, OnlyTheLetterCAndSixDigits)
{
    EXPECT_TRUE(isWellFormedProfileId(wellFormedProfileId));
    EXPECT_TRUE(isWellFormedProfileId(QStringLiteral("C000000")));
    // Each malformed ID is rejected, and its refusal text states the rule.
    for (const ProfileIdCase &c : notStoredProfileIds()) {
        EXPECT_FALSE(isWellFormedProfileId(c.id)) << c.what;
        EXPECT_TRUE(profileIdRefusal(c.id).contains(QStringLiteral("ID анкеты начинается с латинской буквы C и цифр")))
            << c.what;
    }
    // A hostile text is not quoted whole.
    EXPECT_LT(profileIdRefusal(u'C' + QString(100000, u'1')).size(), 200);
}

TEST_F(StoreFixture, OnlyAWellFormedIdNamesAFile)
{
    // dir.path() already ends in a separator, so the file name is appended directly.
    EXPECT_EQ(store.tableFile(profile), dir.path() + QStringLiteral("C100200.db"));
    for (const ProfileIdCase &c : notStoredProfileIds()) {
        SCOPED_TRACE(c.what);
        // For a malformed ID, each call throws or returns false, and deleteTable raises nothing.
        EXPECT_THROW(store.tableFile(c.id), VelarionError);
        EXPECT_FALSE(store.createTemplateTable(c.id));
        EXPECT_THROW(store.setTicked(c.id, 0, true), VelarionError);
        store.deleteTable(c.id);
    }
    // The empty directory shows that no malformed ID ever made a file.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(StoreFixture, MissingTableIsAnError)
{
    // Before createTemplateTable there is no table, so ticking and choosing both throw.
    EXPECT_THROW(store.setTicked(profile, 0, true), VelarionError);
    EXPECT_THROW(choose(), VelarionError);
    // Neither failing call leaves a file behind.
    EXPECT_FALSE(QFile::exists(store.tableFile(profile)));
}

TEST_F(StoreFixture, CreationFailureIsLogged)
{
    // The directory does not exist, so creating the table must fail.
    TemplateStore broken(dir.path() + QStringLiteral("missing/"), [this](const QString &m, int) { logged << m; });
    EXPECT_FALSE(broken.createTemplateTable(profile));
    // A failure is reported through the logger exactly once.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0], QStringLiteral("Ошибка создания таблицы \"") + dir.path() + QStringLiteral("missing/C100200.DB\""));
}

// A file that holds no template table (its making failed half way, or another program emptied
// it) is a missing table, which the operator is told in plain words.
TEST_F(StoreFixture, AFileWithoutTheTableIsAMissingTable)
{
    {
        // The inner scope closes this connection before the store opens the file.
        SqlConnection other(store.tableFile(profile));
        other.run(QStringLiteral("CREATE TABLE unrelated (x INTEGER)"));
    }
    for (const auto &step : std::initializer_list<std::function<void()>>{
             [this] { store.setTicked(profile, 0, true); }, [this] { choose(); }}) {
        try {
            step();
            ADD_FAILURE() << "no failure";
        } catch (const VelarionError &e) {
            // The kind is templateTableMissing, and the message still carries SQLite's own "no
            // such table".
            EXPECT_EQ(e.kind(), Failure::templateTableMissing) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("no such table"))) << e.message().toStdString();
        }
    }
}

// SQLite's "database or disk is full" is a full disk.
TEST(SqlConnection, AFullDatabaseIsAFullDisk)
{
    TempProgramDir dir;
    SqlConnection db(dir.file(QStringLiteral("full.db")));
    db.run(QStringLiteral("CREATE TABLE t (x TEXT)"));
    // Limits the file to two pages, so 1000-character rows soon fill it; the 100 inserts are more
    // than it can hold.
    db.run(QStringLiteral("PRAGMA max_page_count = 2"));
    try {
        for (int i = 0; i < 100; ++i)
            db.run(QStringLiteral("INSERT INTO t VALUES (?)"), {QString(1000, u'x')});
        ADD_FAILURE() << "the database never filled";
    } catch (const VelarionError &e) {
        // The full database is classed as diskFull, not as a generic failure.
        EXPECT_EQ(e.kind(), Failure::diskFull) << e.message().toStdString();
    }
}

#ifdef Q_OS_LINUX
// A real full disk (needs the right to mount): the table cannot be made, and ticking then tells
// of a missing table or a full disk, never an unexplained failure.
TEST(TemplateStoreOnAFullDisk, FailuresHaveAKindTheOperatorIsToldOf)
{
    SmallTmpfs disk;
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.whyNotMounted().toStdString();
    QStringList logged;
    TemplateStore store(disk.path(), [&logged](const QString &m, int) { logged << m; });
    // The disk is filled before the table is made, so creation fails and logs once.
    disk.fill();
    EXPECT_FALSE(store.createTemplateTable(profile));
    EXPECT_EQ(logged.size(), 1);
    // This call is outside the try, so it must not throw even though the table was never made.
    store.insertTemplate(profile, QStringLiteral("0"), QStringLiteral("AT0"), QStringLiteral("A"), {});
    try {
        store.setTicked(profile, 0, true);
        ADD_FAILURE() << "no failure";
    } catch (const VelarionError &e) {
        // Either kind is accepted, since which one the full disk causes depends on how far the
        // file was made.
        EXPECT_TRUE(e.kind() == Failure::templateTableMissing || e.kind() == Failure::diskFull)
            << int(e.kind()) << " " << e.message().toStdString();
    }
}
#endif

} // namespace

// The store keeps the rows it last read between choices: a change made through another
// connection, even a table made again, is still seen by the next choice, and a table deleted
// behind the store's back is missing, not served from memory.
TEST_F(StoreFixture, ChoicesSeeTheTableAsItIsNow)
{
    // Only row 0 is ticked, so both picks are 0.
    fill({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}, {0});
    EXPECT_EQ(choices(2), (QList<int>{0, 0}));

    // A second store on the same directory acts as another connection to the same file.
    TemplateStore other{dir.path(), [](const QString &, int) {}};
    other.setTicked(profile, 2, true);
    // The tick made through other is seen at once: the rotation moves from 0 to 2 and wraps back
    // to 0.
    EXPECT_EQ(choices(2), (QList<int>{2, 0}));
    other.setTicked(profile, 0, false);
    // With 0 unticked elsewhere, only 2 remains.
    EXPECT_EQ(choices(2), (QList<int>{2, 2}));

    // Another copy of the program fetches the templates again: a new file under the same name.
    ASSERT_TRUE(other.createTemplateTable(profile));
    // These rows go into a newly made file with the same name, replacing the table the store read
    // before.
    other.insertTemplate(profile, QStringLiteral("0"), QStringLiteral("AT0"), QStringLiteral("A"), {});
    other.insertTemplate(profile, QStringLiteral("1"), QStringLiteral("AT1"), QStringLiteral("B"), {});
    other.setTicked(profile, 1, true);
    // The store picks AT1 from the new file, not from rows it read earlier.
    EXPECT_EQ(choose()->tplName, QStringLiteral("AT1"));
    // A count of 2 shows that ticking also acts on the new file: row 1 from other plus row 0.
    EXPECT_EQ(store.setTicked(profile, 0, true), 2);

    if (QFile::remove(store.tableFile(profile))) {  // Windows refuses while a connection is open
        EXPECT_THROW(choose(), VelarionError);
    }
    // Recreates the table with a single ticked B row, so the store works normally again after the
    // file was deleted.
    fill({QStringLiteral("B")}, {0});
    EXPECT_EQ(choose()->tplType, QStringLiteral("B"));
}
