// A small process-wide cache of values derived from one stored document, each kept
// with the exact rows it was built from. A value is handed out only when the rows
// the caller has just read, inside its own read transaction, are byte for byte the
// rows it was built from, so a call always sees what is on disk at that moment: any
// change written by another process changes the rows and misses the cache.

#ifndef OSTREL_STORAGE_ROW_CACHE_H_
#define OSTREL_STORAGE_ROW_CACHE_H_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "storage/doc_rows.h"

namespace ostrel::storage {

// REQUIRES: T is built only from the rows (the same rows always give the same T).
template <class T>
class RowCache {
 public:
  explicit RowCache(size_t capacity) : capacity_(capacity) {}
  RowCache(const RowCache&) = delete;
  RowCache& operator=(const RowCache&) = delete;

  // The value stored under key when it was built from exactly rows; else null.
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
    if (entry == nullptr || entry->rows.snapshot != rows.snapshot || entry->rows.updates != rows.updates) {
      return nullptr;
    }
    return entry->value;
  }

  // Keeps value, built from rows, under key in place of any older one; the least
  // recently used entry goes when the cache is full.
  void store(std::string key, DocRows rows, std::shared_ptr<const T> value) {
    auto entry = std::make_shared<const Entry>(Entry{std::move(key), std::move(rows), std::move(value)});
    const std::lock_guard lock(mutex_);
    entries_.remove_if([&entry](const std::shared_ptr<const Entry>& old) { return old->key == entry->key; });
    entries_.push_front(std::move(entry));
    if (entries_.size() > capacity_) entries_.pop_back();
  }

 private:
  struct Entry {
    std::string key;
    DocRows rows;
    std::shared_ptr<const T> value;
  };

  const size_t capacity_;
  std::mutex mutex_;
  std::list<std::shared_ptr<const Entry>> entries_;  // most recently used first
};

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_ROW_CACHE_H_
