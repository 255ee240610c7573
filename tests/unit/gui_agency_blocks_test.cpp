// The pace dialog's agency block list with the agency's server: who blocked each man and when,
// men added and removed there at once, and, with the server away, the copy it honours said so.

#include "app/pace_dialog.h"
#include "app/show_in_front.h"
#include "engine_fixture.h"
#include "pg_server.h"
#include "screenshot.h"
#include "storage/settings.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Tests the pace dialog's agency block list against a database server started by PgServer. The
// first test blocks one man through the session, then opens the dialog and checks the line that
// names the machine and profile. It then adds men in the whole-agency scope, removes one and
// counts the server's table rows. Finally it stops the server and opens a new dialog that must
// show the kept copy. The second test checks that the agency controls are disabled when no server
// is set. agencyMen takes the first space-separated word of each list line, which is the man's id.
QStringList agencyMen(const PaceDialog &dialog)
{
    QStringList men;
    for (int i = 0; i < dialog.agencyList->count(); ++i)
        men << dialog.agencyList->item(i)->text().section(u' ', 0, 0);
    return men;
}

bool noticeSays(const PaceDialog &dialog, const QString &text)
{
    // The notice only has to begin with the text, since the copy notice goes on with a time.
    return waitUntil([&] { return dialog.agencyNotice->text().startsWith(text); });
}

TEST(GuiAgencyBlocks, ThePaceDialogShowsAndChangesTheAgencysListAndSaysWhenItShowsTheCopy)
{
    // Without a usable database server the test is skipped, not failed.
    if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    PgServer server;
    ASSERT_TRUE(server.ok() && server.start()) << server.failure().toStdString();
    EngineFixture f(EngineFixture::defaultScenario(), server.uri());
    // The machine name is set so that the listed line can name the machine.
    f.app->settings().write(Setting::machineName, QStringLiteral("Стол 1"));
    f.view.profileIdText = QStringLiteral("C100200");
    ProfileSession &session = f.app->first();
    VirtualTime &time = f.virtualTime;
    // One man is blocked for the agency before any dialog exists. The dialog must read him from
    // the server.
    QCoro::waitFor(session.blockManForAgency(QStringLiteral("M1001")));

    QWidget owner;
    {
        PaceDialog dialog(&owner, session, time);
        showInFront(dialog);
        ASSERT_TRUE(noticeSays(dialog, QStringLiteral("Прочитано с сервера агентства.")));
        ASSERT_EQ(dialog.agencyList->count(), 1);
        const QString line = dialog.agencyList->item(0)->text();
        // A line reads as the man's id, then the machine, then the profile, then more text.
        EXPECT_TRUE(line.startsWith(QStringLiteral("M1001 — машина «Стол 1», анкета C100200, "))) << line.toStdString();

        // Typed with the scope "всему агентству": on the server at once, the profile's list untouched.
        dialog.blockScope->setCurrentIndex(1);
        dialog.manIdEdit->setText(QStringLiteral("M1002 M1003, Иван"));
        // The signal is emitted directly to submit the text, as pressing Enter would.
        dialog.manIdEdit->returnPressed();
        ASSERT_TRUE(noticeSays(dialog, QStringLiteral("Записано на сервер агентства.")));
        EXPECT_EQ(agencyMen(dialog), (QStringList{QStringLiteral("M1001"), QStringLiteral("M1002"), QStringLiteral("M1003")}));
        // The whole-agency scope leaves the profile's own list untouched.
        EXPECT_EQ(dialog.blockedList->count(), 0);
        EXPECT_EQ(dialog.manIdEdit->text(), QStringLiteral("Иван"));
        saveScreenshot(&dialog, "pace-dialog-agency-list");

        // Row 1 is M1002, the second of the three ids.
        dialog.agencyList->setCurrentRow(1);
        dialog.removeAgencyButton->click();
        ASSERT_TRUE(waitUntil([&] { return dialog.agencyList->count() == 2; }));
        EXPECT_EQ(agencyMen(dialog), (QStringList{QStringLiteral("M1001"), QStringLiteral("M1003")}));
        PgSession db(server.address());
        // The removal reached the server, leaving two rows in agency_blocks.
        EXPECT_EQ(db.count(QStringLiteral("SELECT COUNT(*) FROM agency_blocks")), 2);
    }

    ASSERT_TRUE(server.stop());
    // A dialog opened with the server stopped must fall back to the copy.
    PaceDialog away(&owner, session, time);
    showInFront(away);
    ASSERT_TRUE(noticeSays(away, QStringLiteral("Сервер агентства недоступен: показана копия списка от ")))
        << away.agencyNotice->text().toStdString();
    // The copy holds the list as it was after the removal.
    EXPECT_EQ(agencyMen(away), (QStringList{QStringLiteral("M1001"), QStringLiteral("M1003")}));
    saveScreenshot(&away, "pace-dialog-agency-list-copy");
}

TEST(GuiAgencyBlocks, WithoutAServerThePaceDialogSaysThereIsNoAgencyList)
{
    EngineFixture f;
    QWidget owner;
    PaceDialog dialog(&owner, f.app->first(), f.virtualTime);
    // The default fixture sets no agency server, so the agency scope and list stay disabled.
    EXPECT_FALSE(dialog.blockScope->isEnabled());
    EXPECT_FALSE(dialog.agencyList->isEnabled());
    EXPECT_TRUE(dialog.agencyNotice->text().startsWith(QStringLiteral("Сервер агентства не задан")));
    showInFront(dialog);
    saveScreenshot(&dialog, "pace-dialog-no-agency-server");
}

} // namespace
