// Cost of importing media: a batch of 20 files of 5 MiB each (100 MiB, the most one
// request may hold) read from the import folder, recognised, hashed, and stored as new
// blob rows inside a write transaction that is rolled back after each run, so that
// every iteration inserts. Four files are PNG images, sixteen are attachments.

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "media/blob_storage.h"
#include "media/prepare_media.h"
#include "storage/sqlite.h"
#include "storage/storage.h"
#include "storage/workspace.h"
#include "testlib/scratch_dir.h"
#include "testlib/storage_handle.h"
#include "testlib/workspace_db.h"

namespace {

using ostrel::Media;
using ostrel::Result;

constexpr int kFiles = 20;
constexpr size_t kFileBytes = 5 * 1024 * 1024;
constexpr int kImages = 4;
constexpr const char* kWorkspace = "bench";

template <typename T>
T or_abort(Result<T> result) {
  if (!result) abort();
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The data folder with its workspace and the batch in "mcp-imports"; removed at the end.
class MediaBatch {
 public:
  MediaBatch() : dir_(or_abort(ostrel::testlib::ScratchDir::create("media-bench-"))) {
    or_abort(ostrel::testlib::create_workspace_db(dir_.path(), kWorkspace));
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
        const uint8_t header[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                  'I', 'H', 'D', 'R', 0, 0, 0x0F, 0, 0, 0, 0x0B, 0x40};  // 3840 x 2880
        std::memcpy(bytes.data(), header, sizeof header);
      }
      const std::string name = "file-" + std::to_string(i) + (image ? ".png" : ".bin");
      std::ofstream(dir_.path() / "mcp-imports" / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      media_.push_back(Media{.id = "m" + std::to_string(i), .file_path = name, .position = {0, 0}});
    }
  }

  const std::filesystem::path& data_dir() const { return dir_.path(); }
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
    auto transaction = or_abort(
        ostrel::sqlite::Transaction::begin(connection, ostrel::sqlite::TransactionKind::kImmediate));
    auto prepared = or_abort(ostrel::media::prepare_media(media.data_dir(), media.media()));
    or_abort(ostrel::media::store_media_blobs(connection, prepared));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFiles} * int64_t{kFileBytes});
}
BENCHMARK(BM_PrepareAndStoreMedia)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
