/*
 * Stands in for the window link and records what is sent through it, with the thread each message
 * arrived on. Senders append under one mutex and signal a condition variable; tests wait on that
 * variable and then read copies of the records. A box is recorded first, and its preset answer, if
 * there is one, is then posted to the Main thread.
 */
#include "support/recording_window_link.h"

#include <chrono>
#include <utility>

#include "Launcher/core/thread_ids.h"
#include "Platform/base/thread.h"

namespace testing_support {

using namespace ktn;

RecordingWindowLink::RecordingWindowLink() {
  SetWindowLink(this);
}

RecordingWindowLink::~RecordingWindowLink() {
  // Uninstalls only itself, so a link that was installed later stays in place.
  if (GetWindowLink() == this) SetWindowLink(nullptr);
}

void RecordingWindowLink::SendToLauncherWindow(uint32_t message, uint64_t wParam, uint64_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  launcherMessages_.push_back({message, wParam, lParam, platform::CurrentThreadId()});
  changed_.notify_all();
}

void RecordingWindowLink::SendToGameWindows(uint32_t message, uint64_t wParam, uint64_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  gameMessages_.push_back({message, wParam, lParam, platform::CurrentThreadId()});
  changed_.notify_all();
}

// The test is for presence, not value: an answer of 0 is still delivered. The task holds its own
// copies, as both parameters may be gone when it runs.
void RecordingWindowLink::Answer(const ResultCallback& callback, std::optional<int> answer) {
  if (!callback || !answer) return;
  PostTask(ThreadId::Main, [callback, value = *answer] { callback(value); });
}

void RecordingWindowLink::ShowMessageBox(MessageBoxRequest request) {
  std::optional<int> answer;
  // Copied first, because the request is moved into the record below.
  ResultCallback callback = request.callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read under the same lock that records the box, so a test that sees the box and then changes
    // the answer affects later boxes only.
    answer = messageBoxAnswer_;
    messageBoxes_.push_back(std::move(request));
    changed_.notify_all();
  }
  Answer(callback, answer);
}

void RecordingWindowLink::ShowOptionsBox(OptionsBoxRequest request) {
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

void RecordingWindowLink::SetMessageBoxAnswer(std::optional<int> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  messageBoxAnswer_ = answer;
}

void RecordingWindowLink::SetOptionsBoxAnswer(std::optional<int> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  optionsBoxAnswer_ = answer;
}

std::vector<RecordedMessage> RecordingWindowLink::LauncherMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return launcherMessages_;
}

std::vector<MessageBoxRequest> RecordingWindowLink::MessageBoxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messageBoxes_;
}

std::vector<OptionsBoxRequest> RecordingWindowLink::OptionsBoxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return optionsBoxes_;
}

std::vector<RecordedMessage> RecordingWindowLink::GameMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gameMessages_;
}

// Drops the records but keeps the preset answers. The counts that the Wait methods compare start
// again from zero.
void RecordingWindowLink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  launcherMessages_.clear();
  messageBoxes_.clear();
  optionsBoxes_.clear();
  gameMessages_.clear();
}

// The condition runs with mutex_ held, so it must read the members directly; calling a getter such
// as LauncherMessages() would lock the mutex twice. It is checked before the first wait, so a
// record that is already there returns true at once.
bool RecordingWindowLink::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
}

bool RecordingWindowLink::WaitForLauncherMessage(uint32_t message, int timeoutMs) {
  return WaitUntil(
      [&] {
        for (const RecordedMessage& m : launcherMessages_)
          if (m.message == message) return true;
        return false;
      },
      timeoutMs);
}

// Counts every record since the last Clear, not just those that arrive during the call.
bool RecordingWindowLink::WaitForLauncherMessages(size_t count, int timeoutMs) {
  return WaitUntil([&] { return launcherMessages_.size() >= count; }, timeoutMs);
}

bool RecordingWindowLink::WaitForMessageBoxes(size_t count, int timeoutMs) {
  return WaitUntil([&] { return messageBoxes_.size() >= count; }, timeoutMs);
}

bool RecordingWindowLink::WaitForOptionsBoxes(size_t count, int timeoutMs) {
  return WaitUntil([&] { return optionsBoxes_.size() >= count; }, timeoutMs);
}

bool RecordingWindowLink::WaitForGameMessages(size_t count, int timeoutMs) {
  return WaitUntil([&] { return gameMessages_.size() >= count; }, timeoutMs);
}

}  // namespace testing_support
