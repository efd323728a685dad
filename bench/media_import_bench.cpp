// Cost of importing media: a batch of 20 files of 5 MiB each (100 MiB, the most one
// request may hold) read from the import folder, recognised, hashed, and stored as new
// blob rows. Four files are PNG images, sixteen are attachments. Inside the storage
// layer the write transaction is rolled back after each run; through the program over
// stdio the workspace database is put back as it was before each call, so that every
// iteration inserts.

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "media/prepare_media.h"
#include "storage/db/sqlite.h"
#include "storage/db/workspace_db.h"
#include "storage/ops/blob_storage.h"
#include "storage/storage.h"
#include "testlib/image_bytes.h"
#include "testlib/mcp_client.h"
#include "testlib/program_process.h"
#include "testlib/scratch_dir.h"
#include "testlib/storage_handle.h"
#include "testlib/workspace_db.h"

namespace {

using ostrel::Media;
using ostrel::Result;

constexpr int kFiles = 20;
constexpr size_t kFileBytes = 5 * 1024 * 1024;
constexpr int kImages = 4;
constexpr const char* kWorkspace = "basic";

template <typename T>
T or_abort(Result<T> result) {
  if (!result) abort();
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A copy of the basic fixture (whose canvas document "board" takes the blocks) with the
// batch in "mcp-imports"; removed at the end.
class MediaBatch {
 public:
  MediaBatch() : dir_(or_abort(ostrel::testlib::ScratchDir::create("media-bench-"))) {
    or_abort(ostrel::testlib::copy_tree_writable(std::filesystem::path(OSTREL_FIXTURES_DIR) / "basic", dir_.path()));
    storage_ = or_abort(ostrel::testlib::open_storage(dir_.path(), {.writes = true}));
    std::filesystem::create_directory(dir_.path() / "mcp-imports");
    std::mt19937_64 random(20);
    std::vector<uint8_t> bytes(kFileBytes);
    for (int i = 0; i < kFiles; ++i) {
      for (size_t k = 0; k < bytes.size(); k += 8) {
        const uint64_t r = random();
        std::memcpy(bytes.data() + k, &r, 8);
      }
      const bool image = i < kImages;
      if (image) {
        const std::vector<uint8_t> header = ostrel::testlib::png_bytes(3840, 2880);
        std::memcpy(bytes.data(), header.data(), header.size());
      }
      const std::string name = "file-" + std::to_string(i) + (image ? ".png" : ".bin");
      std::ofstream(dir_.path() / "mcp-imports" / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      media_.push_back(Media{.id = "m" + std::to_string(i), .file_path = name, .position = {0, 0}});
    }
  }

  const std::filesystem::path& data_dir() const { return dir_.path(); }
  std::filesystem::path db() const { return ostrel::testlib::workspace_db_path(data_dir(), kWorkspace); }
  const std::vector<Media>& media() const { return media_; }
  ostrel::sqlite::Connection connect() const {
    return or_abort(ostrel::storage::open_workspace(*storage_, kWorkspace, ostrel::storage::Access::kWrite));
  }

 private:
  ostrel::testlib::ScratchDir dir_;
  std::optional<ostrel::Storage> storage_;
  std::vector<Media> media_;
};

const MediaBatch& batch() {
  static const MediaBatch built;
  return built;
}

void BM_PrepareMedia(benchmark::State& state) {
  const MediaBatch& media = batch();
  for (auto _ : state) {
    auto prepared = or_abort(ostrel::media::prepare_media(media.data_dir(), media.media()));
    benchmark::DoNotOptimize(prepared);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFiles} * int64_t{kFileBytes});
}
BENCHMARK(BM_PrepareMedia)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareAndStoreMedia(benchmark::State& state) {
  const MediaBatch& media = batch();
  ostrel::sqlite::Connection connection = media.connect();
  for (auto _ : state) {
    auto transaction =
        or_abort(ostrel::sqlite::Transaction::begin(connection, ostrel::sqlite::TransactionKind::kImmediate));
    auto prepared = or_abort(ostrel::media::prepare_media(media.data_dir(), media.media()));
    or_abort(ostrel::storage::store_media_blobs(connection, prepared));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFiles} * int64_t{kFileBytes});
}
BENCHMARK(BM_PrepareAndStoreMedia)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole import tool through the program: write gate with its backup, preparation,
// blob rows, the board's image and attachment blocks, readback and commit. Runs last:
// it leaves the database as it found it, but only after its final call.
void BM_ImportMediaOverStdio(benchmark::State& state) {
  const MediaBatch& media = batch();
  const std::filesystem::path pristine = media.data_dir() / "pristine.db";
  std::filesystem::copy_file(media.db(), pristine, std::filesystem::copy_options::overwrite_existing);
  nlohmann::json entries = nlohmann::json::array();
  for (const Media& item : media.media()) {
    entries.push_back({{"id", item.id}, {"filePath", item.file_path}, {"position", item.position}});
  }
  const nlohmann::json arguments{{"workspaceId", kWorkspace}, {"documentId", "board"}, {"media", entries}};
  auto program = or_abort(ostrel::testlib::ProgramProcess::start(
      {.program = ostrel::testlib::beside_this_executable("ostrel-local-mcp"),
       .environment = {"OSTREL_DATA_DIR=" + media.data_dir().string(), "OSTREL_ENABLE_WRITES=1"}}));
  or_abort(ostrel::testlib::open_session(program, "bench"));
  int next_id = 1;
  for (auto _ : state) {
    std::filesystem::copy_file(pristine, media.db(), std::filesystem::copy_options::overwrite_existing);
    const std::string request = ostrel::testlib::tool_call(next_id++, "ostrel_import_media", arguments);
    const auto start = ostrel::testlib::Clock::now();
    program.send_line(request);
    const auto answer = program.read_line();
    state.SetIterationTime(std::chrono::duration<double>(ostrel::testlib::Clock::now() - start).count());
    if (!answer) abort();
    const nlohmann::json parsed = nlohmann::json::parse(*answer);
    const nlohmann::json* result = ostrel::testlib::structured(parsed);
    if (result == nullptr || result->value("importedMedia", nlohmann::json::array()).size() != kFiles) abort();
  }
  program.finish(std::chrono::seconds(30));
  std::filesystem::copy_file(pristine, media.db(), std::filesystem::copy_options::overwrite_existing);
  state.SetBytesProcessed(state.iterations() * int64_t{kFiles} * int64_t{kFileBytes});
}
BENCHMARK(BM_ImportMediaOverStdio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
