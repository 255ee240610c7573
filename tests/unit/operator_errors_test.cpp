// What the operator reads when an action fails: the table of actions and kinds of failure, and
// the one place that shows it (Russian in the box, the technical reason in the debug memo).

#include "engine/operator_errors.h"
#include "engine/velarion.h"
#include "fake_view.h"
#include "full_disk.h"
#include "temp_program_dir.h"

#include <QFile>
#include <QRegularExpression>
#include <qcoro/qcorotask.h>
#include <gtest/gtest.h>

namespace {

// Every action the tests below walk. The name table's size is checked against this list, so an
// action listed here without a name fails that test instead of being skipped.
const Action everyAction[] = {Action::retrieval,   Action::run,         Action::captcha,        Action::update,
                              Action::updateDownload, Action::close,   Action::startUp,        Action::exportCsv,
                              Action::profileIdEntry, Action::settings, Action::ageFrom,       Action::ageTo,
                              Action::startOrStop, Action::templateTick};

// The names error lines show, the window's and the console's: tasks by their names, the main
// window's controls by the names those lines have always carried.
TEST(ActionName, IsTheNameErrorLinesShowAndLeadsBack)
{
    // Expected text for each action. Task-like actions carry lowercase hyphenated names, while the
    // main window's controls keep widget-style names such as Edit1, ComboBox1 and Button1.
    const std::pair<Action, const char *> named[] = {
        {Action::retrieval, "get-templates"}, {Action::run, "start"},          {Action::captcha, "captcha"},
        {Action::update, "update"},           {Action::updateDownload, "update-download"},
        {Action::close, "close"},             {Action::startUp, "start-up"},   {Action::exportCsv, "export"},
        {Action::profileIdEntry, "Edit1"},    {Action::settings, "ComboBox1"}, {Action::ageFrom, "ageFrom"},
        {Action::ageTo, "ageTo"},             {Action::startOrStop, "Button1"}, {Action::templateTick, "CheckListBox1"},
    };
    ASSERT_EQ(std::size(named), std::size(everyAction));
    // Both directions are checked for each pair: actionName gives the text, and actionNamed reads
    // that same text back to the action.
    for (const auto &[action, name] : named) {
        EXPECT_EQ(actionName(action), QString::fromLatin1(name));
        EXPECT_EQ(actionNamed(QString::fromLatin1(name)), action) << name;
    }
    // Other console words, a command with an argument and the empty string must all read back as
    // no action at all, not as some default action.
    for (const char *other : {"console", "remove-profile C100201", "pace", ""})
        EXPECT_EQ(actionNamed(QString::fromLatin1(other)), std::nullopt) << other;
}

// One row of the message table. The action may be absent; the noAction row shows that the message
// then opens with a general phrase and carries no action-specific advice.
struct MessageCase {
    const char *name;
    std::optional<Action> action;
    Failure kind;
    QString message;
};

class OperatorMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(OperatorMessage, SaysWhatFailedWhyAndWhatToDo)
{
    // The whole text is compared exactly, so any change of wording in operatorMessage must be
    // repeated in the table below.
    EXPECT_EQ(operatorMessage(GetParam().action, GetParam().kind), GetParam().message);
}

// The rows show how a message is built: a phrase for the action, a phrase for the failure kind,
// then advice that depends on both. A full disk under exportCsv speaks of the chosen folder and
// suggests another disk. Under settings it speaks of the program's folder. ageFrom shares the
// settings wording, and close has its own opening.
INSTANTIATE_TEST_SUITE_P(
    Table, OperatorMessage,
    ::testing::Values(
        MessageCase{"loginRefused", Action::retrieval, Failure::connectionRefused,
                    QStringLiteral("Не удалось войти на сайт и получить шаблоны. Сайт не отвечает. Проверьте подключение к "
                                   "интернету. Затем нажмите Enter в поле кода с картинки, чтобы попробовать снова.")},
        MessageCase{"loginHostNotFound", Action::retrieval, Failure::hostNotFound,
                    QStringLiteral("Не удалось войти на сайт и получить шаблоны. Адрес сайта не найден. Проверьте "
                                   "подключение к интернету и адрес сайта в настройках. Затем нажмите Enter в поле кода "
                                   "с картинки, чтобы попробовать снова.")},
        MessageCase{"runTimeOut", Action::run, Failure::timeOut,
                    QStringLiteral("Рассылка прервана. Сайт не ответил вовремя. Проверьте подключение к интернету или "
                                   "подождите несколько минут. Затем введите код с новой картинки, получите шаблоны и "
                                   "начните рассылку снова.")},
        MessageCase{"runServerError", Action::run, Failure::serverError,
                    QStringLiteral("Рассылка прервана. На сайте произошла ошибка. Подождите несколько минут. Затем "
                                   "введите код с новой картинки, получите шаблоны и начните рассылку снова.")},
        MessageCase{"templatesTooLarge", Action::retrieval, Failure::tooLarge,
                    QStringLiteral("Не удалось войти на сайт и получить шаблоны. Сайт прислал слишком большую страницу. "
                                   "Подождите несколько минут. Затем нажмите Enter в поле кода с картинки, чтобы "
                                   "попробовать снова.")},
        MessageCase{"updateLost", Action::update, Failure::connectionLost,
                    QStringLiteral("Не удалось проверить обновления программы. Связь с сайтом прервалась. Проверьте "
                                   "подключение к интернету. Программа проверит обновления при следующем запуске.")},
        MessageCase{"updateDownloadDiskFull", Action::updateDownload, Failure::diskFull,
                    QStringLiteral("Не удалось загрузить обновление программы. На диске с папкой программы закончилось "
                                   "свободное место. Освободите место на диске.")},
        MessageCase{"settingsNotWritable", Action::ageFrom, Failure::notWritable,
                    QStringLiteral("Не удалось сохранить настройки. Файл в папке программы недоступен для записи. "
                                   "Проверьте права на запись в папку программы и свободное место на диске.")},
        MessageCase{"closeNotWritable", Action::close, Failure::notWritable,
                    QStringLiteral("При закрытии программы не удалось сохранить настройки. Файл в папке программы "
                                   "недоступен для записи. Проверьте права на запись в папку программы и свободное "
                                   "место на диске.")},
        MessageCase{"settingsDiskFull", Action::settings, Failure::diskFull,
                    QStringLiteral("Не удалось сохранить настройки. На диске с папкой программы закончилось свободное "
                                   "место. Освободите место на диске.")},
        MessageCase{"closeDiskFull", Action::close, Failure::diskFull,
                    QStringLiteral("При закрытии программы не удалось сохранить настройки. На диске с папкой программы "
                                   "закончилось свободное место. Освободите место на диске.")},
        MessageCase{"tickDiskFull", Action::templateTick, Failure::diskFull,
                    QStringLiteral("Не удалось отметить шаблон. На диске с папкой программы закончилось свободное место. "
                                   "Освободите место на диске.")},
        MessageCase{"tickWithoutTable", Action::templateTick, Failure::templateTableMissing,
                    QStringLiteral("Не удалось отметить шаблон. Список шаблонов этой анкеты не найден. Получите шаблоны "
                                   "заново: нажмите Enter в поле кода с картинки.")},
        MessageCase{"startUpOther", Action::startUp, Failure::other,
                    QStringLiteral("Программа запустилась не полностью. Подробности — в окне отладки (F12).")},
        MessageCase{"profileIdEntry", Action::profileIdEntry, Failure::other,
                    QStringLiteral("Действие не выполнено. Подробности — в окне отладки (F12).")},
        // A CSV file goes where the operator chose: a folder not there, a closed one and a full
        // disk each say what they are, of the chosen folder.
        MessageCase{"exportFolderMissing", Action::exportCsv, Failure::folderMissing,
                    QStringLiteral("Не удалось сохранить файл CSV. Выбранной папки нет. Выберите другую папку.")},
        MessageCase{"exportAccessDenied", Action::exportCsv, Failure::accessDenied,
                    QStringLiteral("Не удалось сохранить файл CSV. В выбранную папку запись запрещена. Выберите другую "
                                   "папку или получите права на запись в эту.")},
        MessageCase{"exportDiskFull", Action::exportCsv, Failure::diskFull,
                    QStringLiteral("Не удалось сохранить файл CSV. На диске с выбранной папкой закончилось свободное "
                                   "место. Освободите место на диске или выберите папку на другом диске.")},
        MessageCase{"exportNotWritable", Action::exportCsv, Failure::notWritable,
                    QStringLiteral("Не удалось сохранить файл CSV. Файл в выбранной папке записать не удалось. "
                                   "Подробности — в окне отладки (F12).")},
        MessageCase{"noAction", std::nullopt, Failure::connectionRefused,
                    QStringLiteral("Действие не выполнено. Сайт не отвечает. Проверьте подключение к интернету.")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OperatorMessage, EveryActionAndKindReadsInRussianWithoutTechnicalWords)
{
    // Three or more Latin letters in a row count as a technical word; shorter runs are let
    // through.
    const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{3,}"));
    for (const Action action : everyAction) {
        // The kinds are walked as consecutive integers from other up to closing, so only kinds
        // whose values lie in that range are covered.
        for (int k = int(Failure::other); k <= int(Failure::closing); ++k) {
            const QString text = operatorMessage(action, Failure(k));
            SCOPED_TRACE(text.toStdString());
            // A key's and a file type's name may stay.
            EXPECT_FALSE(QString(text).remove(QStringLiteral("Enter")).remove(QStringLiteral("CSV")).contains(latinWord));
            // A full stop or a closing bracket is accepted as the last character.
            EXPECT_TRUE(text.endsWith(u'.') || text.endsWith(u')'));
            EXPECT_GE(text.count(u'.'), 2);  // what failed, and why
        }
    }
}

// A refused connection at login: the error box in Russian, the technical reason in the memo.
TEST(FailureReport, ShowsRussianAndPutsTheTechnicalReasonInTheMemo)
{
    TempProgramDir dir;
    FakeView view;
    VirtualTime time;
    Options options;
    options.programDir = dir.path();
    options.exePath = dir.file(QStringLiteral("velarion"));
    // Port 9 on localhost is used for both the site and the update host. The login request
    // therefore fails, and the memo check below expects a refused connection.
    options.site = QStringLiteral("http://127.0.0.1:9");
    options.updateHost = QStringLiteral("127.0.0.1:9");
    Velarion app(view, options, systemClock(), time);
    ASSERT_TRUE(app.start());
    // With the update timer stopped, no update check runs during the test; the error count below
    // must be exactly one.
    app.updateTimer.stop();
    view.profileIdText = QStringLiteral("C100200");
    view.passwordText = QStringLiteral("secret");
    view.captchaCodeText = QStringLiteral("4711");
    // QChar(13) is Enter typed in the captcha code field, which starts template retrieval. The
    // next line blocks until that retrieval task has ended.
    ASSERT_TRUE(app.first().captchaCodeKey(QChar(13)));
    QCoro::waitFor(app.first().tasks().waitFor(TaskName::retrieval));
    ASSERT_EQ(view.errors.size(), 1);
    // The box shows only the task's name, a colon and the Russian message; nothing technical.
    EXPECT_EQ(view.errors[0], TaskName::retrieval + QStringLiteral(": ")
                                  + operatorMessage(Action::retrieval, Failure::connectionRefused));
    // The memo line is matched by its prefix: the Russian reason, then the request's address and
    // the start of the network error. The refused check below looks only for that word in any
    // case, which leaves the rest of the system's wording free.
    const QStringList technical = view.memo.filter(QStringLiteral("): get-templates: сайт не отвечает (request to http://127.0.0.1:9/lady/login.php failed: "));
    ASSERT_EQ(technical.size(), 1) << view.memo.join(u'\n').toStdString();
    EXPECT_TRUE(technical[0].contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << technical[0].toStdString();
}

#ifdef Q_OS_UNIX
// A settings save that fails (here: no file may grow past 8 bytes) keeps the old file, is logged,
// and at close reaches the operator in Russian.
TEST(FailureReport, AFailedSettingsSaveIsLoggedShownAndKeepsTheFile)
{
    TempProgramDir dir;
    FakeView view;
    VirtualTime time;
    Options options = dir.options();
    options.site = QStringLiteral("http://127.0.0.1:9");
    options.updateHost = QStringLiteral("127.0.0.1:9");
    Velarion app(view, options, systemClock(), time);
    ASSERT_TRUE(app.start());
    app.updateTimer.stop();
    // The settings file as it stands after start-up is read first, so the test can show below that
    // the failed save leaves it byte for byte.
    QFile ini(dir.file(QStringLiteral("velarion.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray before = ini.readAll();
    ini.close();
    view.profileIdText = QStringLiteral("C100200");
    view.passwordText = QStringLiteral("secret");
    // A new photo value, saved through photoFilterChanged, is the write the size limit makes fail.
    view.photo = 2;
    {
        // The limit holds only inside this block. The close task is awaited within it, so the
        // close's save fails too, while the file is read back afterwards without the limit.
        FileSizeLimit limit(8);
        ASSERT_TRUE(limit.isApplied());
        // This failed save reaches the caller as a VelarionError and adds no box. The single box
        // counted below comes from the close.
        EXPECT_THROW(app.first().photoFilterChanged(), VelarionError);
        app.closeMainWindow();
        QCoro::waitFor(app.tasks().waitFor(TaskName::close));
    }
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), before);
    ASSERT_EQ(view.errors.size(), 1);
    EXPECT_EQ(view.errors[0], TaskName::close + QStringLiteral(": ") + operatorMessage(Action::close, Failure::notWritable));
    // Each failed setting gets its own memo line naming its section and key, here
    // OTHER/sendWithPhoto and GIRL/girlId, and each is expected exactly once.
    EXPECT_EQ(view.memo.filter(QStringLiteral("): настройки не сохранены (OTHER/sendWithPhoto): файл недоступен для записи (Cannot write the settings file ")).size(), 1)
        << view.memo.join(u'\n').toStdString();
    EXPECT_EQ(view.memo.filter(QStringLiteral("): настройки не сохранены (GIRL/girlId): файл недоступен для записи (Cannot write the settings file ")).size(), 1)
        << view.memo.join(u'\n').toStdString();
}
#endif

} // namespace
