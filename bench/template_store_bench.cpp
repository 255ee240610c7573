// The choice of the next template, called once per man, with 100 ticked templates.

#include "storage/template_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

// The store reads dir.path() in its initializer, so dir must stay declared before store, since
// members start in declaration order; the constructor fills table C100200 with 100 ticked
// templates, odd numbers marked B and even ones A.
struct Store {
    QTemporaryDir dir;
    TemplateStore store{dir.path() + QStringLiteral("/"), [](const QString &, int) {}};
    Store()
    {
        store.createTemplateTable(QStringLiteral("C100200"));
        for (int i = 0; i < 100; ++i) {
            store.insertTemplate(QStringLiteral("C100200"), QString::number(i), QStringLiteral("AT%1").arg(i),
                                 i % 2 ? QStringLiteral("B") : QStringLiteral("A"), QStringLiteral("title"));
            store.setTicked(QStringLiteral("C100200"), i, true);
        }
    }
};

void BM_ChooseNextTemplate(benchmark::State &state)
{
    Store s;
    // Argument 0 or 1 becomes the quotaA flag, so the two runs compare the choice with and without
    // it.
    const bool quotaA = state.range(0) != 0;
    std::optional<Template> last;
    for (auto _ : state) {
        // Each chosen template is passed back as the last one for the next call, as when choosing
        // for man after man.
        last = s.store.chooseNextTemplate(QStringLiteral("C100200"), last, false, quotaA, false).tpl;
        benchmark::DoNotOptimize(last);
    }
}

void BM_Tick(benchmark::State &state)
{
    Store s;
    int line = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.store.setTicked(QStringLiteral("C100200"), line++ % 100, true));
}

} // namespace

BENCHMARK(BM_ChooseNextTemplate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

VELARION_BENCHMARK_MAIN(QCoreApplication)
