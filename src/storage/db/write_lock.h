// The write lock of a storage handle: a mutex over nothing that serialises every write.
// A write that ends abnormally (an exception leaving it) while holding the lock
// poisons it, and every later write through the handle is refused. A session already
// runs its writes one at a time; the lock stays because the handle is not the
// session's alone, and no caller's safety may hang on how another schedules its writes.

#ifndef OSTREL_STORAGE_DB_WRITE_LOCK_H_
#define OSTREL_STORAGE_DB_WRITE_LOCK_H_

#include <mutex>

#include "support/error.h"

namespace ostrel::storage {

class WriteLock {
 public:
  // Holds the lock until destroyed; destroyed by an exception unwinding past it, it
  // poisons the lock first.
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class WriteLock;
    Guard(WriteLock& lock, std::unique_lock<std::mutex> held);

    WriteLock* lock_;
    std::unique_lock<std::mutex> held_;
    int exceptions_at_start_;
  };

  WriteLock() = default;
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  // Waits for the lock. When it is poisoned, releases it and fails with
  // "Write lock poisoned".
  Result<Guard> acquire();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DB_WRITE_LOCK_H_
