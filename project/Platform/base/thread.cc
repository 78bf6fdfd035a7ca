/*
 * Lets any thread post closures to another by a numeric id. A registry maps each id to a message
 * loop: TaskLoop sleeps on a condition variable, while MainContextLoop runs its closures inside
 * GLib's default main context. Repeated tasks are built on the same posting, each run posting the
 * next. FrameworkThread ties a thread, its TaskLoop and its registration together: Start returns
 * once the thread is registered and initialised, and Stop ends the loop before it joins the thread
 * and frees the loop.
 */
#include "Platform/base/thread.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::map<int, MessageLoop*>& Registry() {
  static std::map<int, MessageLoop*> r;
  return r;
}

// The id under which this thread registered itself, -1 for none.
thread_local int t_current_id = -1;

class TaskLoop : public MessageLoop {
 public:
  void Post(Task task, int64_t delayUs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto due = Clock::now() + std::chrono::microseconds(delayUs > 0 ? delayUs : 0);
    // The key is due time, then sequence number, so tasks due at the same instant run in posting
    // order.
    queue_.emplace(std::make_pair(due, nextSeq_++), std::move(task));
    cv_.notify_one();
  }

  void Run() override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (first->first.first > Clock::now()) {
        // A new post or Quit wakes this wait early; the loop then starts over, since the new task
        // may be due before this one.
        cv_.wait_until(lock, first->first.first);
        continue;
      }
      Task task = std::move(first->second);
      queue_.erase(first);
      // The task runs without the lock so that it can post to this loop or quit it.
      lock.unlock();
      task();
      task = nullptr;  // captured state dies on the loop thread, outside the lock
      lock.lock();
    }
    // Tasks still waiting at the quit are dropped without being run.
    queue_.clear();
  }

  void Quit() override {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::pair<Clock::time_point, uint64_t>, Task> queue_;
  uint64_t nextSeq_ = 0;
  bool quit_ = false;
};

// Closures posted without delay go into one FIFO drained by a single idle source, so they
// run in posting order between GTK's own events; delayed closures wait in a GLib timeout
// and then join that FIFO. The sources hold the queue by shared pointer, so a source that
// fires after the loop object is gone finds it closed.
class MainContextLoop : public MessageLoop {
 public:
  MainContextLoop() : queue_(std::make_shared<Queue>()), loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~MainContextLoop() override {
    queue_->Close();
    g_main_loop_unref(loop_);
  }

  void Post(Task task, int64_t delayUs) override {
    if (delayUs <= 0) {
      Queue::Enqueue(queue_, std::move(task));
      return;
    }
    auto* timed = new Timed{queue_, std::move(task)};
    // Rounded up to whole milliseconds so a task never runs early: 1 µs waits 1 ms and 1500 µs
    // wait 2 ms.
    guint ms = static_cast<guint>((delayUs + 999) / 1000);
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          auto* t = static_cast<Timed*>(p);
          Queue::Enqueue(t->queue, std::move(t->task));
          return G_SOURCE_REMOVE;
        },
        timed, [](gpointer p) { delete static_cast<Timed*>(p); });
    g_source_attach(source, nullptr);
    // The context holds its own reference after the attach; this gives up ours.
    g_source_unref(source);
  }

  void Run() override { g_main_loop_run(loop_); }
  void Quit() override {
    // Closed first, so nothing more is queued and a running Drain stops before its next task.
    queue_->Close();
    g_main_loop_quit(loop_);
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::deque<Task> pending;
    bool scheduled = false;
    bool closed = false;

    void Close() {
      // Declared outside the locked block, so the dropped closures die after the lock is released
      // and their destructors may post again without a deadlock.
      std::deque<Task> dropped;
      {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        dropped.swap(pending);
      }
    }

    bool IsClosed() {
      std::lock_guard<std::mutex> lock(mutex);
      return closed;
    }

    static void Enqueue(const std::shared_ptr<Queue>& q, Task task) {
      std::lock_guard<std::mutex> lock(q->mutex);
      // After the close a task is dropped silently, though PostDelayedTask still reports true.
      if (q->closed) return;
      q->pending.push_back(std::move(task));
      // One waiting source drains everything, so a second is not made until Drain has cleared the
      // flag.
      if (q->scheduled) return;
      q->scheduled = true;
      GSource* source = g_idle_source_new();
      // An idle source has a lower priority by default and could be held back by a steady flow of
      // events.
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &Queue::Drain, new std::shared_ptr<Queue>(q),
                            [](gpointer p) { delete static_cast<std::shared_ptr<Queue>*>(p); });
      g_source_attach(source, nullptr);
      g_source_unref(source);
    }

    static gboolean Drain(gpointer p) {
      Queue& q = **static_cast<std::shared_ptr<Queue>*>(p);
      std::deque<Task> batch;
      {
        std::lock_guard<std::mutex> lock(q.mutex);
        // Only what is pending now is run. A closure posted by one of these tasks goes to a new
        // source, so tasks that keep posting cannot hold the main loop.
        batch.swap(q.pending);
        q.scheduled = false;
      }
      for (auto& task : batch) {
        if (q.IsClosed()) break;
        task();
        task = nullptr;
      }
      return G_SOURCE_REMOVE;
    }
  };

  struct Timed {
    std::shared_ptr<Queue> queue;
    Task task;
  };

  std::shared_ptr<Queue> queue_;
  GMainLoop* loop_;
};

