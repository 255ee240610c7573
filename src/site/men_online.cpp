#include "men_online.h"

#include "core/errors.h"
#include "core/pause.h"
#include "html_document.h"
#include "off_thread.h"
#include "site_connection.h"

#include <QRegularExpression>
#include <set>
#include <string_view>
#include <unordered_map>

using namespace std::chrono_literals;

namespace {

QStringList splitLines(const QString &text)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineEnd);
}

// For every wanted text, the index of the first image whose address contains it, letter case
// ignored. One pass over the images, looking up each substring of a wanted length, keeps this
// linear in the size of the page however many men it lists.
std::vector<int> firstImagesContaining(const std::vector<QString> &imageSources, const QStringList &wanted)
{
    std::vector<QString> lowered;
    lowered.reserve(wanted.size());
    for (const QString &w : wanted)
        lowered.push_back(w.toLower());
    std::unordered_map<std::u16string_view, int> firstImage;
    std::set<qsizetype> lengths;
    for (const QString &w : lowered) {
        if (w.isEmpty())
            continue;  // an empty ID matches no image
        firstImage.emplace(std::u16string_view(reinterpret_cast<const char16_t *>(w.utf16()), size_t(w.size())), -1);
        lengths.insert(w.size());
    }
    for (int k = 0; k < int(imageSources.size()); ++k) {
        const QString src = imageSources[size_t(k)].toLower();
        const std::u16string_view text(reinterpret_cast<const char16_t *>(src.utf16()), size_t(src.size()));
        for (size_t pos = 0; pos < text.size(); ++pos) {
            for (qsizetype len : lengths) {
                if (pos + size_t(len) > text.size())
                    break;
                auto it = firstImage.find(text.substr(pos, size_t(len)));
                if (it != firstImage.end() && it->second < 0)
                    it->second = k;
            }
        }
    }
    std::vector<int> result;
    result.reserve(lowered.size());
    for (const QString &w : lowered) {
        if (w.isEmpty()) {
            result.push_back(-1);
            continue;
        }
        result.push_back(firstImage.at(std::u16string_view(reinterpret_cast<const char16_t *>(w.utf16()), size_t(w.size()))));
    }
    return result;
}

std::vector<QString> imageSources(const HtmlDocument &page)
{
    std::vector<QString> sources;
    for (const HtmlElement &e : page.all()) {
        if (e.tagName() == u"IMG")
            sources.push_back(e.src());
    }
    return sources;
}

} // namespace

QString hasPhoto(const HtmlDocument &page, const QString &manId)
{
    if (manId.isEmpty())
        return {};
    for (const HtmlElement &e : page.all()) {
        if (e.tagName() == u"IMG" && e.src().contains(manId, Qt::CaseInsensitive))
            return e.src();
    }
    return {};
}

menArr parseMenOnline(const HtmlDocument &page)
{
    menArr men;
    for (const HtmlElement &e : page.all()) {
        if (e.tagName() != u"DIV" || e.className() != u"info_f")
            continue;
        const QStringList lines = splitLines(e.innerText());
        if (lines.size() < 2)
            throw VelarionError(QStringLiteral("a man's block has fewer than two lines"), Failure::malformedPage);
        men.append(Man{lines[0], lines[1], QString()});
    }
    QStringList ids;
    for (const Man &m : men)
        ids << m.id;
    const std::vector<QString> sources = imageSources(page);
    const std::vector<int> photos = firstImagesContaining(sources, ids);
    for (qsizetype i = 0; i < men.size(); ++i) {
        if (photos[size_t(i)] >= 0)
            men[i].photo = sources[size_t(photos[size_t(i)])];
    }
    return men;
}

QCoro::Task<menArr> getMenOnline(SiteConnection &site, LogFn log, QString ageFrom, QString ageTo, ListSink menList,
                                 std::function<bool()> stopRequested, std::function<void()> searchFailed)
{
    for (;;) {
        log(QStringLiteral("получаем мужчин онлайн (от ") + ageFrom + QStringLiteral(" до ") + ageTo + QStringLiteral(")"), 3);
        bool failed = false;
        menArr men;
        try {
            site.setAcceptCharset(QStringLiteral("windows-1251"));
            site.setReferer(site.baseUrl() + QStringLiteral("/lady/login.php"));
            QStringList fields;
            fields << QStringLiteral("age1=") + ageFrom << QStringLiteral("age2=") + ageTo << QStringLiteral("button=Search");
            const QString page = co_await site.postForm(QStringLiteral("/lady/online.php"), fields);
            site.setReferer(QString());
            menList.clear();
            // A page of thousands of men takes tens of milliseconds to parse.
            const std::function<menArr()> readMen = [page] { return parseMenOnline(HtmlDocument(page)); };
            men = co_await offThread(&site, readMen);
            for (const Man &m : men)
                menList.add(m.id + QStringLiteral(" (") + m.name + QStringLiteral(") ") + m.photo);
        } catch (const VelarionError &e) {
            if (e.kind() == Failure::abandoned || e.kind() == Failure::closing)
                co_return menArr{};  // Stop or close came first: nobody to mail, nothing to repeat
            failed = true;
            log(QStringLiteral("ошибка получения мужчин онлайн: ") + e.message(), 1);  // why it keeps repeating
        }
        if (!failed) {
            if (men.isEmpty())
                log(QStringLiteral("мужчины, удовлетворяющие критериям не найдены"), 3);
            else
                log(QStringLiteral("мужчины онлайн получены"), 3);
            co_return men;
        }
        if (searchFailed)
            searchFailed();
        log(QStringLiteral("ошибка получения мужчин онлайн. повтор через 5 сек."), 3);
        co_await pauseResponsive(&site, 5000ms);
        // A Stop pressed meanwhile ends the repetitions.
        if (stopRequested())
            co_return menArr{};
    }
}
