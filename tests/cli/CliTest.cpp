// ondrel-convert end to end: the program is run as a user runs it, on generated clips.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "cli/CliOptions.h"
#include "cli/CliProgress.h"
#include "probe/AVProbe.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

extern "C" {
#include <libavformat/avformat.h>
}
#include "media/FFmpegLoader.h"
#include "profiles/model/FormatCatalogue.h"
#include "profiles/model/ProfileStore.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ProgramPath() { return (fs::read_symlink("/proc/self/exe").parent_path() / "ondrel-convert").string(); }

struct TRunResult {
  int Status = -1;  // exit status; -1 killed by a signal or by the time-out
  std::string Out;
  std::string Err;
};

// How a run is started beyond its arguments.
struct TRunSetup {
  std::vector<std::string> Launcher;  // e.g. {"sh", "-c", "ulimit -n 256 && exec \"$0\" \"$@\""}
  bool ClosedStdout = false;          // stdout is a pipe nobody reads
  std::string Name = "run";           // the run's stdout/stderr files, for runs side by side
  std::string Program = "ondrel-convert";  // a program beside the test programs
  bool NoDisplay = false;                  // DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset
};

// Runs ondrel-convert with its own data and temporary folders. `whileRunning` is called every
// 20 ms with the process id and the stderr text so far; it returns true once it has done its
// part.
class TCliRunner {
 public:
  explicit TCliRunner(const TTempDir& folder) : FFolder(folder) {}
  std::string DataDir() const { return FFolder.File("data"); }
  std::string TempDir() const { return FFolder.File("tmp"); }

  struct TProcess {
    pid_t Pid = -1;
    std::string Out, Err;
  };

