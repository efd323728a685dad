#include "crdt/store_lock.h"

#include <algorithm>
#include <type_traits>

#include "crdt/fault.h"

namespace crdt {

namespace {

// The locks the current thread holds, in a fixed array: the record allocates nothing
// and registers no destructor for the thread's exit, so no thread, idle or ending,
// holds memory for it.
struct HeldLocks {
  const StoreLock* locks[StoreLock::kMaxHeldPerThread];
  size_t count;

  const StoreLock** begin() { return locks; }
  const StoreLock** end() { return locks + count; }
};
static_assert(std::is_trivially_destructible_v<HeldLocks>);

constinit thread_local HeldLocks held_locks{};

constexpr char kReentryMessage[] = "Transaction already open on this document in this thread";
constexpr char kTooManyMessage[] = "Too many transactions open in this thread";

}  // namespace

bool StoreLock::held_by_this_thread() const {
  return std::find(held_locks.begin(), held_locks.end(), this) != held_locks.end();
}

void StoreLock::enter_this_thread() {
  if (held_by_this_thread()) fault(kReentryMessage);
  if (held_locks.count == kMaxHeldPerThread) fault(kTooManyMessage);
  held_locks.locks[held_locks.count++] = this;
}

void StoreLock::leave_this_thread() {
  const StoreLock** it = std::find(held_locks.begin(), held_locks.end(), this);
  if (it == held_locks.end()) return;
  // A guard may be released before one taken after it.
  std::copy(it + 1, held_locks.end(), it);
  --held_locks.count;
}

StoreLock::Waiting StoreLock::waiting() const {
  // A waiting count is raised and the wait entered under the mutex, so what is seen
  // here are threads that are blocked.
  std::lock_guard<std::mutex> guard(mutex_);
  return Waiting{readers_waiting_, writers_waiting_};
}

void StoreLock::lock_shared() {
  enter_this_thread();
  std::unique_lock<std::mutex> guard(mutex_);
  ++readers_waiting_;
  readers_may_enter_.wait(guard, [this] { return !writer_ && writers_waiting_ == 0; });
  --readers_waiting_;
  ++readers_;
}

void StoreLock::unlock_shared() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --readers_;
    if (readers_ == 0 && writers_waiting_ > 0) writer_may_enter_.notify_one();
  }
  leave_this_thread();
}

void StoreLock::lock() {
  enter_this_thread();
  std::unique_lock<std::mutex> guard(mutex_);
  ++writers_waiting_;
  writer_may_enter_.wait(guard, [this] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  writer_ = true;
}

void StoreLock::unlock() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    writer_ = false;
    if (writers_waiting_ > 0) {
      writer_may_enter_.notify_one();
    } else {
      readers_may_enter_.notify_all();
    }
  }
  leave_this_thread();
}

}  // namespace crdt
