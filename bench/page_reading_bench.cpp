// Reading a men online page: raw gumbo (parse and destroy, default options) on the page's UTF-8
// bytes, against the program's whole processing of the same answer (decoding, the page reader,
// the men blocks and their photos). The ratio of the two, per size, is the reader's overhead.
// Then hostile pages whose reading once grew faster than their size: each must be read in time
// linear in its size or refused (the "refused" counter).

#include "core/errors.h"
#include "demo_site.h"
#include "site/answer_decoding.h"
#include "site/html_document.h"
#include "site/men_online.h"
#include "site/template_retrieval.h"

#include <QCoreApplication>
#include <gumbo.h>

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

const QByteArray contentType = QByteArrayLiteral("text/html; charset=windows-1251");

// The answer's bytes as the site sends them (windows-1251).
QByteArray menAnswer(int men)
{
    std::vector<demo::DemoMan> list;
    for (int i = 0; i < men; ++i)
        list.push_back({"Man " + std::to_string(i), "M" + std::to_string(100000 + i), i % 3 != 0});
    const std::string page = demo::DemoSite::menOnlinePage(list, true);
    return QByteArray(page.data(), qsizetype(page.size()));
}

QByteArray deepAnswer(int depth)
{
    QByteArray page = "<html><body><div class=info_f>before<br>M1</div>";
    for (int i = 0; i < depth; ++i)
        page += "<div>";
    return page + "deep</body></html>";
}

void BM_RawGumbo(benchmark::State &state)
{
    const QByteArray utf8 = decodeAnswer(menAnswer(int(state.range(0))), contentType).toUtf8();
    for (auto _ : state) {
        GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * utf8.size());
}

void readMenPage(benchmark::State &state, const QByteArray &answer)
{
    for (auto _ : state) {
        const HtmlDocument page(decodeAnswer(answer, contentType));
        benchmark::DoNotOptimize(parseMenOnline(page));
    }
    state.SetBytesProcessed(qint64(state.iterations()) * answer.size());
}

void BM_Program(benchmark::State &state)
{
    readMenPage(state, menAnswer(int(state.range(0))));
}

// Raw gumbo is left out here: it records an error with a copy of its whole stack for each
// unclosed element, and takes minutes.
void BM_ProgramDeepPage(benchmark::State &state)
{
    readMenPage(state, deepAnswer(int(state.range(0))));
}

// ---- Hostile pages ----

QString repeated(char c, qsizetype n)
{
    return QString(n, QLatin1Char(c));
}

// Words of text, n characters in all.
QString filler(qsizetype n)
{
    QString text;
    text.reserve(n + 8);
    while (text.size() < n)
        text += QStringLiteral("lorem ip ");
    text.truncate(n);
    return text;
}

// One man for each ID length from 1 to men, and one long image address that holds none of them.
QString menWithLongIds(int men, qsizetype imageLength)
{
    QString page = QStringLiteral("<html><body>");
    for (int i = 1; i <= men; ++i)
        page += QStringLiteral("<div class=info_f>N<br>") + repeated('q', i) + QStringLiteral("</div>");
    return page + QStringLiteral("<img src=\"") + repeated('z', imageLength) + QStringLiteral("\"></body></html>");
}

// IDs of every length up to 64 and many long image addresses: the largest photo search a page
// with sane IDs can ask for.
QString menWithManyImages(int men, int images)
{
    QString page = QStringLiteral("<html><body>");
    for (int i = 0; i < men; ++i)
        page += QStringLiteral("<div class=info_f>N<br>") + repeated('q', 1 + i % 64) + QStringLiteral("</div>");
    for (int i = 0; i < images; ++i)
        page += QStringLiteral("<img src=\"") + repeated('q', 2000) + QStringLiteral("\">");
    return page + QStringLiteral("</body></html>");
}

// depth men blocks each inside the one before, pageChars characters in all.
QString nestedMenBlocks(int depth, qsizetype pageChars)
{
    const QString text = filler(pageChars / depth);
    QString page = QStringLiteral("<html><body>");
    for (int i = 0; i < depth; ++i)
        page += QStringLiteral("<div class=info_f>Name<br>M") + QString::number(i) + QStringLiteral("<br>") + text;
    for (int i = 0; i < depth; ++i)
        page += QStringLiteral("</div>");
    return page + QStringLiteral("</body></html>");
}

// depth table cells each inside the one before, opened by open, pageChars characters in all.
QString nestedCells(const QString &open, int depth, qsizetype pageChars)
{
    const QString text = filler(pageChars / depth);
    QString page = QStringLiteral("<html><body>");
    for (int i = 0; i < depth; ++i)
        page += QStringLiteral("<table>") + open + text;
    for (int i = 0; i < depth; ++i)
        page += QStringLiteral("</td></tr></table>");
    return page + QStringLiteral("</body></html>");
}

QString nestedTitleCells(int depth, qsizetype pageChars)
{
    return nestedCells(QStringLiteral("<tr><td height=25 align=left valign=top>Template Title:<font class=color_grey>T"
                                      "</font>&nbsp;&nbsp;&nbsp; Template Category "),
                       depth, pageChars);
}

QString nestedTemplateRows(int depth, qsizetype pageChars)
{
    return nestedCells(QStringLiteral("<tr align=center bgcolor=#ffffff><td>1</td><td>2</td><td>3</td><td>"), depth,
                       pageChars);
}

template <typename Read>
void readHostile(benchmark::State &state, const QString &page, const Read &read)
{
    int refused = 0;
    for (auto _ : state) {
        try {
            read(page);
        } catch (const VelarionError &) {
            ++refused;
        }
    }
    state.counters["refused"] = refused;
    state.SetBytesProcessed(qint64(state.iterations()) * page.size());
}

void readMen(const QString &page)
{
    benchmark::DoNotOptimize(parseMenOnline(HtmlDocument(page)));
}

void readList(const QString &page)
{
    benchmark::DoNotOptimize(parseTemplateList(page));
}

void readTitles(const QString &page)
{
    benchmark::DoNotOptimize(parseTemplateTitles(page));
}

void BM_HostileLongIds(benchmark::State &state)
{
    readHostile(state, menWithLongIds(int(state.range(0)), state.range(1)), readMen);
}

void BM_HostileManyImages(benchmark::State &state)
{
    readHostile(state, menWithManyImages(int(state.range(0)), int(state.range(1))), readMen);
}

void BM_HostileNestedMen(benchmark::State &state)
{
    readHostile(state, nestedMenBlocks(int(state.range(0)), state.range(1) * 1024), readMen);
}

void BM_HostileNestedTitles(benchmark::State &state)
{
    readHostile(state, nestedTitleCells(int(state.range(0)), state.range(1) * 1024), readTitles);
}

void BM_HostileNestedRows(benchmark::State &state)
{
    readHostile(state, nestedTemplateRows(int(state.range(0)), state.range(1) * 1024), readList);
}

} // namespace

BENCHMARK(BM_RawGumbo)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Program)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramDeepPage)->Arg(100000)->Unit(benchmark::kMillisecond);
// Arguments: men and the image address's length; men and images; then depth and size in KB.
BENCHMARK(BM_HostileLongIds)->Args({1000, 100000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileManyImages)->Args({1000, 400})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileNestedMen)->Args({500, 1024})->Args({500, 4096})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileNestedTitles)->Args({120, 4096})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileNestedRows)->Args({120, 4096})->Unit(benchmark::kMillisecond);

VELARION_BENCHMARK_MAIN(QCoreApplication)
