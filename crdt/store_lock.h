// The blocking reader-writer lock around a document's store. Readers share it, a
// writer holds it alone, and a waiting writer keeps new readers out. It is not
// re-entrant: a thread asking again for a lock it holds gets a fault, not a hang.
// A thread holds a few such locks at once at most, and a fault tells it when it asks
// for more.

#ifndef CRDT_STORE_LOCK_H_
#define CRDT_STORE_LOCK_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace crdt {

class StoreLock {
 public:
  // The most store locks one thread may hold at once. A transaction on a document
  // holds one, and one on a subdocument it integrates, settles or destroys meanwhile
  // holds a second; destroying loaded subdocuments takes one more per level.
  static constexpr size_t kMaxHeldPerThread = 8;

  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Blocks while a writer holds or awaits the lock. Faults when this thread
  // already holds the lock, or kMaxHeldPerThread locks.
  void lock_shared();
  // REQUIRES: this thread holds the lock shared.
  void unlock_shared();
  // Blocks until no reader or writer holds the lock. Faults when this thread
  // already holds the lock, or kMaxHeldPerThread locks.
  void lock();
  // REQUIRES: this thread holds the lock exclusively.
  void unlock();

  // Whether the calling thread holds this lock, shared or exclusively.
  bool held_by_this_thread() const;

  // The threads blocked in lock_shared and in lock right now, so that a caller (a
  // test) can wait for a thread to be blocked instead of guessing with a sleep.
  struct Waiting {
    uint64_t readers = 0;
    uint32_t writers = 0;
  };
  Waiting waiting() const;

 private:
  void enter_this_thread();
  void leave_this_thread();

  mutable std::mutex mutex_;
  std::condition_variable readers_may_enter_;
  std::condition_variable writer_may_enter_;
  uint64_t readers_ = 0;
  uint64_t readers_waiting_ = 0;
  uint32_t writers_waiting_ = 0;
  bool writer_ = false;
};

// Holds a StoreLock shared for its life.
class SharedStoreGuard {
 public:
  explicit SharedStoreGuard(StoreLock& lock) : lock_(&lock) { lock_->lock_shared(); }
  SharedStoreGuard(SharedStoreGuard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
  SharedStoreGuard& operator=(SharedStoreGuard&&) = delete;
  ~SharedStoreGuard() {
    if (lock_ != nullptr) lock_->unlock_shared();
  }

 private:
  StoreLock* lock_;
};

// Holds a StoreLock exclusively until released or destroyed.
class ExclusiveStoreGuard {
 public:
  explicit ExclusiveStoreGuard(StoreLock& lock) : lock_(&lock) { lock_->lock(); }
  ExclusiveStoreGuard(ExclusiveStoreGuard&& other) noexcept : lock_(other.lock_) {
    other.lock_ = nullptr;
  }
  ExclusiveStoreGuard& operator=(ExclusiveStoreGuard&&) = delete;
  ~ExclusiveStoreGuard() { release(); }

  // Unlocks now; later calls do nothing.
  void release() {
    if (lock_ != nullptr) lock_->unlock();
    lock_ = nullptr;
  }

 private:
  StoreLock* lock_;
};

}  // namespace crdt

#endif  // CRDT_STORE_LOCK_H_
