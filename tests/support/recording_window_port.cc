/*
 * Records calls made to the windows in four lists and lets a test thread sleep until a list holds
 * what it expects. Senders append under mutex_ and notify changed_, on which WaitUntil blocks; the
 * getters return copies taken under the same mutex. Box calls also post a preset answer to the
 * Main thread, so an answer arrives only when that thread runs its tasks. Callbacks and hooks are
 * never called with mutex_ held.
 */
#include "support/recording_window_port.h"

#include <chrono>
#include <utility>

#include "Launcher/core/thread_ids.h"
#include "Platform/base/thread.h"

namespace testing_support {

using namespace ktn;

RecordingWindowPort::RecordingWindowPort(LauncherContext& context) : WindowPort(context) {
  SetWindowPort(this);
}

RecordingWindowPort::~RecordingWindowPort() {
  // A port installed after this one stays in place; only this object's own registration is
  // cleared.
  if (GetWindowPort() == this) SetWindowPort(nullptr);
}

void RecordingWindowPort::SendToLauncherWindow(uint32_t message, uint64_t wParam, uint64_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The thread id is read here, on the sender's thread, because a test reading the list later runs
  // on another one.
  launcherMessages_.push_back({message, wParam, lParam, platform::CurrentThreadId()});
  changed_.notify_all();
}

void RecordingWindowPort::SendToGameWindows(uint32_t message, uint64_t wParam, uint64_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  gameMessages_.push_back({message, wParam, lParam, platform::CurrentThreadId()});
  changed_.notify_all();
}

void RecordingWindowPort::Answer(const ResultCallback& callback, std::optional<int> answer) {
  if (!callback || !answer) return;
  // The callback is captured by copy, since the caller's local is gone by the time Main runs the
  // task.
  PostTask(ThreadId::Main, [callback, value = *answer] { callback(value); });
}

void RecordingWindowPort::ShowMessageBox(MessageBoxRequest request) {
  std::optional<int> answer;
  // Copied first, because the request, callback included, is moved into the record below.
  ResultCallback callback = request.callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read under the same lock that records the box, so each box gets the answer set at that
    // moment; setting one later does not answer a box already shown.
    answer = messageBoxAnswer_;
    messageBoxes_.push_back(std::move(request));
    changed_.notify_all();
  }
  Answer(callback, answer);
}

void RecordingWindowPort::ShowOptionsBox(OptionsBoxRequest request) {
  std::optional<int> answer;
  ResultCallback callback = request.callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer = optionsBoxAnswer_;
    optionsBoxes_.push_back(std::move(request));
    changed_.notify_all();
  }
  Answer(callback, answer);
}

bool RecordingWindowPort::CloseMainWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++mainWindowCloses_;
  // Closing leaves the flag as it is, so a second call returns true again until the test sets it
  // to false. Waiters are not notified here or in ReloadSkin, as the waits look only at the four
  // lists.
  return mainWindowAlive_;
}

void RecordingWindowPort::ReloadSkin() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++skinReloads_;
    // Copied so that it can run unlocked: the hook may call this port's own methods, which take
    // mutex_, and may even replace itself.
    hook = skinReloadHook_;
  }
  if (hook) hook();
}

void RecordingWindowPort::SetMainWindowAlive(bool alive) {
  std::lock_guard<std::mutex> lock(mutex_);
  mainWindowAlive_ = alive;
}

void RecordingWindowPort::SetSkinReloadHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  skinReloadHook_ = std::move(hook);
}

int RecordingWindowPort::MainWindowCloses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mainWindowCloses_;
}

int RecordingWindowPort::SkinReloads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return skinReloads_;
}

void RecordingWindowPort::SetMessageBoxAnswer(std::optional<int> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  messageBoxAnswer_ = answer;
}

void RecordingWindowPort::SetOptionsBoxAnswer(std::optional<int> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  optionsBoxAnswer_ = answer;
}

std::vector<RecordedMessage> RecordingWindowPort::LauncherMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return launcherMessages_;
}

std::vector<MessageBoxRequest> RecordingWindowPort::MessageBoxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messageBoxes_;
}

std::vector<OptionsBoxRequest> RecordingWindowPort::OptionsBoxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return optionsBoxes_;
}

std::vector<RecordedMessage> RecordingWindowPort::GameMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gameMessages_;
}

// Empties the lists only; the answers, the hook, the alive flag and the close and reload counts
// stay. Waits by count start again from zero: after two game messages and a Clear, waiting for one
// needs a new message.
void RecordingWindowPort::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  launcherMessages_.clear();
  messageBoxes_.clear();
  optionsBoxes_.clear();
  gameMessages_.clear();
}

bool RecordingWindowPort::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition runs with mutex_ held, so it must read the fields directly; a getter such as
  // GameMessages would lock the mutex a second time. It is checked before sleeping, so a record
  // made before the wait counts, and on timeout its last value is returned.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
}

bool RecordingWindowPort::WaitForLauncherMessage(uint32_t message, int timeoutMs) {
  return WaitUntil(
      [&] {
        for (const RecordedMessage& m : launcherMessages_)
          if (m.message == message) return true;
        return false;
      },
      timeoutMs);
}

bool RecordingWindowPort::WaitForLauncherMessages(size_t count, int timeoutMs) {
  // At least count, not exactly: waiting for 2 also succeeds when 3 have arrived.
  return WaitUntil([&] { return launcherMessages_.size() >= count; }, timeoutMs);
}

bool RecordingWindowPort::WaitForMessageBoxes(size_t count, int timeoutMs) {
  return WaitUntil([&] { return messageBoxes_.size() >= count; }, timeoutMs);
}

bool RecordingWindowPort::WaitForOptionsBoxes(size_t count, int timeoutMs) {
  return WaitUntil([&] { return optionsBoxes_.size() >= count; }, timeoutMs);
}

bool RecordingWindowPort::WaitForGameMessages(size_t count, int timeoutMs) {
  return WaitUntil([&] { return gameMessages_.size() >= count; }, timeoutMs);
}

}  // namespace testing_support
