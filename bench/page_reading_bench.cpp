// Reading a men online page: raw gumbo (parse and destroy, default options) on the page's UTF-8
// bytes, against the program's whole processing of the same answer (decoding, the page reader,
// the men blocks and their photos). The ratio of the two, per size, is the reader's overhead.

#include "demo_site.h"
#include "site/html_document.h"
#include "site/men_online.h"
#include "site/site_connection.h"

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
    const QByteArray utf8 = SiteConnection::decodeAnswer(menAnswer(int(state.range(0))), contentType).toUtf8();
    for (auto _ : state) {
        GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * utf8.size());
}

void readMenPage(benchmark::State &state, const QByteArray &answer)
{
    for (auto _ : state) {
        const HtmlDocument page(SiteConnection::decodeAnswer(answer, contentType));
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

} // namespace

BENCHMARK(BM_RawGumbo)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Program)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramDeepPage)->Arg(100000)->Unit(benchmark::kMillisecond);

VELARION_BENCHMARK_MAIN(QCoreApplication)
