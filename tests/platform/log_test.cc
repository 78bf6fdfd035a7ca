#include "Platform/base/log.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Log, WritesTheFormattedTextAsOneLine) {
  const std::string longWord(70000, 'x');
  struct Case {
    const char* name;
    void (*log)(const std::string& word);
    std::string expected;
  } cases[] = {
      {"plain error", [](const std::string&) { platform::LogError("launcher: off"); },
       "launcher: off\n"},
      {"formatted warning",
       [](const std::string&) { platform::LogWarning("%s: %d of %u", "mode", -7, 3u); },
       "mode: -7 of 3\n"},
      {"percent sign kept", [](const std::string&) { platform::LogError("100%% done"); },
       "100% done\n"},
      {"longer than any stack buffer",
       [](const std::string& word) { platform::LogError("a %s b", word.c_str()); },
       "a " + longWord + " b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    c.log(longWord);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

// Threads that log at the same time leave whole lines, each as one thread wrote it.
TEST(Log, LinesOfThreadsDoNotRunIntoEachOther) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::string> words;
  for (int t = 0; t < kThreads; ++t) words.push_back(std::string(3000, static_cast<char>('a' + t)));
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&words, t] {
      for (int i = 0; i < kLines; ++i) platform::LogWarning("%d %s", t, words[t].c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::istringstream printed(testing::internal::GetCapturedStderr());
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) expected.insert(std::to_string(t) + " " + words[t]);
  int count = 0;
  for (std::string line; std::getline(printed, line); ++count) {
    ASSERT_EQ(expected.count(line), 1u) << "line " << count << " is mixed: " << line.substr(0, 80);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
