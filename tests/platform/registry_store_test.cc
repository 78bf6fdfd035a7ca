#include "Platform/system/registry_store.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Launcher/core/json_helpers.h"
#include "Platform/system/autostart.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// The tests pass this as the first key and kRunKey as the second. That pair leads to the autostart
// entry, while kFontsKey leads to the JSON store.
constexpr char kRunKey32[] = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kFontsKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// Points HOME and XDG_CONFIG_HOME into a temporary folder, so the real desktop's
// configuration is never touched.
class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are saved before either is overwritten, since TearDown can put back only what
    // was captured here.
    Save("HOME", home_);
    Save("XDG_CONFIG_HOME", config_);
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.Sub("config").c_str(), 1);
  }
  void TearDown() override {
    Restore("HOME", home_);
    Restore("XDG_CONFIG_HOME", config_);
  }
  std::string EntryPath() const { return dir_.Sub("config/autostart/KTNLauncher.desktop"); }

  TempDir dir_;

 private:
  // Keeps an unset variable apart from an empty one: getenv gives null for the first and "" for
  // the second, and the flag tells Restore whether to set or unset.
  struct Saved {
    bool set = false;
    std::string value;
  };
  static void Save(const char* name, Saved& saved) {
    const char* value = getenv(name);
    saved.set = value != nullptr;
    // The text is copied because a later setenv may invalidate getenv's pointer, and a null
    // pointer must not reach std::string.
    if (value) saved.value = value;
  }
  static void Restore(const char* name, const Saved& saved) {
    if (saved.set)
      setenv(name, saved.value.c_str(), 1);
    else
      unsetenv(name);
  }
  Saved home_, config_;
};

// What a desktop-entry reader makes of the entry's Exec line: GKeyFile undoes the string
// escapes, the shell-quoting rules give the argument vector.
std::vector<std::string> ExecArgvAsDesktopReads(const std::string& entry_path) {
  std::vector<std::string> argv;
  GKeyFile* file = g_key_file_new();
  // One GError serves all three calls. They are nested so that each runs only if the one before
  // succeeded, so an error already set is not passed on to another call.
  GError* error = nullptr;
  if (g_key_file_load_from_file(file, entry_path.c_str(), G_KEY_FILE_NONE, &error)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    gchar** parsed = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &parsed, &error)) {
      for (gchar** arg = parsed; *arg; ++arg) argv.push_back(*arg);
      g_strfreev(parsed);
    }
    g_free(exec);
  }
  // A failure is recorded without stopping the test. The vector is then empty, so the caller's
  // comparison with a path fails as well.
  if (error) ADD_FAILURE() << error->message;
  g_clear_error(&error);
  g_key_file_free(file);
  return argv;
}

TEST_F(RegistryStoreTest, StoreValuesAreWrittenOnlyWhenTheyDiffer) {
  EXPECT_EQ(platform::RegistryStorePath(), dir_.Sub("config/ktn-launcher/registry.json"));
  EXPECT_EQ(WriteRegistryRunValue(kFontsKey, "", "Loma (TrueType)", "LomaN.ttf"),
            kRegistryValueWritten);
  EXPECT_EQ(WriteRegistryRunValue(kFontsKey, "", "Loma (TrueType)", "LomaN.ttf"),
            kRegistryValueUnchanged);
  EXPECT_EQ(WriteRegistryRunValue(kFontsKey, "", "Loma (TrueType)", "lomaN.ttf"),
            kRegistryValueWritten);
  EXPECT_EQ(WriteRegistryRunValue(kFontsKey, "", "Loma Bold (TrueType)", "LomaB.ttf"),
            kRegistryValueWritten);

  std::string text;
  EXPECT_TRUE(platform::ReadRegistryStoreValue(kFontsKey, "Loma (TrueType)", text));
  EXPECT_EQ(text, "lomaN.ttf");
  EXPECT_FALSE(platform::ReadRegistryStoreValue(kFontsKey, "missing", text));
  EXPECT_FALSE(platform::ReadRegistryStoreValue("SOFTWARE\\Other", "Loma (TrueType)", text));

  EXPECT_TRUE(DeleteRegistryValue(kFontsKey, "Loma (TrueType)"));
  EXPECT_FALSE(platform::ReadRegistryStoreValue(kFontsKey, "Loma (TrueType)", text));
  EXPECT_TRUE(platform::ReadRegistryStoreValue(kFontsKey, "Loma Bold (TrueType)", text));
  EXPECT_TRUE(DeleteRegistryValue(kFontsKey, "never written"));
  EXPECT_EQ(fs::directory_iterator(dir_.Sub("config/ktn-launcher"))->path().filename(),
            "registry.json")
      << "no temporary file is left behind";
}