  TProcess Start(const std::vector<std::string>& args, const TRunSetup& setup = {}) {
    fs::create_directories(DataDir());
    fs::create_directories(TempDir());
    TProcess process;
    process.Out = FFolder.File(setup.Name + ".out");
    process.Err = FFolder.File(setup.Name + ".err");
    std::vector<std::string> env{"ONDREL_DATA_DIR=" + DataDir(), "TMPDIR=" + TempDir()};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const bool display = entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                           entry.rfind("QT_QPA_PLATFORM=", 0) == 0;
      if (entry.rfind("ONDREL_DATA_DIR=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0 && !(setup.NoDisplay && display))
        env.push_back(entry);
    }
    std::vector<std::string> argv = setup.Launcher;
    argv.push_back((fs::path(ProgramPath()).parent_path() / setup.Program).string());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (setup.ClosedStdout && pipe(pipeEnds) == 0) {
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, process.Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, process.Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&process.Pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) process.Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Nobody reads: the reading end goes at once, the writing end is the child's alone.
    for (const int end : pipeEnds)
      if (end >= 0) close(end);
    return process;
  }

  TRunResult Wait(const TProcess& process, const std::function<bool(pid_t, const std::string&)>& whileRunning = nullptr) {
    TRunResult result;
    if (process.Pid < 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    bool helped = whileRunning == nullptr;
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(process.Pid, &status, WNOHANG);
      if (done == process.Pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(process.Pid, SIGKILL);
        waitpid(process.Pid, &status, 0);
        ADD_FAILURE() << "ondrel-convert hung";
        break;
      }
      if (!helped) helped = whileRunning(process.Pid, ReadAll(process.Err));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    result.Out = ReadAll(process.Out);
    result.Err = ReadAll(process.Err);
    return result;
  }

  TRunResult Run(const std::vector<std::string>& args,
                 const std::function<bool(pid_t, const std::string&)>& whileRunning = nullptr,
                 const TRunSetup& setup = {}) {
    return Wait(Start(args, setup), whileRunning);
  }

 private:
  const TTempDir& FFolder;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

size_t FilesIn(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireConverterLibraries(); }
  TTempDir Folder;
  TCliRunner Runner{Folder};
  std::string OutDir() const { return Folder.File("out"); }

  std::string MakeClip(const std::string& name, TTestMediaSpec spec) {
    const std::string path = Folder.File(name);
    const std::string error = MakeTestMedia(path, spec);
    EXPECT_EQ(error, "");
    return path;
  }
};

TEST(CliOptionsTest, UsageErrorsAreRecognised) {
  const struct {
    std::vector<const char*> Args;
    bool Ok;
    const char* ErrorPart;
  } cases[] = {
      {{"a.mp4"}, true, ""},
      {{"--format", "404", "--zoom=pan", "--crop", "8:8:0:4", "a.mp4", "b.mp4"}, true, ""},
      {{"--trim-start", "12.5", "--trim-length", "3", "a.mp4"}, true, ""},
      {{}, false, "no file"},
      {{"--format", "x", "a.mp4"}, false, "--format"},
      {{"--format"}, false, "needs a value"},
      {{"--zoom", "fit", "a.mp4"}, false, "full, lbox, pan or center"},
      {{"--crop", "1:2:3", "a.mp4"}, false, "--crop"},
      {{"--crop", "1:2:3:-4", "a.mp4"}, false, "--crop"},
      {{"--trim-length", "0", "a.mp4"}, false, "--trim-length"},
      {{"--brightness", "513", "a.mp4"}, false, "0..512"},
      {{"--contrast", "-101", "a.mp4"}, false, "-100..100"},
      {{"--exposure", "-256", "a.mp4"}, false, "-255..512"},
      {{"--saturation", "1e3", "a.mp4"}, false, "0..512"},
      {{"--frobnicate", "a.mp4"}, false, "unknown option"},
      {{"--yes=1", "a.mp4"}, false, "takes no value"},
      {{"--help", "--version"}, false, "only one of"},
      {{"-j", "16", "--jobs=auto", "-j", "1", "a.mp4"}, true, ""},
      {{"--jobs", "0", "a.mp4"}, false, "invalid value '0' for --jobs (1..16 or auto)"},
      {{"-j", "17", "a.mp4"}, false, "invalid value '17' for --jobs (1..16 or auto)"},
      {{"-j", "two", "a.mp4"}, false, "invalid value 'two' for --jobs (1..16 or auto)"},
      {{"--jobs=", "a.mp4"}, false, "invalid value '' for --jobs"},
      {{"--jobs", "Auto", "a.mp4"}, false, "1..16 or auto"},
      {{"a.mp4", "-j"}, false, "option '--jobs' needs a value"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"ondrel-convert"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    TCliOptions options;
    std::string error;
    EXPECT_EQ(ParseCliOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.Ok)
        << (c.Args.empty() ? "" : c.Args.front());
    EXPECT_NE(error.find(c.ErrorPart), std::string::npos) << error;
  }
  TCliOptions o;
  std::string error;
  const char* argv[] = {"x", "--trim-start", "12.5", "--crop", "8:6:4:2", "--zoom", "center", "a.mp4"};
  ASSERT_TRUE(ParseCliOptions(8, argv, o, error));
  EXPECT_EQ(o.TrimStart, 12500000);
  EXPECT_EQ(o.CropTop, 8);
  EXPECT_EQ(o.CropBottom, 6);
  EXPECT_EQ(o.CropLeft, 4);
  EXPECT_EQ(o.CropRight, 2);
  EXPECT_EQ(*o.Zoom, "center");
  EXPECT_EQ(o.Jobs, 0);  // automatic unless asked
  for (const auto& [args, jobs] : std::vector<std::pair<std::vector<const char*>, int>>{
           {{"x", "-j", "3", "a.mp4"}, 3}, {{"x", "--jobs=16", "a.mp4"}, 16}, {{"x", "-j", "4", "--jobs", "auto", "a.mp4"}, 0}}) {
    ASSERT_TRUE(ParseCliOptions(static_cast<int>(args.size()), args.data(), o, error)) << error;
    EXPECT_EQ(o.Jobs, jobs) << args[2];
  }
}

// The help and the parser cannot drift apart: each option a help line starts with is known to
// the parser, and takes a value exactly when the help shows one; each option the parser knows
// has such a line.
TEST(CliOptionsTest, HelpShowsEveryOptionAsItParses) {
  std::vector<std::string> shown;
  for (const std::string& line : Lines(CliUsage())) {
    if (line.rfind("  --", 0) != 0) continue;
    const size_t end = line.find(' ', 2);
    const std::string name = line.substr(2, end - 2);
    const bool showsValue = end != std::string::npos && end + 1 < line.size() && line[end + 1] != ' ';
    SCOPED_TRACE(line);
    shown.push_back(name);
    TCliOptions options;
    std::string error;
    const std::string bare = name, withValue = name + "=1";
    const char* alone[] = {"x", bare.c_str()};
    const char* given[] = {"x", withValue.c_str()};
    if (showsValue) {
      EXPECT_FALSE(ParseCliOptions(2, alone, options, error));
      EXPECT_EQ(error, "option '" + name + "' needs a value");
    } else {
      EXPECT_FALSE(ParseCliOptions(2, given, options, error));
      EXPECT_EQ(error, "option '" + name + "' takes no value");
    }
  }
  for (const std::string& name : CliOptionNames())
    EXPECT_EQ(std::count(shown.begin(), shown.end(), name), 1) << name << ": one line in --help";
  EXPECT_EQ(shown.size(), CliOptionNames().size());
}

// Every format's default choice converts a typical camera or phone clip.
TEST_F(CliTest, EveryFormatConvertsATypicalClip) {
  TTestMediaSpec spec;
  spec.Container = "mp4";
  spec.VideoCodec = "libx264";
  spec.Width = 1280;
  spec.Height = 720;
  spec.AudioCodec = "aac";
  spec.Duration = 1.0;
  const std::string clip = MakeClip("camera.mp4", spec);
  std::vector<int> codes{1};
  for (const int code : CatalogueCodes()) codes.push_back(code);
  const TFormatStore formats(ShippedFormatStoreFile());
  for (const int code : codes) {
    SCOPED_TRACE("format " + std::to_string(code));
    const TRunResult r = Runner.Run({"--format", std::to_string(code), "--output-dir", OutDir(), clip});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Progress lines only: a clean conversion has nothing to warn about.
    for (const std::string& line : Lines(r.Err)) EXPECT_EQ(line.rfind("ondrel-convert:", 0), std::string::npos) << line;
    const std::vector<std::string> lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 1u) << r.Out;
    const std::string& output = lines[0];
    EXPECT_EQ(fs::path(output).extension().string(), "." + formats.FileExt(code));
    const TMediaFacts facts = InspectMedia(output);
    ASSERT_TRUE(facts.Opened);
    const bool audioOnly = !*CatalogueFormatHasVideo(code);
    EXPECT_EQ(facts.VideoStreams, audioOnly ? 0 : 1);
    EXPECT_EQ(facts.AudioStreams, 1);
    EXPECT_NEAR(facts.Seconds, 1.0, 0.1);
    const TDecodedCounts decoded = DecodeAll(output);
    EXPECT_EQ(decoded.Errors, 0);
    EXPECT_GT(decoded.AudioFrames, 0);
    if (!audioOnly) {
      EXPECT_GT(decoded.VideoFrames, 0);
    }
    fs::remove(output);
  }
}

// A camera's awkward clip (10-bit 4:2:2, interlaced, pixels not square, stored on its side)
// becomes in every video format an upright 8-bit picture that players take: 4:2:0 and
// progressive, except that DV keeps its norm's sampling and DV and DVD their fields.
TEST_F(CliTest, EveryVideoFormatTakesAnAwkwardCameraClip) {
  TTestMediaSpec spec;
  spec.VideoCodec = "libx264";
  spec.PixelFormat = "yuv422p10le";
  spec.Interlaced = true;
  spec.SampleAspectNum = 4;
  spec.SampleAspectDen = 3;
  spec.Rotation = 90;
  spec.Width = 320;
  spec.Height = 240;
  spec.AudioCodec = "aac";
  spec.Duration = 0.6;
  const std::string clip = MakeClip("camera.mp4", spec);
  for (const int code : CatalogueCodes()) {
    if (!*CatalogueFormatHasVideo(code)) continue;
    SCOPED_TRACE("format " + std::to_string(code));
    const TRunResult r = Runner.Run({"--quiet", "--format", std::to_string(code), "--output-dir", OutDir(), clip});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string output = Lines(r.Out).at(0);
    const TMediaFacts facts = InspectMedia(output);
    ASSERT_TRUE(facts.Opened);
    const bool dv = facts.VideoCodec == "dvvideo", fields = dv || code == 401;
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(output));
    TVideoStreamInfo video;
    ASSERT_TRUE(probe.GetVideoStreamInfo(-1, video));
    EXPECT_EQ(video.Rotation, 0);
    int pictures = 0, interlaced = 0;
    const TDecodedCounts decoded = DecodeAll(output, [&](const AVFrame& frame, double) {
      const AVPixFmtDescriptor* d = Lib.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
      ASSERT_NE(d, nullptr);
      if (pictures++ == 0) {
        EXPECT_EQ(d->comp[0].depth, 8) << d->name;
        if (!dv) {
          EXPECT_TRUE(d->log2_chroma_w == 1 && d->log2_chroma_h == 1) << d->name;
        }
      }
      interlaced += frame.interlaced_frame;
    });
    EXPECT_EQ(decoded.Errors, 0);
    EXPECT_GT(pictures, 0);
    if (!fields) {
      EXPECT_EQ(interlaced, 0);
    }
    fs::remove(output);
  }
}

TEST_F(CliTest, AnAudioSourceConvertsIntoEveryAudioFormat) {
  TTestMediaSpec spec;
  spec.Container = "mp3";
  spec.VideoCodec = "";
  spec.AudioCodec = "libmp3lame";
  spec.Duration = 1.0;
  const std::string clip = MakeClip("song.mp3", spec);
  for (const int code : CatalogueCodes()) {
    if (*CatalogueFormatHasVideo(code)) continue;
    SCOPED_TRACE("format " + std::to_string(code));
    const TRunResult r = Runner.Run({"--quiet", "--format", std::to_string(code), "--output-dir", OutDir(), clip});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TMediaFacts facts = InspectMedia(Lines(r.Out).at(0));
    EXPECT_EQ(facts.VideoStreams, 0);
    EXPECT_EQ(facts.AudioStreams, 1);
    EXPECT_NEAR(facts.Seconds, 1.0, 0.1);
    EXPECT_EQ(DecodeAll(Lines(r.Out).at(0)).Errors, 0);
  }
}

// Two sources of the same name convert into two files, and a trim converts the span asked for.
TEST_F(CliTest, TrimmedJobsOfOneRunGetTheirOwnNames) {
  TTestMediaSpec spec;
  spec.Duration = 3.0;
  fs::create_directories(Folder.File("a"));
  fs::create_directories(Folder.File("b"));
  const std::string first = MakeClip("a/clip.avi", spec);
  const std::string second = MakeClip("b/clip.avi", spec);
  const TRunResult r = Runner.Run({"--format", "404", "--output-dir", OutDir(), "--trim-start", "0.5",
                                   "--trim-length", "1.5", "-j", "1", first, second});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::vector<std::string> lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 2u) << r.Out;
  EXPECT_EQ(lines[0], OutDir() + "/clip_(new).avi");
  EXPECT_EQ(lines[1], OutDir() + "/clip_(new_1).avi");
  for (const std::string& output : lines) EXPECT_NEAR(InspectMedia(output).Seconds, 1.5, 0.1);
  // Progress goes to stderr as plain lines when it is not a terminal.
  EXPECT_NE(r.Err.find("[1/2] clip.avi"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("[2/2] clip.avi"), std::string::npos) << r.Err;
}

TEST_F(CliTest, BadInputFailsWithAReasonAndLeavesNothingBehind) {
  const std::string good = MakeClip("good.avi", TTestMediaSpec{});
  const std::string empty = Folder.File("empty.mp4");
  std::ofstream(empty).close();
  const std::string noise = Folder.File("noise.mp4");
  {
    std::ofstream out(noise, std::ios::binary);
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) out.put(static_cast<char>((x = x * 1664525u + 1013904223u) >> 24));
  }
  TTestMediaSpec mp4;
  mp4.Container = "mp4";
  const std::string whole = MakeClip("whole.mp4", mp4);
  const std::string truncated = Folder.File("truncated.mp4");
  {
    const std::string bytes = ReadAll(whole);
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const std::string notAFolder = Folder.File("plain-file");
  std::ofstream(notAFolder).close();
  const std::string fifo = Folder.File("picture.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TTestMediaSpec silent;
  silent.AudioCodec.clear();
  const std::string pictureOnly = MakeClip("silent.avi", silent);

  const struct {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string ErrorPart;
  } cases[] = {
      {"missing file", {Folder.File("missing.avi")}, 1, "missing.avi"},
      {"zero bytes", {empty}, 1, "empty.mp4"},
      {"random bytes", {noise}, 1, "noise.mp4"},
      {"truncated", {truncated}, 1, "truncated.mp4"},
      {"a folder", {Folder.Path()}, 1, "Cannot convert"},
      {"unknown format", {"--format", "999", good}, 2, "unknown format code 999"},
      {"unwritable folder", {"--output-dir", notAFolder + "/sub", good}, 1, "cannot be written"},
      // A good source, but no result worth the name.
      {"trim start past the end", {"--trim-start", "30", good}, 1, "past the end of"},
      {"no stream for the format", {"--format", "500", pictureOnly}, 1, "silent.avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args{"--quiet"};
    if (std::find(c.Args.begin(), c.Args.end(), "--output-dir") == c.Args.end())
      args.insert(args.end(), {"--output-dir", OutDir()});
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRunResult r = Runner.Run(args);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_NE(r.Err.find(c.ErrorPart), std::string::npos) << r.Err;
    EXPECT_EQ(Lines(r.Err).size(), 1u) << "one line of reason: " << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(FilesIn(OutDir()), 0u);
  }
  // A pipe named as a picture is refused, not read for ever.
  const TRunResult pipe = Runner.Run({"--quiet", "--output-dir", OutDir(), "--picture", fifo + "@0,0", good});
  EXPECT_EQ(pipe.Status, 2);
  EXPECT_NE(pipe.Err.find("is not a file"), std::string::npos) << pipe.Err;
  // A name as long as the file system allows still converts, its output name cut to fit.
  const std::string longName = MakeClip(std::string(251, 'n') + ".avi", TTestMediaSpec{});
  const TRunResult cut = Runner.Run({"--quiet", "--output-dir", OutDir(), longName});
  EXPECT_EQ(cut.Status, 0) << cut.Err;
  ASSERT_EQ(Lines(cut.Out).size(), 1u);
  EXPECT_EQ(InspectMedia(Lines(cut.Out)[0]).VideoStreams, 1);
  fs::remove(Lines(cut.Out)[0]);
  // A failing file does not keep the good ones from converting.
  const TRunResult mixed = Runner.Run({"--quiet", "--output-dir", OutDir(), empty, good});
  EXPECT_EQ(mixed.Status, 1);
  EXPECT_EQ(Lines(mixed.Out).size(), 1u);
  EXPECT_EQ(FilesIn(OutDir()), 1u);
}

// A download that broke off converts as far as it goes, and the terminal says so.
TEST_F(CliTest, ASourceCutShortConvertsAndSaysWhereItEnded) {
  TTestMediaSpec spec;
  spec.Container = "matroska";
  spec.Width = 160;
  spec.Height = 120;
  spec.Duration = 10.0;
  const std::string whole = MakeClip("whole.mkv", spec);
  const std::string cut = Folder.File("cut.mkv");
  {
    const std::string bytes = ReadAll(whole);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 4 / 10);
  }
  const TRunResult r = Runner.Run({"--format", "403", "--output-dir", OutDir(), cut});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("ondrel-convert: \"" + cut + "\" ended at 0:00:0"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("of 0:00:10.0"), std::string::npos) << r.Err;
}

TEST_F(CliTest, DamagedSettingsAreSurvivedOrReported) {
  const std::string clip = MakeClip("clip.avi", TTestMediaSpec{});
  fs::create_directories(Runner.DataDir());
  const std::string settings = Runner.DataDir() + "/ondrelxvidconverter.ini";
  {
    std::ofstream out(settings, std::ios::binary);
    out << "\x01\x02[settings\nFormatCode=4x4\n\0\0garbage===\n[formatInfo404\n";
  }
  const TRunResult junk = Runner.Run({"--quiet", "--output-dir", OutDir(), clip});
  EXPECT_EQ(junk.Status, 0) << junk.Err;

  std::ofstream(settings, std::ios::trunc) << "[settings]\nFormatCode=404\n[formatInfo404]\nparaVolume=loud\n";
  const std::string before = ReadAll(settings);
  const TRunResult volume = Runner.Run({"--quiet", "--output-dir", OutDir(), clip});
  EXPECT_EQ(volume.Status, 1);
  EXPECT_NE(volume.Err.find("'loud' is not a valid integer value"), std::string::npos) << volume.Err;
  EXPECT_EQ(FilesIn(OutDir()), 1u);  // only the first run's file
  // The run's choices are its own: the user's settings file is left as it was.
  const TRunResult chosen = Runner.Run({"--quiet", "--format", "403", "--zoom", "full", "--output-dir", OutDir(), clip});
  EXPECT_EQ(chosen.Status, 0) << chosen.Err;
  EXPECT_EQ(ReadAll(settings), before);
  // The zoom asked for does not turn the format's untouched defaults into "no video".
  EXPECT_EQ(InspectMedia(Lines(chosen.Out).at(0)).VideoStreams, 1);
}

// Ctrl-C (also twice), SIGTERM and SIGHUP (the terminal closed) all stop the run the same way:
// no file of the run stays behind, not the running job's, not the queued jobs' names, not the
// temporary settings copy, and the exit status says which signal it was.
TEST_F(CliTest, StopSignalsLeaveNothingBehind) {
  TTestMediaSpec spec;
  spec.Width = 640;
  spec.Height = 480;
  spec.Duration = 8.0;
  const std::string clip = MakeClip("long.avi", spec);
  const std::string small = MakeClip("small.avi", TTestMediaSpec{});
  // Two long jobs convert at once (automatic on this size) while the third waits its turn.
  const struct {
    int Signal;
    int Times;
    int Status;
  } cases[] = {{SIGINT, 1, 130}, {SIGINT, 2, 130}, {SIGTERM, 1, 143}, {SIGHUP, 1, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.Signal)) + " x" + std::to_string(c.Times));
    const TRunResult r = Runner.Run({"--format", "403", "--output-dir", OutDir(), "-j", "2", clip, clip, small},
                                    [&](pid_t pid, const std::string& err) {
                                      if (err.find("[1/3]") == std::string::npos) return false;
                                      for (int i = 0; i < c.Times; ++i) {
                                        kill(pid, c.Signal);
                                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                      }
                                      return true;
                                    });
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_NE(r.Err.find("stopped"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(FilesIn(OutDir()), 0u);
    EXPECT_EQ(FilesIn(Runner.TempDir()), 0u);
  }
  // A hard kill can clean nothing: the running job's half file and the queued jobs' names stay,
  // and so does the settings copy, until the next run, which takes other names and removes
  // the copy of the process that is gone.
  const TRunResult killed = Runner.Run({"--format", "403", "--output-dir", OutDir(), "-j", "2", clip, clip, small},
                                       [](pid_t pid, const std::string& err) {
                                         if (err.find("[1/3]") == std::string::npos) return false;
                                         kill(pid, SIGKILL);
                                         return true;
                                       });
  EXPECT_EQ(killed.Status, -1);
  EXPECT_EQ(FilesIn(OutDir()), 3u);
  EXPECT_EQ(FilesIn(Runner.TempDir()), 1u);
  const TRunResult next = Runner.Run({"--quiet", "--format", "403", "--output-dir", OutDir(), small});
  EXPECT_EQ(next.Status, 0) << next.Err;
  EXPECT_EQ(FilesIn(OutDir()), 4u);
  EXPECT_EQ(FilesIn(Runner.TempDir()), 0u);
}

// A reader that went away (`... | head -n1`) ends no job: each is converted and the failed
// write is said once.
TEST_F(CliTest, AClosedOutputPipeStillConvertsEveryJob) {
  const std::string clip = MakeClip("clip.avi", TTestMediaSpec{});
  TRunSetup setup;
  setup.ClosedStdout = true;
  const TRunResult r = Runner.Run({"--quiet", "--format", "403", "--output-dir", OutDir(), clip, clip, clip}, nullptr, setup);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(FilesIn(OutDir()), 3u);
  size_t said = 0;
  for (size_t at = 0; (at = r.Err.find("cannot write to standard output", at)) != std::string::npos; ++at) ++said;
  EXPECT_EQ(said, 1u) << r.Err;
}

// Three programs converting one source into one folder at the same moment each get a name of
// their own, and each file is whole.
TEST_F(CliTest, ProgramsSideBySideNeverShareAnOutput) {
  TTestMediaSpec spec;
  spec.Width = 160;
  spec.Height = 120;
  spec.Duration = 0.5;
  const std::string clip = MakeClip("clip.avi", spec);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string out = Folder.File("out" + std::to_string(round));
    std::vector<TCliRunner::TProcess> processes;
    for (int i = 0; i < 3; ++i) {
      TRunSetup setup;
      setup.Name = "p" + std::to_string(i);
      processes.push_back(Runner.Start({"--quiet", "--format", "403", "--output-dir", out, clip}, setup));
    }
    std::set<std::string> names;
    for (const auto& process : processes) {
      const TRunResult r = Runner.Wait(process);
      EXPECT_EQ(r.Status, 0) << r.Err;
      for (const std::string& line : Lines(r.Out)) names.insert(line);
    }
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& name : names) {
      EXPECT_EQ(InspectMedia(name).VideoStreams, 1) << name;
      const TDecodedCounts counts = DecodeAll(name);
      EXPECT_EQ(counts.Errors, 0) << name;
      EXPECT_GE(counts.VideoFrames, 10) << name;
    }
  }
}