// One repeated task. The posted closure holds the shared pointer, so the object lives while a run
// is waiting and dies when a run does not schedule the next.
struct Repeater : std::enable_shared_from_this<Repeater> {
  int id = 0;
  Task task;
  int64_t delayUs = 0;
  // Runs left; a negative count repeats without limit.
  int remaining = -1;
  // An empty weak pointer also reads as expired, so this flag tells "no owner was given" from "the
  // owner is gone".
  bool hasOwner = false;
  std::weak_ptr<void> owner;

  bool OwnerGone() const { return hasOwner && owner.expired(); }

  void Schedule() {
    PostDelayedTask(
        id, [self = shared_from_this()] { self->RunOnce(); }, delayUs);
  }

  void RunOnce() {
    if (OwnerGone()) return;
    task();
    // A count of 3 goes to 2, 1 and 0 and gives three runs. The next run is posted only after this
    // one ends, so runs do not overlap and the delay counts from the end of the task.
    if (remaining > 0 && --remaining == 0) return;
    // The task itself may have released the owner.
    if (OwnerGone()) return;
    Schedule();
  }
};

bool StartRepeater(std::shared_ptr<Repeater> r) {
  if (r->remaining == 0 || !IsThreadRegistered(r->id)) return false;
  r->Schedule();
  return true;
}

}  // namespace

std::unique_ptr<MessageLoop> CreateMainContextLoop() {
  return std::make_unique<MainContextLoop>();
}
std::unique_ptr<MessageLoop> CreateTaskLoop() {
  return std::make_unique<TaskLoop>();
}

// Call it on the thread that runs the loop, since it also sets the calling thread's id. The
// registry does not own the loop: it must stay alive until UnregisterThread.
void RegisterThread(int id, MessageLoop* loop) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry()[id] = loop;
  t_current_id = id;
}

void UnregisterThread(int id) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().erase(id);
  if (t_current_id == id) t_current_id = -1;
}

bool IsThreadRegistered(int id) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Registry().count(id) != 0;
}

int CurrentThreadId() {
  return t_current_id;
}

bool PostDelayedTask(int id, Task task, int64_t delayUs) {
  if (!task) return false;
  // Held across Post, so a loop cannot be unregistered and freed between the lookup and its use.
  // Once UnregisterThread returns, no post can reach the loop through that id.
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(id);
  if (it == Registry().end()) return false;
  it->second->Post(std::move(task), delayUs);
  return true;
}

bool PostTask(int id, Task task) {
  return PostDelayedTask(id, std::move(task), 0);
}

bool PostRepeatedTask(int id, Task task, int64_t delayUs, int count) {
  auto r = std::make_shared<Repeater>();
  r->id = id;
  r->task = std::move(task);
  r->delayUs = delayUs;
  r->remaining = count;
  return StartRepeater(std::move(r));
}

bool PostRepeatedTask(int id, std::weak_ptr<void> owner, Task task, int64_t delayUs, int count) {
  auto r = std::make_shared<Repeater>();
  r->id = id;
  r->task = std::move(task);
  r->delayUs = delayUs;
  r->remaining = count;
  r->hasOwner = true;
  r->owner = std::move(owner);
  return StartRepeater(std::move(r));
}

struct FrameworkThread::Impl {
  std::thread thread;
  std::unique_ptr<MessageLoop> loop;
};

FrameworkThread::FrameworkThread(int id) : id_(id) {}
FrameworkThread::~FrameworkThread() {
  Stop();
}

bool FrameworkThread::Start() {
  if (impl_) return true;
  impl_ = std::make_unique<Impl>();
  impl_->loop = CreateTaskLoop();
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  try {
    // The closure refers to locals of Start, which is valid because Start waits until started is
    // set.
    impl_->thread = std::thread([&, loop = impl_->loop.get()] {
      RegisterThread(id_, loop);
      // Init runs before the loop, so tasks posted meanwhile wait until it is done.
      Init();
      {
        // Notify under the lock: Start's stack (m, cv) may go away as soon as it is released.
        std::lock_guard<std::mutex> lock(m);
        started = true;
        cv.notify_one();
      }
      loop->Run();
      // The thread is still registered here, but a task posted now is no longer run.
      Cleanup();
      UnregisterThread(id_);
    });
  } catch (const std::system_error&) {
    // Without the reset the next Start would take the thread for a running one.
    impl_.reset();
    return false;
  }
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return started; });
  return true;
}

// Must not be called on the thread itself, which cannot join itself. The task now running is
// finished first, and the loop is freed only after the join because the thread uses it to the end.
// Afterwards Start can be called again.
void FrameworkThread::Stop() {
  if (!impl_) return;
  impl_->loop->Quit();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

}  // namespace platform
