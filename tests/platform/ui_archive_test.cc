// The resource archive with libzip: from a file and from memory, lookups without regard to
// case, the entry size cap, damaged archives, and the skin and images read through it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Platform/ui/label.h"
#include "Platform/ui/resource_archive.h"
#include "Platform/ui/skin_builder.h"
#include "Platform/ui/skin_resources.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "support/zip_files.h"

namespace {

using testing_support::ReadFile;
using testing_support::SolidPng;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::WriteZip;

// Writes a zip with the given entries (deflated).
class ArchiveTest : public ::testing::Test {
 protected:
  // Gives each test a fresh zip. The entries mix upper and lower case and include an empty one for
  // the lookups below. If writing fails, the fatal assertion here keeps the test body from
  // running.
  void SetUp() override {
    zipPath_ = dir_.Sub("resources.zip");
    ASSERT_TRUE(
        WriteZip(zipPath_, {{"resources/themes/default/main/skin.xml", "<Window><VBox/></Window>"},
                            {"resources/lang/EN.ini", "[Strings]\nA=B\n"},
                            {"resources/empty.txt", ""}}));
  }
  // SkinResources() is shared state that outlives a test. An archive left open would go on
  // answering reads meant for the disk. This also runs when a test stops early at an ASSERT.
  void TearDown() override {
    ui::SkinResources().Archive().Close();
    ui::SkinResources().ResetGlobalResources();
  }

