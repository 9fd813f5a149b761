#pragma once
// A queue whose producer can publish several pushes at once.

#include "corvane/core/noncopyable.h"

namespace corvane::thread {

class TransactionalFifo {
 public:
  virtual ~TransactionalFifo() = default;
  // Producer only. Pushes until EndTransaction stay invisible to the consumer; no nesting.
  virtual void BeginTransaction() = 0;
  // Producer only. Publishes every push of the transaction in one step.
  virtual void EndTransaction() = 0;
};

// Holds a transaction open on a fifo for the life of the scope.
class ScopedTransaction : private corvane::noncopyable {
 public:
  explicit ScopedTransaction(TransactionalFifo& fifo) : fifo_(&fifo) { fifo_->BeginTransaction(); }
  virtual ~ScopedTransaction() { fifo_->EndTransaction(); }

 private:
  TransactionalFifo* fifo_;
};

}  // namespace corvane::thread
