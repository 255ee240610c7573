/*
 * Supplies the whole main function of a benchmark program, so that each benchmark source ends with
 * one use of this macro, naming its Qt application class.
 */
#pragma once
// The entry of a benchmark program: a Qt application object of the given kind around Google Benchmark.

#include <benchmark/benchmark.h>

// The application object is made first and lives until main returns, so every benchmark runs with
// it in place; Qt takes its own options out of argv before Google Benchmark reads the rest. The
// exit status is 0 whatever the benchmarks report.
#define VELARION_BENCHMARK_MAIN(Application)                                                                     \
    int main(int argc, char **argv)                                                                              \
    {                                                                                                            \
        Application app(argc, argv);                                                                             \
        benchmark::Initialize(&argc, argv);                                                                      \
        benchmark::RunSpecifiedBenchmarks();                                                                     \
        benchmark::Shutdown();                                                                                   \
        return 0;                                                                                                \
    }