TEST_F(RegistryStoreTest, SecondKeyIsReadWhenTheFirstHoldsNothing) {
  ASSERT_TRUE(platform::WriteRegistryStoreValue("SOFTWARE\\B", "v", "same"));
  EXPECT_EQ(WriteRegistryRunValue("SOFTWARE\\A", "SOFTWARE\\B", "v", "same"),
            kRegistryValueUnchanged);
  EXPECT_EQ(WriteRegistryRunValue("SOFTWARE\\A", "SOFTWARE\\B", "v", "other"),
            kRegistryValueWritten);
  std::string text;
  EXPECT_TRUE(platform::ReadRegistryStoreValue("SOFTWARE\\A", "v", text));
  EXPECT_EQ(text, "other");
}

TEST_F(RegistryStoreTest, ABrokenStoreIsSetAsideOnceAndAFreshOneBegins) {
  const std::string store = platform::RegistryStorePath();
  const std::string aside = store + ".broken";
  for (const char* broken : {"not json", "[1, 2]"}) {
    SCOPED_TRACE(broken);
    WriteFile(store, broken);
    std::string text;
    EXPECT_FALSE(platform::ReadRegistryStoreValue(kFontsKey, "Loma (TrueType)", text));
    EXPECT_EQ(ReadFile(store), broken) << "a read changes nothing";

    EXPECT_EQ(WriteRegistryRunValue(kFontsKey, "", "Loma (TrueType)", "LomaN.ttf"),
              kRegistryValueWritten);
    EXPECT_EQ(ReadFile(aside), broken);
    EXPECT_TRUE(platform::ReadRegistryStoreValue(kFontsKey, "Loma (TrueType)", text));
    EXPECT_EQ(text, "LomaN.ttf");
    // From now on the fresh store serves: nothing is set aside again.
    EXPECT_EQ(WriteRegistryRunValue(kFontsKey, "", "Loma Bold (TrueType)", "LomaB.ttf"),
              kRegistryValueWritten);
    EXPECT_EQ(WriteRegistryRunValue(kFontsKey, "", "Loma (TrueType)", "LomaN.ttf"),
              kRegistryValueUnchanged);
    EXPECT_EQ(ReadFile(aside), broken);
  }
  // A removal from a broken store sets it aside too: the value is gone.
  WriteFile(store, "{\"unfinished\": ");
  EXPECT_TRUE(DeleteRegistryValue(kFontsKey, "Loma (TrueType)"));
  EXPECT_EQ(ReadFile(aside), "{\"unfinished\": ");
  EXPECT_EQ(WriteRegistryRunValue(kFontsKey, "", "Loma (TrueType)", "LomaN.ttf"),
            kRegistryValueWritten);
}

TEST_F(RegistryStoreTest, NoConfigurationFolderIsAFailure) {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(WriteRegistryRunValue(kFontsKey, "", "Loma (TrueType)", "LomaN.ttf"),
            kRegistryValueFailed);
  EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", "\"/opt/l.exe\""),
            kRegistryValueFailed);
}

