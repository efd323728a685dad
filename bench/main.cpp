// Entry point of the benchmark executable: every bench/*.cpp registers its own cases.

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