// Only the running job's files are open: a batch far larger than the process may open at once
// converts whole.
TEST_F(CliTest, ABatchLargerThanTheOpenFileLimitConverts) {
  TTestMediaSpec spec;
  spec.Width = 64;
  spec.Height = 48;
  spec.Duration = 0.2;
  spec.AudioCodec.clear();
  const std::string clip = MakeClip("tiny.avi", spec);
  std::vector<std::string> args{"--quiet", "--format", "403", "--output-dir", OutDir()};
  for (int i = 0; i < 600; ++i) args.push_back(clip);
  TRunSetup setup;
  setup.Launcher = {"sh", "-c", "ulimit -n 256 && exec \"$0\" \"$@\""};
  const TRunResult r = Runner.Run(args, nullptr, setup);
  EXPECT_EQ(r.Status, 0) << r.Err.substr(0, 2000);
  EXPECT_EQ(Lines(r.Out).size(), 600u);
  EXPECT_EQ(FilesIn(OutDir()), 600u);
}

// The program used as users of command-line tools use one: each row a command line, what it
// must answer and where.
TEST_F(CliTest, UsageCases) {
  TTestMediaSpec spec;
  spec.Duration = 4.0;
  const std::string clip = MakeClip("clip.avi", spec);
  TTestMediaSpec mp4Spec;
  mp4Spec.Container = "mp4";
  const std::string other = MakeClip("other.mp4", mp4Spec);
  const std::string named = Folder.File("named.mp4");
  fs::create_directories(OutDir());
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string OutPart, ErrPart;  // "" for no check
  } cases[] = {
      {"-h", {"-h"}, 0, "Usage: ondrel-convert", ""},
      {"--help", {"--help"}, 0, "--trim-length", ""},
      {"-V", {"-V"}, 0, "ondrel-convert 1.", ""},
      {"no arguments", {}, 2, "", "Usage: ondrel-convert"},
      {"unknown option", {"--bogus"}, 2, "", "unknown option '--bogus'"},
      {"--info of two files", {"--info", clip, other}, 0, "Stream #0", ""},
      {"--info of a missing file", {"--info", Folder.File("missing.avi")}, 1, "", "missing.avi: No such file"},
      {"--list-formats", {"--list-formats"}, 0, " 404  AVI Video (*.avi)", ""},
      {"-o", {"--quiet", "--format", "404", "-o", named, clip}, 0, named, ""},
      {"-o onto an existing file", {"--quiet", "--format", "404", "-o", named, clip}, 1, "", "already exists"},
      {"-o with two sources", {"-o", named, clip, clip}, 2, "", "-o/--output names the output of one source"},
      {"times as clock", {"--quiet", "--trim-start", "0:01", "--trim-length", "00:00:01.5", clip}, 0, "clip_(new", ""},
      {"a bad clock", {"--trim-start", "1:75", clip}, 2, "", "invalid value '1:75' for --trim-start"},
      {"a bad size", {"--size", "640", clip}, 2, "", "WIDTHxHEIGHT or source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = c.Args;
    if (std::find(args.begin(), args.end(), "--quiet") != args.end()) args.insert(args.begin(), {"--output-dir", OutDir()});
    const TRunResult r = Runner.Run(args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    if (!c.OutPart.empty()) {
      EXPECT_NE(r.Out.find(c.OutPart), std::string::npos) << r.Out;
    }
    if (!c.ErrPart.empty()) {
      EXPECT_NE(r.Err.find(c.ErrPart), std::string::npos) << r.Err;
    }
    if (c.Args.empty()) {
      EXPECT_EQ(r.Out, "");
    }
  }
  // The desktop program answers these two without a display.
  TRunSetup desktop;
  desktop.Program = "ondrel-converter";
  desktop.NoDisplay = true;
  const TRunResult help = Runner.Run({"--help"}, nullptr, desktop);
  EXPECT_EQ(help.Status, 0) << help.Err;
  EXPECT_NE(help.Out.find("Usage: ondrel-converter"), std::string::npos) << help.Out;
  const TRunResult version = Runner.Run({"-V"}, nullptr, desktop);
  EXPECT_EQ(version.Status, 0) << version.Err;
  EXPECT_EQ(version.Out.rfind("ondrel-converter 1.", 0), 0u) << version.Out;
  // Two descriptions, one per file.
  const TRunResult info = Runner.Run({"--info", clip, other});
  EXPECT_NE(info.Out.find("clip.avi"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("other.mp4"), std::string::npos) << info.Out;
  EXPECT_EQ(InspectMedia(named).VideoStreams, 1);
  // The clock forms trimmed 1.5 s from 0:01.
  const TRunResult trimmed = Runner.Run({"--quiet", "--output-dir", OutDir(), "--trim-start", "0:01", "--trim-length",
                                         "00:00:01.5", clip});
  ASSERT_EQ(trimmed.Status, 0) << trimmed.Err;
  EXPECT_NEAR(InspectMedia(Lines(trimmed.Out).at(0)).Seconds, 1.5, 0.1);
}

// The format's parameters changed for one run reach the output and never the user's settings.
TEST_F(CliTest, OverridesApplyToOneRunOnly) {
  TTestMediaSpec spec;
  spec.Width = 320;
  spec.Height = 240;
  spec.Duration = 2.0;
  const std::string clip = MakeClip("clip.avi", spec);
  const std::string settings = Runner.DataDir() + "/ondrelxvidconverter.ini";
  const TRunResult r = Runner.Run({"--quiet", "--format", "403", "--output-dir", OutDir(), "--size", "160x120", "--fps",
                                   "10", "--sample-rate", "22050", "--channels", "1", "--audio-bitrate", "64", clip});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string output = Lines(r.Out).at(0);
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(output));
  TVideoStreamInfo video;
  ASSERT_TRUE(probe.GetVideoStreamInfo(probe.FirstVideoStream(), video));
  EXPECT_EQ(video.Width, 160);
  EXPECT_EQ(video.Height, 120);
  EXPECT_NEAR(static_cast<double>(video.FrameRateNum) / video.FrameRateDen, 10.0, 0.01);
  TAudioStreamInfo audio;
  ASSERT_TRUE(probe.GetAudioStreamInfo(probe.FirstAudioStream(), audio));
  EXPECT_EQ(audio.SampleRate, 22050);
  EXPECT_EQ(audio.Channels, 1);
  EXPECT_FALSE(fs::exists(settings)) << "the user's settings were written";
  // The next run without them has the format's own values again.
  const TRunResult plain = Runner.Run({"--quiet", "--format", "403", "--output-dir", OutDir(), clip});
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  EXPECT_NE(InspectMedia(Lines(plain.Out).at(0)).Width, 160);
  // A value the encoder cannot take is refused with the setting's name.
  const TRunResult bad = Runner.Run({"--quiet", "--format", "403", "--output-dir", OutDir(), "--fps", "1000000000", clip});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_NE(bad.Err.find("frame rate"), std::string::npos) << bad.Err;
}

// --progress=json gives scripts one object per line on stdout: progress reports, each job's
// end and the summary, which counts what happened.
TEST_F(CliTest, JsonProgressAndTheSummary) {
  TTestMediaSpec spec;
  spec.Duration = 2.0;
  const std::string clip = MakeClip("clip.avi", spec);
  const std::string missing = Folder.File("missing.avi");
  const TRunResult r = Runner.Run({"--progress=json", "--output-dir", OutDir(), clip, missing, clip});
  EXPECT_EQ(r.Status, 1) << r.Err;
  std::map<std::string, int> events;
  QJsonObject summary;
  for (const std::string& line : Lines(r.Out)) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    ASSERT_TRUE(doc.isObject()) << line;
    const QJsonObject object = doc.object();
    const std::string event = object["event"].toString().toStdString();
    ++events[event];
    if (event == "progress") {
      EXPECT_GE(object["percent"].toInt(), 0);
      EXPECT_LE(object["percent"].toInt(), 100);
      EXPECT_TRUE(object["time"].isDouble()) << line;
    }
    if (event == "job" && object["status"].toString() == "converted") {
      EXPECT_TRUE(fs::exists(object["output"].toString().toStdString())) << line;
    }
    if (event == "job" && object["status"].toString() == "failed") {
      EXPECT_NE(object["message"].toString().toStdString().find("missing.avi"), std::string::npos) << line;
    }
    if (event == "summary") summary = object;
  }
  EXPECT_GT(events["progress"], 0);
  EXPECT_EQ(events["job"], 3);
  EXPECT_EQ(events["summary"], 1);
  EXPECT_EQ(summary["converted"].toInt(), 2);
  EXPECT_EQ(summary["failed"].toInt(), 1);
  EXPECT_EQ(summary["stopped"].toInt(), 0);

  // The line form ends with the same count, said once, and names the missing file once.
  const TRunResult line = Runner.Run({"--output-dir", OutDir(), clip, missing});
  EXPECT_NE(line.Err.find("1 converted, 1 failed, 0 stopped in 0:00:"), std::string::npos) << line.Err;
  const std::string said = line.Err.substr(line.Err.find("Cannot convert"));
  EXPECT_EQ(said.find(missing), said.rfind(missing)) << line.Err;
}