TEST_F(RegistryStoreTest, RunValueBecomesTheAutostartEntry) {
  const std::string text = "\"/opt/ktn/launcher.exe\"";
  EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", text), kRegistryValueWritten);
  EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", text),
            kRegistryValueUnchanged);
  EXPECT_EQ(ExecArgvAsDesktopReads(EntryPath()), std::vector<std::string>{"/opt/ktn/launcher.exe"});
  EXPECT_FALSE(fs::exists(platform::RegistryStorePath())) << "autorun never goes to the store";

  EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", "\"/opt/new.exe\""),
            kRegistryValueWritten);
  EXPECT_EQ(ExecArgvAsDesktopReads(EntryPath()), std::vector<std::string>{"/opt/new.exe"});

  EXPECT_TRUE(DeleteRegistryValue(kRunKey32, "KTNLauncher"));
  EXPECT_FALSE(fs::exists(EntryPath()));
  EXPECT_TRUE(DeleteRegistryValue(kRunKey, "KTNLauncher"));
}

TEST_F(RegistryStoreTest, ExecLineQuotesEveryAwkwardCharacter) {
  const std::string kPaths[] = {
      "/home/u/My Games/launcher.exe", "/opt/\"quoted\"/l.exe",
      "/opt/$HOME/`id`/l.exe",         "/opt/back\\slash\\\\/l.exe",
      "/opt/it's;&|<>*?#()~/l.exe",    "/opt/caf\xC3\xA9 \\\"$`/l.exe",
  };
  for (const std::string& path : kPaths) {
    const std::string text = "\"" + path + "\"";
    EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", text), kRegistryValueWritten)
        << path;
    EXPECT_EQ(ExecArgvAsDesktopReads(EntryPath()), std::vector<std::string>{path});
    std::string back;
    EXPECT_TRUE(platform::ReadAutostartValue("KTNLauncher", back));
    EXPECT_EQ(back, text);
    EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", text),
              kRegistryValueUnchanged)
        << path;
  }
  // "%" starts a field code and is doubled.
  std::string exec;
  ASSERT_TRUE(platform::BuildAutostartExec("/opt/100%/l.exe", exec));
  EXPECT_EQ(exec, "\"/opt/100%%/l.exe\"");
  EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", "\"/opt/100%/l.exe\""),
            kRegistryValueWritten);
  EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", "\"/opt/100%/l.exe\""),
            kRegistryValueUnchanged);
}

TEST_F(RegistryStoreTest, UnsuitableRunValuesAreRefused) {
  ASSERT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", "\"/opt/l.exe\""),
            kRegistryValueWritten);
  std::string before = ReadFile(EntryPath());
  for (const std::string& text :
       {std::string("\"/opt/new\nline.exe\""), std::string("\"/opt/tab\t.exe\""),
        std::string("\"/opt/\x7f\""), std::string("\"/opt/\xff.exe\""),
        std::string("/opt/bare.exe"), std::string("\"\"")}) {
    EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", text), kRegistryValueFailed)
        << text;
    EXPECT_EQ(ReadFile(EntryPath()), before) << text;
  }
  EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "../escape", "\"/opt/l.exe\""),
            kRegistryValueFailed);
}

TEST_F(RegistryStoreTest, AnEntryEditedByHandIsRewritten) {
  WriteFile(EntryPath(), "[Desktop Entry]\nType=Application\nExec=/opt/l.exe --hidden\n");
  std::string text;
  EXPECT_FALSE(platform::ReadAutostartValue("KTNLauncher", text));
  EXPECT_EQ(WriteRegistryRunValue(kRunKey32, kRunKey, "KTNLauncher", "\"/opt/l.exe\""),
            kRegistryValueWritten);
  EXPECT_EQ(ExecArgvAsDesktopReads(EntryPath()), std::vector<std::string>{"/opt/l.exe"});
}

}  // namespace
