/*
 * A process-wide dispatcher pointer routes callbacks to a host's main thread: RunEvent sends calls
 * through it, and WaitPumping lets the main thread keep serving those calls while it waits.
 * TQueueDispatcher is one such dispatcher. A worker's runAndWait queues a shared call under the
 * mutex and sleeps on Arrived until the call is Done. The main thread's pumpFor takes each call,
 * runs it unlocked, keeps any exception, marks it Done and wakes the waiters.
 */
#include "media/MainThreadDispatcher.h"

#include <atomic>
#include <exception>

namespace {
// Atomic so the host can install a dispatcher while other threads read it without a lock; only the
// pointer is held, not ownership.
std::atomic<MainThreadDispatcher*> InstalledDispatcher{nullptr};
}

void SetMainThreadDispatcher(MainThreadDispatcher* dispatcher) { InstalledDispatcher = dispatcher; }
MainThreadDispatcher* GetMainThreadDispatcher() { return InstalledDispatcher; }

void RunEvent(bool toMainThread, const std::function<void()>& fn) {
  // Read once, so the test and the call use the same dispatcher even if another is installed
  // meanwhile.
  MainThreadDispatcher* dispatcher = InstalledDispatcher;
  if (toMainThread && dispatcher)
    dispatcher->runAndWait(fn);
  else
    fn();
}

bool WaitPumping(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Checked only while done() is false, so a condition that already holds returns true even with
    // a zero time-out.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) >= timeout) return false;
    MainThreadDispatcher* dispatcher = InstalledDispatcher;
    // On the main thread a plain sleep would leave a worker blocked in runAndWait waiting for
    // ever; pumping runs its call.
    if (dispatcher && dispatcher->isMainThread())
      dispatcher->pumpFor(std::chrono::milliseconds(2));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Shared between the waiting worker and the pumping thread; Done and Error are written before
// notifying, under Mutex.
struct TQueueDispatcher::TCall {
  std::function<void()> Fn;
  std::exception_ptr Error;
  bool Done = false;
};

TQueueDispatcher::TQueueDispatcher() : MainThread(std::this_thread::get_id()) {}

bool TQueueDispatcher::isMainThread() const { return std::this_thread::get_id() == MainThread; }

void TQueueDispatcher::runAndWait(const std::function<void()>& fn) {
  // Queuing here would wait for a pump that only this same thread could do.
  if (isMainThread()) {
    fn();
    return;
  }
  auto call = std::make_shared<TCall>();
  call->Fn = fn;
  std::unique_lock lock(Mutex);
  Queue.push_back(call);
  // Arrived serves both a pump waiting for work and workers waiting for Done, so every waiter is
  // woken.
  Arrived.notify_all();
  Arrived.wait(lock, [&] { return call->Done; });
  if (call->Error) std::rethrow_exception(call->Error);
}

void TQueueDispatcher::pump() { pumpFor(std::chrono::milliseconds(0)); }

void TQueueDispatcher::pumpFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(Mutex);
  // pump() passes zero, so it only drains what is queued and never waits.
  if (Queue.empty() && timeout.count() > 0)
    Arrived.wait_for(lock, timeout, [&] { return !Queue.empty(); });
  while (!Queue.empty()) {
    auto call = Queue.front();
    Queue.pop_front();
    // fn runs unlocked so other workers can queue meanwhile; calls they add are run by this same
    // loop.
    lock.unlock();
    try {
      call->Fn();
    } catch (...) {
      call->Error = std::current_exception();
    }
    lock.lock();
    call->Done = true;
    Arrived.notify_all();
  }
}