  TempDir dir_;
  std::string zipPath_;
};

TEST_F(ArchiveTest, OpensFromFileAndMemoryAndFindsEntriesWithoutRegardToCase) {
  std::string bytes = ReadFile(zipPath_);
  // Both ways of opening must answer alike, so the same checks run on a new archive object for
  // each.
  for (bool from_memory : {false, true}) {
    ui::ResourceArchive archive;
    ASSERT_EQ(
        from_memory ? archive.OpenMemory(bytes.data(), bytes.size()) : archive.OpenFile(zipPath_),
        ui::kArchiveOk);
    std::string out;
    // Four spellings of one entry: as stored, in other case, with backslashes, and with a leading
    // "./" and a doubled slash.
    for (const char* name :
         {"resources/themes/default/main/skin.xml", "Resources/Themes/DEFAULT/main/Skin.XML",
          "resources\\themes\\default\\main\\skin.xml",
          "./resources//themes/default/main/skin.xml"}) {
      EXPECT_TRUE(archive.Exists(name)) << name;
      ASSERT_EQ(archive.Read(name, &out), ui::kArchiveOk) << name;
      EXPECT_EQ(out, "<Window><VBox/></Window>");
    }
    EXPECT_EQ(archive.Read("resources/lang/en.ini", &out), ui::kArchiveOk);
    EXPECT_EQ(out, "[Strings]\nA=B\n");
    // An empty entry is a success with no text, unlike a missing one. out still holds the ini text
    // here, so Read has to clear it.
    EXPECT_EQ(archive.Read("resources/empty.txt", &out), ui::kArchiveOk);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(archive.Read("resources/lang/KO.ini", &out), ui::kArchiveNoEntry);
    EXPECT_EQ(archive.Read("", &out), ui::kArchiveNoEntry);
  }
  // The memory form keeps its own copy.
  ui::ResourceArchive archive;
  ASSERT_EQ(archive.OpenMemory(bytes.data(), bytes.size()), ui::kArchiveOk);
  std::fill(bytes.begin(), bytes.end(), '\0');
  EXPECT_TRUE(archive.Exists("resources/lang/EN.ini"));
}

TEST_F(ArchiveTest, RefusesEntriesAboveTheCapAndDamagedArchives) {
  // One byte above the cap. Zeros deflate to very little, so the limit has to be applied to the
  // unpacked size and not to the size of the zip.
  std::string big(ui::kArchiveEntryCap + 1, '\0');
  std::string big_zip = dir_.Sub("big.zip");
  ASSERT_TRUE(WriteZip(big_zip, {{"huge.bin", big}, {"small.bin", "ok"}}));
  // clear() alone keeps the capacity; shrink_to_fit asks for the large block to be given back
  // before the reads.
  big.clear();
  big.shrink_to_fit();
  ui::ResourceArchive archive;
  ASSERT_EQ(archive.OpenFile(big_zip), ui::kArchiveOk);
  // Filled beforehand so that the check for an empty string proves a refused read clears it.
  std::string out = "left over";
  EXPECT_EQ(archive.Read("huge.bin", &out), ui::kArchiveTooLarge);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(archive.Read("small.bin", &out), ui::kArchiveOk);
  // The cap also counts for an archive that is already open: "ok" has two bytes, and 2 is above 1.
  archive.SetEntryCap(1);
  EXPECT_EQ(archive.Read("small.bin", &out), ui::kArchiveTooLarge);

  WriteFile(dir_.Sub("junk.zip"), "this is not a zip archive at all");
  ui::ResourceArchive junk;
  EXPECT_EQ(junk.OpenFile(dir_.Sub("junk.zip")), ui::kArchiveOpenFailed);
  EXPECT_EQ(junk.OpenFile(dir_.Sub("missing.zip")), ui::kArchiveOpenFailed);
  // Begins like a real zip, so looking at the first bytes is not enough to accept it.
  EXPECT_EQ(junk.OpenMemory("PK\x03\x04garbage", 11), ui::kArchiveOpenFailed);
  EXPECT_FALSE(junk.IsOpen());
  EXPECT_EQ(junk.Read("x", &out), ui::kArchiveNotOpen);

  // A truncated copy of a good archive is refused, never half read.
  std::string good = ReadFile(zipPath_);
  // A zip keeps its central directory at the end, so the first half has entry data but no
  // directory.
  std::string cut = good.substr(0, good.size() / 2);
  EXPECT_EQ(junk.OpenMemory(cut.data(), cut.size()), ui::kArchiveOpenFailed);
}

TEST_F(ArchiveTest, SkinAndImagesComeFromTheOpenArchiveInsteadOfTheDisk) {
  std::string png = SolidPng(4, 3, 0xFF0000);
  ASSERT_TRUE(WriteZip(
      zipPath_,
      {{"resources/themes/default/main/skin.xml",
        R"(<Window size="10,10"><VBox><Control name="pic" bkimage="../public/red.png"/></VBox></Window>)"},
       {"resources/themes/default/public/Red.png", png}}));
  // A disk file of the same name must not be used while the archive is open.
  WriteFile(dir_.Sub("resources/themes/default/main/skin.xml"), "<Window><Label/></Window>");
  // The resource path is relative, so the disk lookups at the end of the test resolve against the
  // temp folder.
  testing_support::ScopedWorkingFolder cwd(dir_.path());
  // Backslashes are turned and a closing slash is added, so file names can be appended directly.
  ui::SkinResources().SetResourcePath("resources\\themes\\default");
  EXPECT_EQ(ui::SkinResources().GetResourcePath(), "resources/themes/default/");
  ASSERT_EQ(ui::SkinResources().Archive().OpenFile(zipPath_), ui::kArchiveOk);
  ui::SkinBuilder builder;
  std::unique_ptr<ui::Box> root(
      builder.BuildWindow(ui::SkinResources().GetSkinFilePath("main", "skin.xml"), nullptr));
  ASSERT_NE(root, nullptr) << builder.error();
  // The skin on disk has just a Label; finding "pic" shows that the archive's skin was built.
  ASSERT_NE(root->FindByName("pic"), nullptr);

  // The ".." has to be resolved before the lookup, and "red.png" has to match the stored
  // "Red.png".
  ui::ImagePtr image =
      ui::SkinResources().LoadCachedImage("resources/themes/default/main/../public/red.png");
  ASSERT_NE(image, nullptr);
  // Width and height differ, so swapped sides would be noticed.
  EXPECT_EQ(gdk_pixbuf_get_width(image.get()), 4);
  EXPECT_EQ(gdk_pixbuf_get_height(image.get()), 3);
  // Cached by normalised path.
  EXPECT_EQ(ui::SkinResources().LoadCachedImage("resources/themes/default/public/red.png"), image);
  EXPECT_EQ(ui::SkinResources().LoadCachedImage("resources/themes/default/public/none.png"),
            nullptr);

  // With the archive closed, the same path now leads to the disk file.
  ui::SkinResources().Archive().Close();
  std::string from_disk;
  ASSERT_TRUE(
      ui::SkinResources().ReadResource("resources/themes/default/main/skin.xml", &from_disk));
  EXPECT_EQ(from_disk, "<Window><Label/></Window>");
}

}  // namespace
