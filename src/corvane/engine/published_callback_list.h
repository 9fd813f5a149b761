#pragma once
// A callback list that one thread changes (the message thread: additions and handle destruction)
// while another may be calling it (the audio thread). Every change publishes a new immutable list
// of entries; a call walks the list it found when it started, so an addition is first called in
// the next call, and a removal marks its entry dead at once, so it is not called again. The old
// list and the removed entries are freed once every call that may still see them has left,
// which the changing thread waits for through a reader gate: calling locks, allocates, frees and
// waits for nothing.
//
// A change made from inside a call on the calling thread itself (a callback that drops a handle)
// does not wait for its own call; what it retires is freed at the next change made outside any
// call, or with the list.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/audio/cache/reader_gate.h"
#include "corvane/core/noncopyable.h"
#include "corvane/data/callback_handle_base.h"

namespace corvane::quillfin::engine {

template <typename... Args>
class PublishedCallbackList : private corvane::noncopyable {
  struct Entry;

 public:
  using Callback = std::function<void(Args...)>;

  // One registration; destroying it (on the changing thread) removes the callback.
  class Handle : public data::CallbackHandleBase {
   public:
    ~Handle() override {
      if (list_ != nullptr) list_->Remove(entry_);
    }

   private:
    friend class PublishedCallbackList;
    Handle(PublishedCallbackList* list, Entry* entry) : list_(list), entry_(entry) {}
    PublishedCallbackList* list_;  // none once the list has gone
    Entry* entry_;
  };

  PublishedCallbackList() : current_(new Snapshot) {}

  // Nobody calls the list any more; handles that outlive it do nothing when destroyed.
  ~PublishedCallbackList() {
    for (const std::unique_ptr<Entry>& entry : entries_) entry->handle->list_ = nullptr;
    delete current_.load();
  }

  // The changing thread: appends a callback, first called by the next call that starts.
  std::unique_ptr<Handle> Add(Callback callback) {
    auto entry = std::make_unique<Entry>(std::move(callback));
    std::unique_ptr<Handle> handle(new Handle(this, entry.get()));
    entry->handle = handle.get();
    auto next = std::make_unique<Snapshot>(*current_.load());
    next->entries.push_back(entry.get());
    entries_.push_back(std::move(entry));
    Publish(std::move(next));
    return handle;
  }

  // The calling thread: calls every live callback of the list as it was when the call started,
  // in registration order.
  void Invoke(Args... args) {
    const audio::ReaderGate::Pass pass(gate_);
    const std::thread::id outer = invoker_.exchange(std::this_thread::get_id());
    const Snapshot* snapshot = current_.load(std::memory_order_seq_cst);
    for (Entry* entry : snapshot->entries) {
      if (entry->live.load(std::memory_order_seq_cst)) entry->callback(args...);
    }
    invoker_.store(outer);
  }

  // Any thread: the number of registered callbacks.
  std::uint32_t Size() const { return size_.load(std::memory_order_seq_cst); }

 private:
  struct Entry {
    explicit Entry(Callback function) : callback(std::move(function)) {}
    Callback callback;
    Handle* handle = nullptr;
    std::atomic<bool> live{true};
  };
  struct Snapshot {
    std::vector<Entry*> entries;
  };

  void Remove(Entry* entry) {
    entry->live.store(false, std::memory_order_seq_cst);
    auto next = std::make_unique<Snapshot>();
    for (Entry* kept : current_.load()->entries) {
      if (kept != entry) next->entries.push_back(kept);
    }
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->get() != entry) continue;
      retiredEntries_.push_back(std::move(*it));
      entries_.erase(it);
      break;
    }
    Publish(std::move(next));
  }

  void Publish(std::unique_ptr<Snapshot> next) {
    size_.store(static_cast<std::uint32_t>(next->entries.size()), std::memory_order_seq_cst);
    retiredSnapshots_.emplace_back(current_.exchange(next.release(), std::memory_order_seq_cst));
    // A call on this very thread is still walking what was retired: it goes at a later change.
    if (invoker_.load() == std::this_thread::get_id()) return;
    gate_.WaitForReaders();
    retiredSnapshots_.clear();
    retiredEntries_.clear();
  }

  std::atomic<Snapshot*> current_;
  std::atomic<std::uint32_t> size_{0};
  // The thread inside a call, if any.
  std::atomic<std::thread::id> invoker_{};
  audio::ReaderGate gate_;
  // The changing thread's own: the live entries and what waits to be freed.
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::unique_ptr<Snapshot>> retiredSnapshots_;
  std::vector<std::unique_ptr<Entry>> retiredEntries_;
};

}  // namespace corvane::quillfin::engine
