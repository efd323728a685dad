#include "crdt/store_lock.h"

#include <algorithm>
#include <vector>

#include "crdt/fault.h"

namespace crdt {

namespace {

// The locks the current thread holds. A thread holds few locks at a time (a
// document and perhaps a subdocument), so a small list is enough.
thread_local std::vector<const StoreLock*> held_locks;

constexpr char kReentryMessage[] = "Transaction already open on this document in this thread";

}  // namespace

bool StoreLock::held_by_this_thread() const {
  return std::find(held_locks.begin(), held_locks.end(), this) != held_locks.end();
}

void StoreLock::enter_this_thread() {
  if (held_by_this_thread()) fault(kReentryMessage);
  held_locks.push_back(this);
}

void StoreLock::leave_this_thread() {
  auto it = std::find(held_locks.begin(), held_locks.end(), this);
  if (it != held_locks.end()) held_locks.erase(it);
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
