#include "conversion/run/OutputNaming.h"

#include <gtest/gtest.h>

#include "conversion/progress/DialogPrompts.h"
#include "tests/support/AppCoreTestSupport.h"

namespace {

struct TNamingFixture : TAppCoreFixture {
  TSettingsStore Store = Settings();
  std::string Out = Folder("out");
};

TEST(MakeOutputFileName, RemovesOnlyTheLastExtensionAndNumbersTakenNames) {
  TNamingFixture f;
  f.Store.SetOutPutDir(f.Out);
  const std::string source = "/clips/a.b.avi";
  EXPECT_EQ(MakeOutputFileName(f.Store, source, ".mp4", nullptr, DialogPrompts()), f.Out + "/a.b_(new).mp4");
  TAppCoreFixture::Touch(f.Out + "/a.b_(new).mp4");
  EXPECT_EQ(MakeOutputFileName(f.Store, source, ".mp4", nullptr, DialogPrompts()), f.Out + "/a.b_(new_1).mp4");
  TAppCoreFixture::Touch(f.Out + "/a.b_(new_1).mp4");
  EXPECT_EQ(MakeOutputFileName(f.Store, source, ".mp4", nullptr, DialogPrompts()), f.Out + "/a.b_(new_2).mp4");
  // Another suffix is another name.
  EXPECT_EQ(MakeOutputFileName(f.Store, source, ".avi", nullptr, DialogPrompts()), f.Out + "/a.b_(new).avi");
  // A folder of the candidate's name takes it as much as a file does.
  f.Fake.ForceDirectories(f.Out + "/c_(new).mp4");
  EXPECT_EQ(MakeOutputFileName(f.Store, "c", ".mp4", nullptr, DialogPrompts()), f.Out + "/c_(new_1).mp4");
  EXPECT_TRUE(f.Seam.Records().empty());
}

TEST(MakeOutputFileName, FolderWithOrWithoutTrailingSeparatorGivesTheSameName) {
  TNamingFixture f;
  for (const std::string& stored : {f.Out, f.Out + "/"}) {
    SCOPED_TRACE(stored);
    f.Store.SetOutPutDir(stored);
    EXPECT_EQ(MakeOutputFileName(f.Store, "/x/movie.mkv", ".mp4", nullptr, DialogPrompts()), f.Out + "/movie_(new).mp4");
  }
}

TEST(MakeOutputFileName, NamesAreUniqueWithinOneRun) {
  TNamingFixture f;
  f.Store.SetOutPutDir(f.Out);
  TAppCoreFixture::Touch(f.Out + "/clip_(new).mp4");
  TOutputNameReserver run;
  // Two jobs whose sources share a name, in different folders; neither output exists yet.
  const std::string first = MakeOutputFileName(f.Store, "/a/clip.avi", ".mp4", &run, DialogPrompts());
  const std::string second = MakeOutputFileName(f.Store, "/b/clip.mov", ".mp4", &run, DialogPrompts());
  const std::string third = MakeOutputFileName(f.Store, "/c/clip.mkv", ".mp4", &run, DialogPrompts());
  EXPECT_EQ(first, f.Out + "/clip_(new_1).mp4");
  EXPECT_EQ(second, f.Out + "/clip_(new_2).mp4");
  EXPECT_EQ(third, f.Out + "/clip_(new_3).mp4");
  // The names are held on disk by empty files, so another run (another program) passes them.
  for (const std::string& taken : {first, second, third}) EXPECT_TRUE(f.Fake.FileExists(taken)) << taken;
  TOutputNameReserver other;
  EXPECT_EQ(MakeOutputFileName(f.Store, "/d/clip.ts", ".mp4", &other, DialogPrompts()), f.Out + "/clip_(new_4).mp4");
  // Without a run nothing is created: the name is only shown.
  EXPECT_EQ(MakeOutputFileName(f.Store, "/e/clip.ts", ".mp4", nullptr, DialogPrompts()), f.Out + "/clip_(new_5).mp4");
  EXPECT_FALSE(f.Fake.FileExists(f.Out + "/clip_(new_5).mp4"));
}

TEST(MakeOutputFileName, ANameTooLongForTheFileSystemIsCutBeforeItsSuffix) {
  TNamingFixture f;
  f.Store.SetOutPutDir(f.Out);
  TOutputNameReserver run;
  // 300 bytes, with two-byte characters across the cut.
  std::string source = "/x/";
  for (int i = 0; i < 150; ++i) source += "\xc3\xa9";
  source += ".avi";
  const std::string name = MakeOutputFileName(f.Store, source, ".mp4", &run, DialogPrompts());
  const std::string file = name.substr(name.find_last_of('/') + 1);
  EXPECT_LE(file.size(), 255u);
  EXPECT_EQ(file.substr(file.size() - 10), "_(new).mp4");
  EXPECT_EQ(file.size() % 2, 0u) << "a character was split: " << file;  // 2-byte é + even suffix
  EXPECT_TRUE(f.Fake.FileExists(name));
}

TEST(MakeOutputFileName, FolderThatCannotBeCreatedFallsBackToTheDefaultFolder) {
  TNamingFixture f;
  // Below a plain file no folder can be made.
  const std::string blocker = f.Root.File("file");
  TAppCoreFixture::Touch(blocker);
  const std::string unusable = blocker + "/sub";
  f.Store.SetOutPutDir(unusable);

  const std::string name = MakeOutputFileName(f.Store, "/x/song.wav", ".mp3", nullptr, DialogPrompts());

  const std::string fallback = f.Fake.DefaultOutputFolderResult;
  ASSERT_EQ(f.Seam.Records().size(), 1u);
  EXPECT_EQ(f.Seam.Records()[0],
            (TSeamRecord{false, "Warning",
                         "Cannot create output directory:" + unusable + ".It will create default directory " +
                             fallback + "!",
                         TMessageIcon::miWarning}));
  EXPECT_TRUE(f.Fake.DirectoryExists(fallback));
  EXPECT_EQ(f.Store.OutPutDir(), fallback);
  // This name still comes from the folder as it was read; the next one from the fallback.
  EXPECT_EQ(name, unusable + "/song_(new).mp3");
  EXPECT_EQ(MakeOutputFileName(f.Store, "/x/song.wav", ".mp3", nullptr, DialogPrompts()), fallback + "/song_(new).mp3");
  EXPECT_EQ(f.Seam.Records().size(), 1u);
}

TEST(MakeOutputFileName, MissingFolderIsCreatedWithItsParents) {
  TNamingFixture f;
  const std::string deep = f.Root.File("new/deeper");
  f.Store.SetOutPutDir(deep);
  EXPECT_EQ(MakeOutputFileName(f.Store, "v.mp4", ".avi", nullptr, DialogPrompts()), deep + "/v_(new).avi");
  EXPECT_TRUE(f.Fake.DirectoryExists(deep));
  EXPECT_TRUE(f.Seam.Records().empty());
}

}  // namespace
