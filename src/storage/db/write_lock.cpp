/*
 * acquire takes the mutex and returns a Guard owning it; the Guard's destructor poisons the lock
 * when a new exception unwinds it.
 */
#include "storage/db/write_lock.h"

#include <exception>

namespace ostrel::storage {

WriteLock::Guard::Guard(WriteLock& lock, std::unique_lock<std::mutex> held)
    : lock_(&lock), held_(std::move(held)), exceptions_at_start_(std::uncaught_exceptions()) {}

WriteLock::Guard::~Guard() {
  // A moved-from guard owns nothing and must not poison; a higher exception count than at
  // construction means this guard is being unwound.
  if (held_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) lock_->poisoned_ = true;
}

Result<WriteLock::Guard> WriteLock::acquire() {
  std::unique_lock<std::mutex> held(mutex_);
  if (poisoned_) return fail("Write lock poisoned");
  return Guard(*this, std::move(held));
}

}  // namespace ostrel::storage
