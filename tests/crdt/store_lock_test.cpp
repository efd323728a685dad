#include "crdt/store_lock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/doc.h"
#include "crdt/fault.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/map.h"
#include "testlib/eventually.h"

namespace crdt {
namespace {

using namespace std::chrono_literals;

using ostrel::testlib::eventually;

TEST(StoreLockTest, ReadersShareTheLockAndAWriterWaitsForAllOfThem) {
  StoreLock lock;
  std::atomic<int> readers_in{0};
  std::atomic<bool> release{false};
  std::atomic<bool> writer_in{false};
  auto reader = [&] {
    lock.lock_shared();
    ++readers_in;
    while (!release) std::this_thread::sleep_for(1ms);
    lock.unlock_shared();
  };
  std::thread r1(reader);
  std::thread r2(reader);
  ASSERT_TRUE(eventually([&] { return readers_in == 2; }));
  std::thread writer([&] {
    lock.lock();
    writer_in = true;
    lock.unlock();
  });
  // The writer is blocked in lock() while both readers are in.
  const bool writer_blocked = eventually([&] { return lock.waiting().writers == 1; });
  const bool entered_early = writer_in;
  release = true;
  r1.join();
  r2.join();
  writer.join();
  EXPECT_TRUE(writer_blocked);
  EXPECT_FALSE(entered_early);
  EXPECT_TRUE(writer_in);
  EXPECT_EQ(lock.waiting().writers, 0u);
}

TEST(StoreLockTest, AWaitingWriterKeepsNewReadersOut) {
  StoreLock lock;
  std::atomic<bool> release_first{false};
  std::atomic<bool> first_in{false};
  std::atomic<bool> writer_done{false};
  std::atomic<bool> late_in{false};
  std::atomic<bool> late_reader_saw_writer_done{false};
  std::thread first([&] {
    lock.lock_shared();
    first_in = true;
    while (!release_first) std::this_thread::sleep_for(1ms);
    lock.unlock_shared();
  });
  ASSERT_TRUE(eventually([&] { return first_in.load(); }));
  std::thread writer([&] {
    lock.lock();
    writer_done = true;
    lock.unlock();
  });
  const bool writer_blocked = eventually([&] { return lock.waiting().writers == 1; });
  std::thread late([&] {
    lock.lock_shared();
    late_in = true;
    late_reader_saw_writer_done = writer_done.load();
    lock.unlock_shared();
  });
  // The late reader is blocked although only a reader holds the lock: the writer waits.
  const bool late_blocked = eventually([&] { return lock.waiting().readers == 1; });
  const bool late_entered_early = late_in;
  release_first = true;
  first.join();
  writer.join();
  late.join();
  EXPECT_TRUE(writer_blocked);
  EXPECT_TRUE(late_blocked);
  EXPECT_FALSE(late_entered_early);
  EXPECT_TRUE(late_reader_saw_writer_done);
}

TEST(StoreLockTest, ReentryFaultsInsteadOfDeadlocking) {
  Doc doc;
  {
    TransactionMut txn = doc.transact_mut();
    EXPECT_THROW(doc.transact(), Fault);
    EXPECT_THROW(doc.transact_mut(), Fault);
  }
  {
    Transaction txn = doc.transact();
    EXPECT_THROW(doc.transact(), Fault);
    EXPECT_THROW(doc.transact_mut(), Fault);
  }
  // Everything was released: both kinds open again.
  { TransactionMut txn = doc.transact_mut(); }
  { Transaction txn = doc.transact(); }
}

TEST(StoreLockTest, ReentryFaultCarriesItsMessage) {
  Doc doc;
  Transaction txn = doc.transact();
  try {
    doc.transact_mut();
    FAIL() << "no fault";
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "Transaction already open on this document in this thread");
  }
}

// The lock belongs to one document: a thread holding one may open another, and each
// write lands in its own document.
TEST(StoreLockTest, TransactionsOnDifferentDocumentsNest) {
  Doc a;
  Doc b;
  const MapRef map_a = a.get_or_insert_map("m");
  const MapRef map_b = b.get_or_insert_map("m");
  {
    TransactionMut ta = a.transact_mut();
    TransactionMut tb = b.transact_mut();
    Transaction other = Doc().transact();
    map_a.insert(ta, "k", "in a");
    map_b.insert(tb, "k", "in b");
    EXPECT_THROW(a.transact(), Fault);  // still held here
  }
  EXPECT_EQ(*map_a.get(a.transact(), "k")->as_any(), Any("in a"));
  EXPECT_EQ(*map_b.get(b.transact(), "k")->as_any(), Any("in b"));
}

// A thread holds up to kMaxHeldPerThread locks; asking for one more faults without
// taking it, and once one is released, in any order, another may be taken.
TEST(StoreLockTest, AThreadHoldsABoundedNumberOfLocks) {
  constexpr size_t kMax = StoreLock::kMaxHeldPerThread;
  std::vector<StoreLock> locks(kMax + 1);
  for (size_t i = 0; i < kMax; ++i) {
    if (i % 2 == 0) {
      locks[i].lock();
    } else {
      locks[i].lock_shared();
    }
  }
  StoreLock& extra = locks[kMax];
  try {
    extra.lock_shared();
    FAIL() << "no fault";
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "Too many transactions open in this thread");
  }
  EXPECT_THROW(extra.lock(), Fault);
  EXPECT_FALSE(extra.held_by_this_thread());
  EXPECT_EQ(extra.waiting().readers, 0u);
  EXPECT_EQ(extra.waiting().writers, 0u);

  // Released from the middle: the locks taken before and after it stay held.
  locks[kMax / 2].unlock();
  EXPECT_FALSE(locks[kMax / 2].held_by_this_thread());
  for (size_t i = 0; i < kMax; ++i) {
    if (i != kMax / 2) {
      EXPECT_TRUE(locks[i].held_by_this_thread()) << i;
    }
  }
  extra.lock();
  EXPECT_TRUE(extra.held_by_this_thread());
  EXPECT_THROW(locks[kMax / 2].lock_shared(), Fault);

  extra.unlock();
  for (size_t i = 0; i < kMax; ++i) {
    if (i == kMax / 2) continue;
    if (i % 2 == 0) {
      locks[i].unlock();
    } else {
      locks[i].unlock_shared();
    }
  }
  for (const StoreLock& lock : locks) EXPECT_FALSE(lock.held_by_this_thread());
}

// What a thread holds is its own: another thread takes as many locks, and those the
// first holds are not held there.
TEST(StoreLockTest, EachThreadCountsItsOwnLocks) {
  constexpr size_t kMax = StoreLock::kMaxHeldPerThread;
  std::vector<StoreLock> mine(kMax);
  std::vector<StoreLock> theirs(kMax);
  for (StoreLock& lock : mine) lock.lock_shared();
  bool took_all = false;
  bool sees_mine = true;
  std::thread other([&] {
    size_t taken = 0;
    try {
      for (; taken < kMax; ++taken) theirs[taken].lock_shared();
      took_all = true;
    } catch (const Fault&) {
    }
    sees_mine = mine.front().held_by_this_thread();
    for (size_t i = 0; i < taken; ++i) theirs[i].unlock_shared();
  });
  other.join();
  EXPECT_TRUE(took_all);
  EXPECT_FALSE(sees_mine);
  for (StoreLock& lock : mine) lock.unlock_shared();
}

}  // namespace
}  // namespace crdt
