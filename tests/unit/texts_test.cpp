// What the operator reads of counts and of the history: Russian plural forms, and every reason a
// run ends with worded in Russian, the same for the windows and the console.

#include "core/plural.h"
#include "history/history_records.h"
#include "history/history_wording.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(Plural, TheNounTakesTheFormItsNumberAsks)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 писем"},     {1, "1 письмо"},     {2, "2 письма"},     {4, "4 письма"},     {5, "5 писем"},
        {11, "11 писем"},   {12, "12 писем"},    {14, "14 писем"},    {15, "15 писем"},    {20, "20 писем"},
        {21, "21 письмо"},  {22, "22 письма"},   {25, "25 писем"},    {100, "100 писем"},  {101, "101 письмо"},
        {111, "111 писем"}, {112, "112 писем"},  {121, "121 письмо"}, {1004, "1004 письма"}, {-1, "-1 письмо"},
    };
    for (const auto &[count, text] : cases)
        EXPECT_EQ(countOf(count, Noun::letters), QString::fromUtf8(text)) << count;
    EXPECT_EQ(countOf(3, Noun::men), QStringLiteral("3 мужчины"));
    EXPECT_EQ(countOf(7, Noun::profiles), QStringLiteral("7 анкет"));
    EXPECT_EQ(countOf(31, Noun::days), QStringLiteral("31 день"));
}

TEST(EndReasonWording, EveryReasonARunEndsWithReadsInRussianInBothLengths)
{
    const std::pair<const QString &, const char *> reasons[] = {
        {RunEnd::stop, "остановлена оператором"},
        {RunEnd::profileMaximum, "анкета отправила максимум писем"},
        {RunEnd::quotas, "квоты выбранных шаблонов исчерпаны"},
        {RunEnd::noMen, "подходящих мужчин онлайн нет"},
        {RunEnd::closed, "программа закрыта"},
        {RunEnd::error, "ошибка"},
        {RunEnd::interrupted, "программа была прервана"},
        {RunEnd::dailyCap, "анкета отправила свой дневной лимит писем"},
        {RunEnd::schedule, "остановлена по расписанию"},
        {RunEnd::sessionLost, "сайт завершил сеанс анкеты"},
    };
    static const QRegularExpression russian(QStringLiteral("^[а-яё ]+$"));
    for (const auto &[reason, text] : reasons) {
        EXPECT_EQ(endReasonText(reason), QString::fromUtf8(text)) << reason.toStdString();
        EXPECT_TRUE(russian.match(endReasonShortText(reason)).hasMatch()) << reason.toStdString();
    }
    // A reason of a newer version shows as it is rather than not at all.
    EXPECT_EQ(endReasonText(QStringLiteral("later-reason")), QStringLiteral("later-reason"));
    EXPECT_EQ(endReasonShortText(QStringLiteral("later-reason")), QStringLiteral("later-reason"));
}

} // namespace
