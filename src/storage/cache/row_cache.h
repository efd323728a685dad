// A small cache of values derived from one stored document, each kept with the exact
// rows it was built from. A value is handed out only when the rows the caller has just
// read, inside its own read transaction, are byte for byte the rows it was built from,
// so a call always sees what is on disk at that moment: any change written by another
// process changes the rows and misses the cache.

#ifndef OSTREL_STORAGE_CACHE_ROW_CACHE_H_
#define OSTREL_STORAGE_CACHE_ROW_CACHE_H_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "storage/docs/doc_rows.h"
#include "support/error.h"

namespace ostrel::storage {

// Thread-safe. REQUIRES: T is built only from the rows (the same rows always give the same T).
template <class T>
class RowCache {
 public:
  // At most capacity values, each built from at most max_row_bytes of rows.
  RowCache(size_t capacity, size_t max_row_bytes) : capacity_(capacity), max_row_bytes_(max_row_bytes) {}
  RowCache(const RowCache&) = delete;
  RowCache& operator=(const RowCache&) = delete;

  // The value kept under key when it was built from exactly rows; else build(rows),
  // a Result<std::shared_ptr<const T>>, kept under key in place of any older value
  // unless the rows pass the size cut-off. The least recently used value goes when
  // the cache is full. Failures are never kept.
  template <class Build>
  Result<std::shared_ptr<const T>> get(std::string key, DocRows rows, const Build& build) {
    if (auto kept = find(key, rows)) return kept;
    Result<std::shared_ptr<const T>> built = build(static_cast<const DocRows&>(rows));
    if (built && rows.bytes() <= max_row_bytes_) store(std::move(key), std::move(rows), *built);
    return built;
  }

  // How many calls of get found a kept value, and how many had to build one.
  size_t hits() const {
    const std::lock_guard lock(mutex_);
    return hits_;
  }
  size_t builds() const {
    const std::lock_guard lock(mutex_);
    return builds_;
  }

 private:
  struct Entry {
    std::string key;
    DocRows rows;
    std::shared_ptr<const T> value;
  };

  std::shared_ptr<const T> find(const std::string& key, const DocRows& rows) {
    std::shared_ptr<const Entry> entry;
    {
      const std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->key != key) continue;
        entries_.splice(entries_.begin(), entries_, it);  // most recently used first
        entry = *it;
        break;
      }
    }
    // Entries are never changed once stored, so the rows compare outside the lock.
    const bool fresh =
        entry != nullptr && entry->rows.snapshot == rows.snapshot && entry->rows.updates == rows.updates;
    const std::lock_guard lock(mutex_);
    ++(fresh ? hits_ : builds_);
    return fresh ? entry->value : nullptr;
  }

  void store(std::string key, DocRows rows, std::shared_ptr<const T> value) {
    auto entry = std::make_shared<const Entry>(Entry{std::move(key), std::move(rows), std::move(value)});
    const std::lock_guard lock(mutex_);
    entries_.remove_if([&entry](const std::shared_ptr<const Entry>& old) { return old->key == entry->key; });
    entries_.push_front(std::move(entry));
    if (entries_.size() > capacity_) entries_.pop_back();
  }

  const size_t capacity_;
  const size_t max_row_bytes_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<const Entry>> entries_;  // most recently used first
  size_t hits_ = 0;
  size_t builds_ = 0;
};

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_CACHE_ROW_CACHE_H_
