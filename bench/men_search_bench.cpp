// The men online page: one parse serving the search and every photo, against a per-man search.

#include "demo_site.h"
#include "site/html_document.h"
#include "site/men_online.h"

#include <QCoreApplication>
#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

// Builds a demo men online page; each man gets an ID from M100000 upward, and every third man,
// starting with the first (i % 3 == 0), gets false as the third field.
QString pageOf(int men)
{
    std::vector<demo::DemoMan> list;
    for (int i = 0; i < men; ++i)
        list.push_back({"Man " + std::to_string(i), "M" + std::to_string(100000 + i), i % 3 != 0});
    return QString::fromStdString(demo::DemoSite::menOnlinePage(list, true));
}

void BM_ParseAndSearch(benchmark::State &state)
{
    const QString page = pageOf(int(state.range(0)));
    // The document is built inside the loop, so this time covers parsing as well as the search,
    // unlike BM_SearchOnParsedPage, which parses once before timing.
    for (auto _ : state) {
        const HtmlDocument doc(page);
        benchmark::DoNotOptimize(parseMenOnline(doc));
    }
    // The count of men lets Complexity() fit the growth of time over 200, 1000 and 4000 men.
    state.SetComplexityN(state.range(0));
}

void BM_SearchOnParsedPage(benchmark::State &state)
{
    const HtmlDocument doc(pageOf(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseMenOnline(doc));
    state.SetComplexityN(state.range(0));
}

// The per-man photo lookup: every man scans every element of the page.
void BM_NaivePerManPhotos(benchmark::State &state)
{
    const HtmlDocument doc(pageOf(int(state.range(0))));
    // The men are found once, outside timing, so the loop times only the hasPhoto calls; set
    // against BM_SearchOnParsedPage, it shows what the one-pass search saves.
    const menArr men = parseMenOnline(doc);
    for (auto _ : state) {
        for (const Man &m : men)
            benchmark::DoNotOptimize(hasPhoto(doc, m.id));
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_ParseAndSearch)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_SearchOnParsedPage)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_NaivePerManPhotos)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();

VELARION_BENCHMARK_MAIN(QCoreApplication)
