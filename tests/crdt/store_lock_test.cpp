#include "crdt/store_lock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "crdt/doc.h"
#include "crdt/fault.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"

namespace crdt {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until cond holds.
template <typename Cond>
bool eventually(Cond cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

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
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(writer_in);
  release = true;
  r1.join();
  r2.join();
  writer.join();
  EXPECT_TRUE(writer_in);
}

TEST(StoreLockTest, AWaitingWriterKeepsNewReadersOut) {
  StoreLock lock;
  std::atomic<bool> release_first{false};
  std::atomic<bool> first_in{false};
  std::atomic<bool> writer_done{false};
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
    std::this_thread::sleep_for(10ms);
    writer_done = true;
    lock.unlock();
  });
  std::this_thread::sleep_for(30ms);  // the writer is now waiting for the first reader
  std::atomic<bool> late_in{false};
  std::thread late([&] {
    lock.lock_shared();
    late_in = true;
    late_reader_saw_writer_done = writer_done.load();
    lock.unlock_shared();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(late_in);
  release_first = true;
  first.join();
  writer.join();
  late.join();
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

TEST(StoreLockTest, TransactionsOnDifferentDocumentsNest) {
  Doc a;
  Doc b;
  TransactionMut ta = a.transact_mut();
  TransactionMut tb = b.transact_mut();
  Transaction other = Doc().transact();
  SUCCEED();
}

}  // namespace
}  // namespace crdt
