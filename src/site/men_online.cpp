#include "men_online.h"

#include "core/errors.h"
#include "core/failure_reason.h"
#include "core/pause.h"
#include "html_document.h"
#include "left_out_items.h"
#include "login_page.h"
#include "off_thread.h"
#include "site_connection.h"

#include <QRegularExpression>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::u16string_view view(const QString &text)
{
    return std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
}

// Finds all of a set of texts in one reading of another (Aho-Corasick). Texts ending at one
// character differ in length, so with texts of at most n characters a character reports at
// most n of them.
class TextMatcher {
public:
    // The index of text among the texts added (the same text added twice has one index).
    int add(std::u16string_view text)
    {
        int node = 0;
        for (char16_t c : text) {
            int next = step(node, c);
            if (next < 0) {
                next = int(nodes.size());
                nodes.push_back({});
                edges.emplace(key(node, c), next);
                nodes[size_t(node)].children.push_back(c);
            }
            node = next;
        }
        if (nodes[size_t(node)].text < 0)
            nodes[size_t(node)].text = texts++;
        return nodes[size_t(node)].text;
    }

    // Links each node to the longest proper suffix of its text that is also in the trie.
    void build()
    {
        std::vector<int> queue{0};
        for (size_t head = 0; head < queue.size(); ++head) {
            const int node = queue[head];
            for (char16_t c : nodes[size_t(node)].children) {
                const int next = step(node, c);
                int fallback = node == 0 ? 0 : follow(nodes[size_t(node)].fail, c);
                Node &n = nodes[size_t(next)];
                n.fail = fallback;
                const Node &f = nodes[size_t(fallback)];
                n.output = f.text >= 0 ? fallback : f.output;
                queue.push_back(next);
            }
        }
    }

    // Calls found(index) for every occurrence of every added text in text.
    template <typename Found>
    void scan(std::u16string_view text, const Found &found) const
    {
        int node = 0;
        for (char16_t c : text) {
            node = follow(node, c);
            const Node &n = nodes[size_t(node)];
            for (int o = n.text >= 0 ? node : n.output; o > 0; o = nodes[size_t(o)].output)
                found(nodes[size_t(o)].text);
        }
    }

    int size() const { return texts; }

private:
    struct Node {
        std::vector<char16_t> children;
        int fail = 0;
        int output = 0;  // the nearest node down the fail links that ends a text; 0 for none
        int text = -1;   // the index of the text ending here
    };

    static quint64 key(int node, char16_t c) { return quint64(node) << 16 | c; }

    int step(int node, char16_t c) const
    {
        const auto it = edges.find(key(node, c));
        return it == edges.end() ? -1 : it->second;
    }

    // The node reached from node by c, falling back along the fail links.
    int follow(int node, char16_t c) const
    {
        for (;;) {
            const int next = step(node, c);
            if (next >= 0)
                return next;
            if (node == 0)
                return 0;
            node = nodes[size_t(node)].fail;
        }
    }

    std::vector<Node> nodes{1};
    std::unordered_map<quint64, int> edges;
    int texts = 0;
};

// Addresses longer than a photo's are no candidates (an image inlined as a data address, say).
bool isPhotoCandidate(const QString &source)
{
    return source.size() <= maxPhotoAddressLength;
}

// For every wanted text, the index of the first image whose address contains it, letter case
// ignored. One pass over the addresses, and the wanted texts (men's IDs) are short: linear in
// the size of the page however many men it lists.
std::vector<int> firstImagesContaining(const std::vector<QString> &imageSources, const QStringList &wanted)
{
    TextMatcher matcher;
    std::vector<int> textOf;  // the matcher's text for each wanted one, -1 for an empty one
    for (const QString &w : wanted)
        textOf.push_back(w.isEmpty() ? -1 : matcher.add(view(w.toLower())));  // an empty ID matches no image
    matcher.build();
    std::vector<int> firstImage(size_t(matcher.size()), -1);
    for (int k = 0; k < int(imageSources.size()); ++k) {
        if (!isPhotoCandidate(imageSources[size_t(k)]))
            continue;
        matcher.scan(view(imageSources[size_t(k)].toLower()), [&](int text) {
            if (firstImage[size_t(text)] < 0)
                firstImage[size_t(text)] = k;
        });
    }
    std::vector<int> result;
    result.reserve(textOf.size());
    for (int t : textOf)
        result.push_back(t < 0 ? -1 : firstImage[size_t(t)]);
    return result;
}

