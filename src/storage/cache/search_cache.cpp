/*
 * Each Call takes a number from a counter shared under the mutex. Its find, store and
 * forget_unseen each lock again and look the workspace up by name, since another call may have
 * dropped it meanwhile. Documents record the last call that found or stored them, and workspaces
 * the last call that searched them; forget_unseen and eviction rely on these numbers. Byte totals
 * per workspace and for the whole cache change together on every insert and erase.
 */
#include "storage/cache/search_cache.h"

#include <algorithm>

namespace ostrel::storage {
namespace {

// What a kept document costs: its texts and id, and about what the map node, the
// shared text's control block and the allocator add.
size_t bytes_of(std::string_view doc_id, const documents::SearchText& text) {
  // A fixed estimate added per document, which only changes how many fit the budget: texts of
  // 2,700 bytes and a 10-byte id count as 2,870.
  constexpr size_t kOverhead = 160;
  return kOverhead + doc_id.size() + text.title.capacity() + text.lower_title.capacity() +
         text.lower_markdown.capacity() + text.snippet.capacity();
}

}  // namespace

SearchCache::Call SearchCache::call(std::string workspace) {
  const std::lock_guard lock(mutex_);
  // Pre-increment makes the first call number 1, above the zero that seen and used start from.
  const uint64_t number = ++calls_;
  Workspace* found = find_workspace(workspace);
  if (found != nullptr) found->used = number;
  // A workspace entry left with no documents counts as cold, like one never searched.
  const bool cold = found == nullptr || found->documents.empty();
  return Call(*this, std::move(workspace), number, cold);
}

size_t SearchCache::bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

size_t SearchCache::documents(std::string_view workspace) const {
  const std::lock_guard lock(mutex_);
  const auto found = workspaces_.find(workspace);
  return found != workspaces_.end() ? found->second.documents.size() : 0;
}

size_t SearchCache::hits() const {
  const std::lock_guard lock(mutex_);
  return hits_;
}

SearchCache::Workspace* SearchCache::find_workspace(std::string_view workspace) {
  const auto found = workspaces_.find(workspace);
  return found != workspaces_.end() ? &found->second : nullptr;
}

bool SearchCache::drop_workspace_other_than(std::string_view workspace) {
  auto oldest = workspaces_.end();
  for (auto it = workspaces_.begin(); it != workspaces_.end(); ++it) {
    // Takes the smallest used number among the other workspaces; of equal numbers, the first met
    // in map order goes.
    if (it->first != workspace && (oldest == workspaces_.end() || it->second.used < oldest->second.used)) oldest = it;
  }
  if (oldest == workspaces_.end()) return false;
  bytes_ -= oldest->second.bytes;
  workspaces_.erase(oldest);
  return true;
}

std::shared_ptr<const documents::SearchText> SearchCache::Call::find(std::string_view doc_id,
                                                                     const RowsDigest& digest) {
  const std::lock_guard lock(cache_.mutex_);
  Workspace* workspace = cache_.find_workspace(workspace_);
  if (workspace == nullptr) return nullptr;
  const auto found = workspace->documents.find(doc_id);
  if (found == workspace->documents.end() || found->second.digest != digest) return nullptr;
  // max keeps seen from moving back when an older call finds the document after a newer one has.
  found->second.seen = std::max(found->second.seen, number_);
  ++cache_.hits_;
  return found->second.text;
}

void SearchCache::Call::store(std::string_view doc_id, const RowsDigest& digest,
                              std::shared_ptr<const documents::SearchText> text) {
  const size_t bytes = bytes_of(doc_id, *text);
  const std::lock_guard lock(cache_.mutex_);
  Workspace* workspace = cache_.find_workspace(workspace_);
  if (workspace != nullptr) {
    // The old entry is removed even when the new text will not be kept, so no stale text for
    // doc_id survives a store.
    if (const auto old = workspace->documents.find(doc_id); old != workspace->documents.end()) {
      workspace->bytes -= old->second.bytes;
      cache_.bytes_ -= old->second.bytes;
      workspace->documents.erase(old);
    }
  }
  // What would not fit even with every other workspace dropped is not kept, and
  // drops nothing.
  if ((workspace != nullptr ? workspace->bytes : 0) + bytes > cache_.budget_) return;
  // Drops other workspaces whole, least recently searched first, until the new document fits.
  while (cache_.bytes_ + bytes > cache_.budget_) {
    if (!cache_.drop_workspace_other_than(workspace_)) return;
  }
  if (workspace == nullptr) {
    // Created only after the budget checks, so a document too large to keep leaves no empty
    // workspace behind.
    workspace = &cache_.workspaces_[workspace_];
    workspace->used = number_;
  }
  workspace->documents.insert_or_assign(std::string(doc_id), Document{digest, std::move(text), bytes, number_});
  workspace->bytes += bytes;
  cache_.bytes_ += bytes;
}

void SearchCache::Call::forget_unseen() {
  const std::lock_guard lock(cache_.mutex_);
  Workspace* workspace = cache_.find_workspace(workspace_);
  if (workspace == nullptr) return;
  std::erase_if(workspace->documents, [&](const auto& entry) {
    // A document with seen at or above this call's number was found or stored by this call or a
    // later one, and stays.
    if (entry.second.seen >= number_) return false;
    workspace->bytes -= entry.second.bytes;
    cache_.bytes_ -= entry.second.bytes;
    return true;
  });
}

}  // namespace ostrel::storage
