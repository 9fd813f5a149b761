#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/thread/lifetime.h"
#include "corvane/thread/spin_lock.h"

namespace corvane::thread {
namespace {

// Owns its lifetime, as every user of a lifetime does.
class Storage {
 public:
  Storage() : lifetime_(Lifetime<Storage>::Create(this)) {}
  std::function<void(const std::string&)> ReleaseCallback() {
    return lifetime_->Wrap(&Storage::Release);
  }
  std::vector<std::string>* released = nullptr;

 private:
  void Release(const std::string& uri) { released->push_back(uri); }
  std::shared_ptr<Lifetime<Storage>> lifetime_;
};

TEST(Lifetime, WrapperCallsItsTargetWhileItLivesAndNothingAfterwards) {
  std::vector<std::string> released;
  std::function<void(const std::string&)> release;
  {
    Storage storage;
    storage.released = &released;
    release = storage.ReleaseCallback();
    release("file:///a.mp3");
  }
  release("file:///b.mp3");  // the storage is gone
  EXPECT_EQ(released, std::vector<std::string>{"file:///a.mp3"});
}

// Closes itself from a call that came through its own wrapper, and wraps once more on the way out,
// when it is gone already.
class SelfClosing {
 public:
  SelfClosing() : lifetime_(Lifetime<SelfClosing>::Create(this)) {}
  ~SelfClosing() { *calls += 100; }
  std::function<void()> CloseCallback() { return lifetime_->Wrap(&SelfClosing::Close); }

  int* calls = nullptr;
  std::function<void()>* wrappedAfterwards = nullptr;

 private:
  void Close() {
    ++*calls;
    Lifetime<SelfClosing>* lifetime = lifetime_.get();
    std::function<void()>* afterwards = wrappedAfterwards;
    delete this;
    // The running call still holds the lifetime, so it can wrap; what it wraps finds nobody.
    *afterwards = lifetime->Wrap(&SelfClosing::Close);
  }
  std::shared_ptr<Lifetime<SelfClosing>> lifetime_;
};

TEST(Lifetime, WrappersMadeWhenTheOwnerIsGoneDoNothing) {
  int calls = 0;
  std::function<void()> afterwards;
  auto* closing = new SelfClosing;
  closing->calls = &calls;
  closing->wrappedAfterwards = &afterwards;
  std::function<void()> close = closing->CloseCallback();
  close();
  EXPECT_EQ(calls, 101);  // one call, then the destructor
  ASSERT_TRUE(afterwards);
  afterwards();
  close();
  EXPECT_EQ(calls, 101);
}

TEST(SpinFlag, ScopedLocksTakeAndReleaseTheFlag) {
  SpinFlag flag{0};
  {
    ScopedSpinLock lock(flag);
    EXPECT_EQ(flag.load(), 1);
    ScopedTryLock attempt(flag);  // held: the try fails and must not release at scope end
    EXPECT_FALSE(attempt.IsAcquired());
  }
  EXPECT_EQ(flag.load(), 0);

  flag.store(1);
  { ScopedTryLock attempt(flag); }
  EXPECT_EQ(flag.load(), 1);  // someone else's hold survives a failed try

  flag.store(0);
  {
    ScopedTryLock attempt(flag);
    EXPECT_TRUE(attempt);
    EXPECT_EQ(flag.load(), 1);
  }
  EXPECT_EQ(flag.load(), 0);
}

}  // namespace
}  // namespace corvane::thread