// With -j 2 two jobs convert at once: their progress reports interleave, each job's end is
// said as it ends, and the progress line names the oldest job and the one beside it.
TEST_F(CliTest, JobsConvertSideBySide) {
  // Long enough for several progress reports of each job.
  TTestMediaSpec spec;
  spec.Width = 640;
  spec.Height = 360;
  spec.Duration = 8.0;
  const std::string clip = MakeClip("clip.avi", spec);
  // Scaled up in both runs, so that each job outlasts a few progress intervals even on a fast
  // machine (at 640x360 a job can end before its first report).
  const TRunResult json = Runner.Run({"--progress=json", "-j", "2", "--format", "404", "--size", "1280x720",
                                      "--output-dir", OutDir(), clip, clip, clip});
  ASSERT_EQ(json.Status, 0) << json.Err;
  std::set<std::string> outputs;
  std::set<int> reportedBeforeFirstEnd;
  bool ended = false;
  std::vector<int> endOrder;
  for (const std::string& line : Lines(json.Out)) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const std::string event = object["event"].toString().toStdString();
    if (event == "progress" && !ended) reportedBeforeFirstEnd.insert(object["task"].toInt());
    if (event == "job") {
      ended = true;
      endOrder.push_back(object["task"].toInt());
      EXPECT_EQ(object["status"].toString(), "converted") << line;
      outputs.insert(object["output"].toString().toStdString());
    }
  }
  EXPECT_GE(reportedBeforeFirstEnd.size(), 2u) << json.Out;
  EXPECT_EQ(reportedBeforeFirstEnd.count(3), 0u) << "the third job started before a place was free";
  ASSERT_EQ(outputs.size(), 3u);
  for (const std::string& output : outputs) {
    EXPECT_NEAR(InspectMedia(output).Seconds, 8.0, 0.2) << output;
    EXPECT_EQ(DecodeAll(output).Errors, 0) << output;
  }
  std::sort(endOrder.begin(), endOrder.end());
  EXPECT_EQ(endOrder, (std::vector<int>{1, 2, 3}));

  // The line names the jobs beside the oldest once each has reported, and a line comes only
  // every tenth of the batch: H.264 at 720p makes these jobs last several progress intervals
  // even on a fast machine.
  const TRunResult line =
      Runner.Run({"-j", "2", "--format", "600", "--size", "1280x720", "--output-dir", OutDir(), clip, clip});
  ASSERT_EQ(line.Status, 0) << line.Err;
  EXPECT_NE(line.Err.find("[1/2] clip.avi (+1) "), std::string::npos) << line.Err;
  EXPECT_NE(line.Err.find("2 converted, 0 failed, 0 stopped"), std::string::npos) << line.Err;
  EXPECT_EQ(Lines(line.Out).size(), 2u);
}

