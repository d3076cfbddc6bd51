/*
 * Checks the table of built-in presets and the "vpre" and "fpre" options that apply a preset to a
 * TFFmpegOptions task. The table tests look only at names, texts and case-insensitive lookup. The
 * fixture tests apply options, then read values back from the task's default video codec context
 * with VideoOption, or read the deferred options with Bridged. The parameterized suite selects
 * libx264, applies each built-in preset in turn, encodes a small clip, and checks the warnings,
 * profile, level and settings of the stream it gets.
 */
#include "engine/FFmpegPresets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "FFmpegOptionsTestSupport.h"
#include "engine/FFmpegOptions.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

// Reads an integer option from the task's default video codec context; a failed read is reported
// with the option's name, and 0 is returned.
int64_t VideoOption(TFFmpegOptions& task, const char* name) {
  int64_t value = 0;
  EXPECT_GE(Lib.av_opt_get_int(task.DefaultCodecContext(AVMEDIA_TYPE_VIDEO), name, 0, &value), 0) << name;
  return value;
}

// Keeps only the pending video codec options flagged Bridged, in their order, so a test can
// compare the exact list.
std::vector<TDeferredOption> Bridged(const TFFmpegOptions& task) {
  std::vector<TDeferredOption> out;
  for (const TPendingOption& p : task.PendingCodecOptions(AVMEDIA_TYPE_VIDEO))
    if (p.Bridged) out.push_back(p.Option);
  return out;
}

TEST(FFmpegPresets, FortyNamesFiveSharedTexts) {
  const auto presets = BuiltInPresets();
  ASSERT_EQ(presets.size(), 40u);
  std::set<std::string> names;
  // Keyed by the text pointer, not its contents, so two names fall together only when they share
  // one stored text; 40 names with five shared pairs give 35 keys.
  std::map<const char*, std::vector<std::string>> byText;
  for (const TBuiltInPreset& p : presets) {
    EXPECT_TRUE(names.insert(p.Name).second) << p.Name;
    byText[p.Text].push_back(p.Name);
    const std::string text = p.Text;
    ASSERT_FALSE(text.empty()) << p.Name;
    // Every preset text ends with a newline, so its last line is complete.
    EXPECT_EQ(text.back(), '\n') << p.Name;
  }
  const std::pair<const char*, const char*> shared[] = {
      {"libx264-medium_firstpass", "libx264-fast_firstpass"}, {"libx264-placebo_firstpass", "libx264-placebo"},
      {"libx264-slower_firstpass", "libx264-slow_firstpass"}, {"libx264-ultrafast_firstpass", "libx264-ultrafast"},
      {"libx264-mp4", "libx264-psp"}};
  for (const auto& [a, b] : shared) {
    // Compares the returned pointers, so each pair must point to the same stored text, not merely
    // to equal strings.
    EXPECT_EQ(FindBuiltInPreset(a), FindBuiltInPreset(b)) << a;
  }
  EXPECT_EQ(byText.size(), 35u) << "only the five pairs share a text";
  EXPECT_STREQ(FindBuiltInPreset("libx264-baseline"), "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0\n");
  EXPECT_STREQ(FindBuiltInPreset("libx264-main"), "flags2=-dct8x8\n");
}

// Case is ignored, but the whole name must match: a missing or an extra letter finds nothing, and
// so does an empty name.
TEST(FFmpegPresets, LookupIgnoresCase) {
  EXPECT_EQ(FindBuiltInPreset("LIBX264-MAIN"), FindBuiltInPreset("libx264-main"));
  EXPECT_NE(FindBuiltInPreset("LibX264-Medium"), nullptr);
  EXPECT_EQ(FindBuiltInPreset("libx264-mediu"), nullptr);
  EXPECT_EQ(FindBuiltInPreset("libx264-mediumm"), nullptr);
  EXPECT_EQ(FindBuiltInPreset(""), nullptr);
}

class FFmpegPresetOption : public ::testing::Test {
 protected:
  void SetUp() override { RequireConverterLibraries(); }
  TFFmpegOptions Task;
};

// "vcodec" comes first so that the short name "medium" is looked up as "libx264-medium"; subq and
// refs reach the codec context, while me_method is held back as a bridged option. The find
// compares whole TDeferredOption values, including the false third member.
TEST_F(FFmpegPresetOption, ShortNameUsesTheSelectedCodec) {
  ApplyFFmpegOption(Task, "vcodec", "libx264");
  ApplyFFmpegOption(Task, "vpre", "medium");
  EXPECT_EQ(VideoOption(Task, "subq"), 7);
  EXPECT_EQ(VideoOption(Task, "refs"), 3);
  const auto bridged = Bridged(Task);
  EXPECT_NE(std::find(bridged.begin(), bridged.end(), TDeferredOption{"me_method", "hex", false}), bridged.end());
}

