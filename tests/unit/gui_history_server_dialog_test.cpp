// "Сервер агентства…": each answer of the connection check as the operator sees it, and a save
// that the next start uses, the password enciphered in the settings.

#include "app/history_server_dialog.h"
#include "app/show_in_front.h"
#include "engine/velarion.h"
#include "engine_fixture.h"
#include "fake_view.h"
#include "pg_server.h"
#include "screenshot.h"
#include "storage/settings.h"
#include "temp_program_dir.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

// Copies each field of the address into the dialog's widgets, as an operator would type them, so
// that the check and the save read only from the widgets. The SSL mode is chosen by matching item
// data, and findData gives -1 for a mode the combo does not list, which leaves the combo with no
// current item.
void fill(HistoryServerDialog &dialog, const HistoryServerAddress &a)
{
    dialog.hostEdit->setText(a.host);
    dialog.portEdit->setValue(a.port);
    dialog.databaseEdit->setText(a.database);
    dialog.userEdit->setText(a.user);
    dialog.passwordEdit->setText(a.password);
    dialog.sslModeCombo->setCurrentIndex(dialog.sslModeCombo->findData(a.sslMode));
    dialog.caFileEdit->setText(a.caFile);
}

// SetUp skips the whole test when PgServer names a reason it cannot run here; otherwise the server
// must be switched to TLS with passwords and started before the test body runs.
class GuiHistoryServerDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // The && stops at the first failing step, so start is not tried after a failed switch, and
        // failure() is printed either way.
        ASSERT_TRUE(server.useTlsAndPasswords() && server.start()) << server.failure().toStdString();
    }

    // Each call builds a fresh program on the same temporary directory. This is how the second
    // half reads back what the first half saved.
    std::unique_ptr<Velarion> startProgram()
    {
        Options options = dir.options();
        options.updateHost = QStringLiteral("127.0.0.1:9");
        options.site = QStringLiteral("http://127.0.0.1:9");
        auto app = std::make_unique<Velarion>(view, options, systemClock(), time);
        view.session = &app->first();
        EXPECT_TRUE(app->start());
        // The update timer is stopped so that no update check runs during the test.
        app->updateTimer.stop();
        return app;
    }

    PgServer server;
    TempProgramDir dir;
    FakeView view;
    VirtualTime time;
};

TEST_F(GuiHistoryServerDialog, EachAnswerOfTheCheckIsShownAndTheSaveIsUsedAtTheNextStart)
{
    std::unique_ptr<Velarion> app = startProgram();
    QWidget owner;
    auto *dialog = openHistoryServerDialog(&owner, *app);
    showInFront(*dialog);
    struct Case {
        const char *screenshot;
        std::function<void(HistoryServerAddress &)> change;
        const char *answer;
    };
    // Each case starts from the server's working TLS address and changes one field. The expected
    // answer is matched as a prefix of the dialog's answer line.
    const Case cases[] = {
        {"history-server-connected", [](HistoryServerAddress &) {}, "Соединение установлено: PostgreSQL 15"},
        {"history-server-wrong-password", [](HistoryServerAddress &a) { a.password = QStringLiteral("wrong-Pass-9"); },
         "Сервер агентства не принял пароль."},
        {"history-server-wrong-ca", [&](HistoryServerAddress &a) { a.caFile = server.otherCaFile(); },
         "Защищённое соединение (TLS) с сервером агентства не установлено."},
        {"history-server-tls-required", [](HistoryServerAddress &a) { a.sslMode = QStringLiteral("disable"); },
         "Сервер агентства принимает только защищённые соединения (TLS)."},
        {"history-server-no-database", [](HistoryServerAddress &a) { a.database = QStringLiteral("nodb"); },
         "На сервере агентства нет такой базы данных."},
        {"history-server-refused", [](HistoryServerAddress &a) { a.port = 1; },
         "Сервер агентства не отвечает: соединение отклонено."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screenshot);
        HistoryServerAddress address = server.tlsAddress();
        c.change(address);
        fill(*dialog, address);
        // The wait for the checked signal is armed before the click, so an answer that comes
        // quickly is still caught; it gives up after 30 seconds.
        auto answered = waitSignal(dialog, &HistoryServerDialog::checked, std::chrono::seconds(30));
        dialog->checkButton->click();
        EXPECT_FALSE(dialog->checkButton->isEnabled());  // the check goes on off the window's thread
        ASSERT_TRUE(QCoro::waitFor(std::move(answered)));
        EXPECT_TRUE(dialog->answer->text().startsWith(QString::fromUtf8(c.answer))) << dialog->answer->text().toStdString();
        // Neither the answer line nor the memo may show the password that was tried, the wrong one
        // included.
        for (const QString &shown : {dialog->answer->text(), dialog->memo->toPlainText()})
            EXPECT_FALSE(shown.contains(address.password)) << shown.toStdString();
        saveScreenshot(dialog, c.screenshot);
    }

    // The save uses the working address and a machine name, and must report success with a note
    // about the next start.
    fill(*dialog, server.tlsAddress());
    dialog->machineNameEdit->setText(QStringLiteral("Стол 3"));
    ASSERT_TRUE(dialog->save());
    EXPECT_TRUE(dialog->answer->text().contains(u"со следующего запуска")) << dialog->answer->text().toStdString();
    saveScreenshot(dialog, "history-server-saved");
    dialog->close();
    // The first program is closed and destroyed before the ini file is read and a second program
    // is started on the same directory.
    app->close();
    app.reset();

    QFile ini(dir.file(QStringLiteral("velarion.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The password's UTF-8 bytes must not appear in the raw file, yet the restarted program reads
    // back an equal address. The stored form can therefore be turned back into the password.
    EXPECT_FALSE(ini.readAll().contains(server.tlsAddress().password.toUtf8()));
    std::unique_ptr<Velarion> again = startProgram();
    EXPECT_EQ(again->historyServer(), server.tlsAddress());
    EXPECT_EQ(again->machineName(), QStringLiteral("Стол 3"));
    // The history connection is closed with a five-second limit before the test ends.
    QCoro::waitFor(again->history()->close(std::chrono::seconds(5)));
}

} // namespace
