// The built program over its own copy of the basic fixture, with a session open: where
// the benchmarks that drive the program over stdio start. Any failure aborts.

#ifndef BENCH_FIXTURE_PROGRAM_H_
#define BENCH_FIXTURE_PROGRAM_H_

#include <filesystem>
#include <functional>
#include <string_view>

#include "testlib/program_process.h"
#include "testlib/scratch_dir.h"

namespace ostrel::bench {

struct FixtureProgram {
  testlib::ScratchDir dir;  // the copy, removed after the program has gone
  testlib::ProgramProcess program;
};

// Copies the basic fixture into a new scratch folder named from scratch_prefix, lets
// `prepare` change the copy (its data directory), and starts the program, built
// beside this executable, over it; writes enabled or not.
FixtureProgram serve_basic_fixture(std::string_view scratch_prefix, bool writes,
                                   const std::function<void(const std::filesystem::path&)>& prepare = {});

}  // namespace ostrel::bench

#endif  // BENCH_FIXTURE_PROGRAM_H_
