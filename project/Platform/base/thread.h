// Framework threads: a registry of message loops by thread id, with posted, delayed and
// repeating closures. A post never runs the closure inline, and a post to an id that has
// no loop registered is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

using Task = std::function<void()>;

// One queue of closures that a single thread drains in order.
class MessageLoop {
 public:
  virtual ~MessageLoop() = default;
  // Queues a closure to run after at least delayUs microseconds. Thread-safe.
  virtual void Post(Task task, int64_t delayUs) = 0;
  // Runs until Quit; called on the loop's own thread.
  virtual void Run() = 0;
  // Makes Run return after the closure in hand. Thread-safe.
  virtual void Quit() = 0;
};

// The loop of the process's first thread: the GLib default main context, so GTK events and
// posted closures share one queue.
std::unique_ptr<MessageLoop> CreateMainContextLoop();
// A plain loop of its own, for worker threads.
std::unique_ptr<MessageLoop> CreateTaskLoop();

void RegisterThread(int id, MessageLoop* loop);
void UnregisterThread(int id);
bool IsThreadRegistered(int id);
// The id registered for the calling thread, or -1.
int CurrentThreadId();

// Each returns false when the closure was dropped because the id has no loop.
bool PostTask(int id, Task task);
bool PostDelayedTask(int id, Task task, int64_t delayUs);
// Runs the closure every delayUs microseconds, counted from the end of the previous run;
// count -1 repeats until the owner is gone (or the thread stops).
bool PostRepeatedTask(int id, Task task, int64_t delayUs, int count = -1);
// The same, stopping as soon as the owner has expired.
bool PostRepeatedTask(int id, std::weak_ptr<void> owner, Task task, int64_t delayUs,
                      int count = -1);

// A thread with a task loop registered under an id. Init runs on the new thread after the
// loop is registered and before Start returns; Cleanup runs there after the loop ends and
// before the id is unregistered. A derived class must call Stop() in its own destructor, since
// Cleanup is virtual.
class FrameworkThread {
 public:
  explicit FrameworkThread(int id);
  virtual ~FrameworkThread();
  FrameworkThread(const FrameworkThread&) = delete;
  FrameworkThread& operator=(const FrameworkThread&) = delete;

  // Starts the thread and waits until its Init has run. False when the system gives no
  // thread: then neither Init nor Cleanup runs, the id stays unregistered (posts to it are
  // dropped) and Start may be tried again.
  bool Start();
  // Ends the loop after the closure in hand, runs Cleanup and joins.
  void Stop();
  int id() const { return id_; }

 protected:
  virtual void Init() {}
  virtual void Cleanup() {}

 private:
  struct Impl;
  int id_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
