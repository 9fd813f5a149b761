#pragma once
// A pool of worker threads that runs submitted tasks.

#include <cstdint>
#include <memory>
#include <string>

#include "corvane/core/noncopyable.h"

namespace corvane::thread {

class ThreadPool {
 public:
  // The pool's handle on a submitted task, owned by the task.
  class TaskAdapter {
   public:
    virtual ~TaskAdapter() = default;
    // Marks the job so that a worker that takes it skips Run. Returns whether it was marked
    // already.
    virtual bool Cancel() = 0;
  };

  // A unit of work. It must stay alive until OnFinished was called or the pool was stopped.
  class Task : private corvane::noncopyable {
   public:
    explicit Task(std::string name) : name_(std::move(name)) {}
    virtual ~Task() = default;

    // The work, on a worker thread.
    virtual void Run() = 0;
    // On the same worker right after Run, or in its place when the job was cancelled first.
    virtual void OnFinished() = 0;

    const std::string& GetName() const { return name_; }
    // Empty until the task is submitted.
    TaskAdapter* GetAdapter() const { return adapter_.get(); }
    // A later submission replaces (and destroys) the previous adapter.
    void SetAdapter(std::unique_ptr<TaskAdapter> adapter) { adapter_ = std::move(adapter); }

   private:
    std::string name_;
    std::unique_ptr<TaskAdapter> adapter_;
  };

  virtual ~ThreadPool() = default;
  virtual std::uint64_t GetThreadCount() const = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Submit(Task& task) = 0;
};

}  // namespace corvane::thread