// The progress line fits the terminal however long the file's name.
TEST(CliProgressTest, TheLineFitsTheWidth) {
  TProgressFigures figures;
  figures.Percent = 45;
  figures.Done = 12'000'000;
  figures.Total = 27'000'000;
  figures.Fps = 75;
  figures.Speed = 2.5;
  figures.Size = 1'234'567;
  figures.EtaSeconds = 6;
  const std::string name = "a very long name of a holiday film \xc3\xa9t\xc3\xa9 2026 (final cut).mkv";
  for (const int columns : {200, 80, 60, 30}) {
    SCOPED_TRACE(columns);
    const std::string line = ProgressLineText(0, 3, name, figures, columns);
    size_t characters = 0;
    for (const unsigned char c : line) characters += (c & 0xC0) != 0x80;
    EXPECT_LT(characters, static_cast<size_t>(columns));
    EXPECT_EQ(line.rfind("[1/3] ", 0), 0u) << line;
    if (columns >= 80) {
      for (const char* part : {" 45%", "0:00:12 / 0:00:27", "75 fps", "2.5x", "1.18 MB", "ETA 0:00:06"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    }
  }
  EXPECT_NE(ProgressLineText(0, 3, name, figures, 200).find(name), std::string::npos);
  // The jobs running beside the one named stay in sight when its name is cut.
  EXPECT_NE(ProgressLineText(0, 3, name, figures, 80, 2).find("\u2026 (+2)  45%"), std::string::npos)
      << ProgressLineText(0, 3, name, figures, 80, 2);
}

}  // namespace

namespace {

double MeanOfPlane(const AVFrame& frame, int plane) {
  const int w = plane == 0 ? frame.width : (frame.width + 1) / 2, h = plane == 0 ? frame.height : (frame.height + 1) / 2;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += frame.data[plane][y * frame.linesize[plane] + x];
  return sum / (w * h);
}

// --video-encoder, --audio-encoder and --quality choose among the format's own entries for one
// run: copy keeps the packets, a misfit says so, an encoder the format lacks is a usage error.
TEST_F(CliTest, EncoderAndQualityChoicesForOneRun) {
  TTestMediaSpec spec;
  spec.Container = "matroska";
  spec.VideoCodec = "libx264";
  spec.AudioCodec = "aac";
  const std::string clip = MakeClip("clip.mkv", spec);
  const TRunResult copied = Runner.Run({"--format", "403", "--video-encoder", "copy", "--audio-encoder", "copy",
                                        "--output-dir", OutDir(), clip});
  EXPECT_EQ(copied.Status, 0) << copied.Err;
  ASSERT_EQ(Lines(copied.Out).size(), 1u) << copied.Out;
  EXPECT_EQ(InspectMedia(Lines(copied.Out)[0]).VideoCodec, "h264");
  const TRunResult misfit = Runner.Run({"--format", "601", "--video-encoder", "copy", "--output-dir", OutDir(), clip});
  EXPECT_EQ(misfit.Status, 1);
  EXPECT_NE(misfit.Err.find("H.264 cannot be kept in a WEBM file; choose an encoder"), std::string::npos) << misfit.Err;
  const TRunResult unknown = Runner.Run({"--format", "601", "--video-encoder", "h264", clip});
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_NE(unknown.Err.find("format 601 has no video encoder 'h264' (it offers vp9, copy)"), std::string::npos)
      << unknown.Err;
  const TRunResult quality =
      Runner.Run({"--format", "600", "--quality", "30", "--output-dir", OutDir(), "--quiet", "-o", OutDir() + "/q.mkv", clip});
  EXPECT_EQ(quality.Status, 0) << quality.Err;
  EXPECT_NE(ReadAll(OutDir() + "/q.mkv").find("crf=30.0"), std::string::npos);
  const TRunResult listed = Runner.Run({"--list-formats"});
  EXPECT_NE(listed.Out.find(" 606  Matroska Audio (*.mka)"), std::string::npos) << listed.Out;
}

}  // namespace

// A picture item and an adjustment from the command line reach the converted frames.
TEST_F(CliTest, ItemsAndAdjustmentsReachTheFrames) {
  TTestMediaSpec spec;
  spec.Duration = 2.0;
  const std::string clip = MakeClip("clip.avi", spec);
  const std::string red = Folder.File("red.bmp");
  QImage picture(spec.Width, spec.Height, QImage::Format_RGB888);
  picture.fill(QColor(255, 0, 0));
  ASSERT_TRUE(picture.save(QString::fromStdString(red), "BMP"));

  const TRunResult r = Runner.Run({"--quiet", "--format", "404", "--output-dir", OutDir(), "--picture",
                                   red + "@0,0;from=0;to=0", "--text", "Hi@4,4;from=1", clip});
  ASSERT_EQ(r.Status, 0) << r.Err;
  int covered = 0, plain = 0;
  DecodeAll(Lines(r.Out).at(0), [&](const AVFrame& frame, double seconds) {
    // Red has a high V (Cr); the test picture's mean is far lower.
    const double v = MeanOfPlane(frame, 2);
    if (seconds < 0.95) {
      EXPECT_GT(v, 200) << seconds;
      ++covered;
    } else if (seconds > 1.05) {
      EXPECT_LT(v, 180) << seconds;
      ++plain;
    }
  });
  EXPECT_GT(covered, 20);
  EXPECT_GT(plain, 20);

  const TRunResult dark = Runner.Run({"--quiet", "--format", "404", "--output-dir", OutDir(), "--brightness", "100", clip});
  ASSERT_EQ(dark.Status, 0) << dark.Err;
  double before = 0, after = 0;
  DecodeAll(Lines(r.Out).at(0), [&](const AVFrame& frame, double seconds) {
    if (seconds > 1.05) before += MeanOfPlane(frame, 0);
  });
  DecodeAll(Lines(dark.Out).at(0), [&](const AVFrame& frame, double seconds) {
    if (seconds > 1.05) after += MeanOfPlane(frame, 0);
  });
  EXPECT_LT(after, before * 0.9);

  const TRunResult bad = Runner.Run({"--text", "no position", clip});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Err.find("--text 'no position'"), std::string::npos) << bad.Err;
}