// What makes a man's name or ID too long to take, empty when neither is.
QString overBound(const QString &name, const QString &id)
{
    if (id.size() > maxManIdLength)
        return QStringLiteral("ID из %1 символов (больше %2), начало: \"%3…\"").arg(id.size()).arg(maxManIdLength).arg(id.left(16));
    if (name.size() > maxManNameLength)
        return QStringLiteral("имя из %1 символов (больше %2), ID \"%3\"").arg(name.size()).arg(maxManNameLength).arg(id);
    return {};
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
        if (e.tagName() != u"IMG")
            continue;
        const QString source = e.src();
        if (isPhotoCandidate(source) && source.contains(manId, Qt::CaseInsensitive))
            return source;
    }
    return {};
}

menArr parseMenOnline(const HtmlDocument &page, QStringList *leftOut)
{
    menArr men;
    LeftOutItems skipped;
    qsizetype position = 0;
    for (const HtmlElement &e : page.all()) {
        if (e.tagName() != u"DIV" || e.className() != u"info_f")
            continue;
        ++position;
        const QStringList lines = splitLines(e.innerText());
        if (lines.size() < 2)
            throw VelarionError(QStringLiteral("a man's block has fewer than two lines"), Failure::malformedPage);
        if (const QString fault = overBound(lines[0], lines[1]); !fault.isEmpty()) {
            skipped.add(QStringLiteral("мужчина №%1 на странице пропущен: ").arg(position) + fault);
            continue;
        }
        men.append(Man{lines[0], lines[1], QString()});
    }
    if (leftOut)
        *leftOut = skipped.lines();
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
                                 std::function<bool()> stopRequested, std::function<void()> searchFailed,
                                 std::function<QCoro::Task<>()> beforeRetry)
{
    for (;;) {
        log(QStringLiteral("получаем мужчин онлайн (от ") + ageFrom + QStringLiteral(" до ") + ageTo + QStringLiteral(")"), 3);
        bool failed = false;
        std::optional<VelarionError> sessionLost;
        menArr men;
        try {
            site.setAcceptCharset(QStringLiteral("windows-1251"));
            site.setReferer(site.baseUrl() + QStringLiteral("/lady/login.php"));
            QStringList fields;
            fields << QStringLiteral("age1=") + ageFrom << QStringLiteral("age2=") + ageTo << QStringLiteral("button=Search");
            const QString page = co_await site.postForm(QStringLiteral("/lady/online.php"), fields);
            site.setReferer(QString());
            co_await throwIfLoginPage(site, page);
            menList.clear();
            // A page of thousands of men takes tens of milliseconds to parse.
            struct Read {
                menArr men;
                QStringList leftOut;
            };
            const std::function<Read()> readMen = [page] {
                Read read;
                read.men = parseMenOnline(HtmlDocument(page), &read.leftOut);
                return read;
            };
            Read read = co_await offThread(&site, readMen);
            releaseKeptPageMemory();  // a long list is megabytes, and the next search is a while off
            men = std::move(read.men);
            for (const QString &line : std::as_const(read.leftOut))
                log(line, 1);
            for (const Man &m : men)
                menList.add(m.id + QStringLiteral(" (") + m.name + QStringLiteral(") ") + m.photo);
        } catch (const VelarionError &e) {
            if (e.kind() == Failure::abandoned || e.kind() == Failure::closing)
                co_return menArr{};  // Stop or close came first: nobody to mail, nothing to repeat
            if (e.kind() == Failure::sessionLost) {
                sessionLost = e;  // no search can succeed until the profile logs in again
            } else {
                failed = true;
                log(QStringLiteral("ошибка получения мужчин онлайн: ") + failureReason(e), 1);  // why it keeps repeating
            }
        }
        if (sessionLost)
            throw *sessionLost;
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
        co_await pauseResponsive(site.timeSource(), &site, 5000ms);
        if (beforeRetry)
            co_await beforeRetry();
        // A Stop pressed meanwhile ends the repetitions.
        if (stopRequested())
            co_return menArr{};
    }
}