TEST_F(FFmpegPresetOption, NamesAndFiles) {
  // With no video codec chosen, "medium" gets no prefix and is not found; "fpre" accepts no
  // built-in name, only a file.
  ExpectRaises([&] { ApplyFFmpegOption(Task, "vpre", "medium"); }, "Preset \"medium\" not found");
  ExpectRaises([&] { ApplyFFmpegOption(Task, "fpre", "libx264-main"); }, "Preset \"libx264-main\" not found");
  ApplyFFmpegOption(Task, "acodec", "libx264");  // the audio codec does not prefix "vpre"
  ExpectRaises([&] { ApplyFFmpegOption(Task, "vpre", "main"); }, "Preset \"main\" not found");
  ApplyFFmpegOption(Task, "vpre", "");  // nothing
  // The full name in capitals is found; the bridged list ends up with this preset's one option
  // only, so the refused attempts above left nothing pending.
  ApplyFFmpegOption(Task, "vpre", "LIBX264-MAIN");
  EXPECT_EQ(Bridged(Task), (std::vector<TDeferredOption>{{"flags2", "-dct8x8", false}}));
}

TEST_F(FFmpegPresetOption, PresetFile) {
  TTempDir dir;
  const std::string path = dir.File("my.ffpreset");
  // One file tolerates CRLF, a lone CR, blank lines, spaces around keys and values, and a key in
  // capitals: "VCODEC" sets the codec name to "mpeg4".
  std::ofstream(path, std::ios::binary) << "\r\n  VCODEC = mpeg4 \r\ng=50\r\r\n\n  qmin =3\n";
  ApplyFFmpegOption(Task, "vpre", path);
  EXPECT_EQ(Task.File.Video.CodecName, "mpeg4");
  EXPECT_EQ(VideoOption(Task, "g"), 50);
  EXPECT_EQ(VideoOption(Task, "qmin"), 3);

  struct TCase {
    const char* Text;
    std::string Message;
  };
  // An empty value, an empty key or a missing '=' is a syntax error; a well-formed line whose
  // value or key is refused is reported together with the key and value it was split into. Every
  // message starts with the file's path.
  const TCase bad[] = {
      {"g=10\nqmax=\n", path + ": Invalid syntax: \"qmax=\""},
      {"=5\n", path + ": Invalid syntax: \"=5\""},
      {"refs 3\n", path + ": Invalid syntax: \"refs 3\""},
      {"g=abc\n", path + ": Invalid option or argument: \"g=abc\", parsed as \"g\" = \"abc\""},
      {"no_such_key = 1\n", path + ": Invalid option or argument: \"no_such_key = 1\", parsed as \"no_such_key\" = \"1\""},
  };
  for (const TCase& c : bad) {
    // trunc rewrites the same file for each case, so only that case's text is read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.Text;
    ExpectRaises([&] { ApplyFFmpegOption(Task, "fpre", path); }, c.Message);
  }
}

// Each built-in preset, applied after "vcodec=libx264", opens libx264 and encodes one second.
class BuiltInPresetEncodes : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { RequireConverterLibraries(); }
};

TEST_P(BuiltInPresetEncodes, OpensLibx264AndEncodes) {
  const std::string name = GetParam();
  TFFmpegOptions task;
  TLogCapture log;
  ApplyFFmpegOption(task, "vcodec", "libx264");
  ApplyFFmpegOption(task, "vpre", name);
  const AVCodec* codec = FindStreamCodec(task, task.File.Video.CodecName, AVMEDIA_TYPE_VIDEO, true);
  const TEncodeResult r = EncodeWith(codec, &task, SmallVideo);
  ASSERT_EQ(r.Error, "");
  EXPECT_TRUE(r.Unused.empty()) << ::testing::PrintToString(r.Unused);
  // The only warning a preset may cause: the rate tolerance of a preset without a bit rate.
  for (const TLoggedLine& l : log.From(&task)) {
    // Lines with a level above llWarning are skipped; each line that is left must be the notice
    // that "bt" was dropped.
    if (l.Level > llWarning) continue;
    EXPECT_EQ(l.Text, DroppedOptionText("bt", "libx264 relates it to a bit rate and none is set"));
  }
  // What the stream says about itself follows from the preset's settings.
  const std::map<std::string, int> profiles = {
      {"libx264-baseline", 66},        {"libx264-ultrafast", 66},      {"libx264-ipod320", 66},
      {"libx264-ipod640", 66},         {"libx264-main", 77},           {"libx264-medium", 100},
      {"libx264-lossless_ultrafast", 244}, {"libx264-lossless_max", 244}, {"libx264-lossless_medium", 244}};
  const auto [profile, level] = H264ProfileAndLevel(r);
  if (const auto it = profiles.find(name); it != profiles.end()) {
    EXPECT_EQ(profile, it->second);
  }
  // level_idc is ten times the level: 30 is level 3.0 and 13 is level 1.3.
  if (name == "libx264-psp" || name == "libx264-ipod" || name == "libx264-ipod640") {
    EXPECT_EQ(level, 30);
  }
  if (name == "libx264-ipod320") {
    EXPECT_EQ(level, 13);
  }
  if (name.find("lossless") != std::string::npos) {
    // The spaces around it match only a whole setting, so " qpmin=0 " or "qp=05" would not pass.
    EXPECT_NE(X264Settings(r).find(" qp=0 "), std::string::npos);
  }
}

// Names come in table order, one test per preset.
std::vector<const char*> PresetNames() {
  std::vector<const char*> names;
  for (const TBuiltInPreset& p : BuiltInPresets()) names.push_back(p.Name);
  return names;
}

// Test names must be identifiers, so each non-alphanumeric character becomes '_':
// "libx264-ipod320" gives "libx264_ipod320".
INSTANTIATE_TEST_SUITE_P(Presets, BuiltInPresetEncodes, ::testing::ValuesIn(PresetNames()),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
