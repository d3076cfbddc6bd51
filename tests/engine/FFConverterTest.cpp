/*
 * Tests for TFFConverter, covering how tasks are set up with AddTask and SetOutputFile, how their
 * option texts are read, and how they run. StartTask(0) runs every task on the calling thread and
 * returns after the final notice, while StartTask(n) with n above 0 runs them on workers, at most
 * n at once. The fixture installs a queue dispatcher for events bound for the main thread, and
 * TNotices records each termination notice with its thread; the notice with TaskIndex -1 ends a
 * run. TGate holds the first hooked frame so that a test can pause, stop or clear while a task is
 * mid-run. Outputs are checked with InspectMedia, TAVProbe and FirstPicture.
 */
#include "engine/FFConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "engine/FFConverterInternal.h"
#include "media/EngineError.h"
#include "media/FFmpegLogger.h"
#include "media/FFmpegRAII.h"
#include "media/MainThreadDispatcher.h"
#include "probe/AVProbe.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

using namespace std::chrono_literals;

// Guards against a hang; no test relies on how long anything takes.
constexpr auto HangGuard = std::chrono::seconds(180);

// Most expectations rely on the 160x120 default, for example the output width in the option and
// hook cases.
TTestMediaSpec Clip(double seconds, int width = 160, int height = 120) {
  TTestMediaSpec spec;
  spec.Duration = seconds;
  spec.Width = width;
  spec.Height = height;
  return spec;
}

// Long enough, at a small size, for a test to act while the task still runs.
TTestMediaSpec LongClip() { return Clip(10.0, 64, 48); }

// Installs the dispatcher for the fixture's lifetime and removes it on destruction, so no later
// code reaches a dispatcher that no longer exists.
struct TDispatcherInstall {
  explicit TDispatcherInstall(MainThreadDispatcher& d) { SetMainThreadDispatcher(&d); }
  ~TDispatcherInstall() { SetMainThreadDispatcher(nullptr); }
};

// Every termination notice with the thread it arrived on.
struct TNotices {
  // Mutable so that the const readers can lock it too; notices may arrive on worker threads.
  mutable std::mutex Mutex;
  // Kept in step with Threads: the same index describes the same notice.
  std::vector<TTerminateInfo> List;
  std::vector<std::thread::id> Threads;
  std::function<void(const TTerminateInfo&)> Also;  // runs after recording, on the same thread
  std::atomic<int> Handled{0};                      // handler calls that have returned

  // The notice is recorded under the lock, then Also runs after the lock is released, so Also may
  // call Snapshot or Finals without locking Mutex twice. Handled counts up last, so a waiter that
  // sees the count knows the handler has returned.
  void Attach(TCustomFFConverter& converter) {
    converter.SetOnTerminate([this](TCustomFFConverter*, const TTerminateInfo& info) {
      {
        std::lock_guard lock(Mutex);
        List.push_back(info);
        Threads.push_back(std::this_thread::get_id());
      }
      if (Also) Also(info);
      ++Handled;
    });
  }
  void Clear() {
    std::lock_guard lock(Mutex);
    List.clear();
    Threads.clear();
  }
  // A copy taken under the lock, so the caller can read it while notices keep arriving.
  std::vector<TTerminateInfo> Snapshot() const {
    std::lock_guard lock(Mutex);
    return List;
  }
  // Counts the notices with TaskIndex -1, the one that follows all the task notices of a run.
  int Finals() const {
    std::lock_guard lock(Mutex);
    return static_cast<int>(std::count_if(List.begin(), List.end(), [](const auto& n) { return n.TaskIndex == -1; }));
  }
  // False when no final notice is seen within HangGuard.
  bool WaitForFinal() const {
    return WaitPumping([this] { return Finals() > 0; }, HangGuard);
  }
};

// Holds the first hooked frame until the test opens it, so the test knows the task is mid-run.
struct TGate {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Reached = false;
  bool Opened = false;

  // Only the first caller is held; later callers find Reached set and pass at once. The waiter is
  // woken before this thread blocks, so WaitReached sees the arrival while the worker is still
  // held.
  void Arrive() {
    std::unique_lock lock(Mutex);
    if (Reached) return;
    Reached = true;
    Changed.notify_all();
    Changed.wait(lock, [this] { return Opened; });
  }
  // Polls Reached under the lock until the first frame has arrived or HangGuard runs out.
  bool WaitReached() {
    return WaitPumping([this] {
      std::lock_guard lock(Mutex);
      return Reached;
    }, HangGuard);
  }
  // Releases the held worker; TearDown calls it as well, and a second call does no harm.
  void Open() {
    std::lock_guard lock(Mutex);
    Opened = true;
    Changed.notify_all();
  }
};

// The luma plane of the first picture of a file's first video stream.
struct TLuma {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  // Mean over columns x0 to x1 - 1 and rows y0 to y1 - 1; Mean(2, 2, 14, 14) averages 144 pixels.
  double Mean(int x0, int y0, int x1, int y1) const {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += Pixels[static_cast<size_t>(y) * Width + x];
    return sum / ((x1 - x0) * (y1 - y0));
  }
};

// Decodes the first picture of the best video stream. Any failure returns an empty TLuma with
// Width 0, which the tests' ASSERT on the width catches.
TLuma FirstPicture(const std::string& path) {
  TLuma luma;
  AVFormatContext* raw = nullptr;
  if (Lib.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return luma;
  TInputFormat ctx(raw);
  if (Lib.avformat_find_stream_info(raw, nullptr) < 0) return luma;
  const int index = Lib.av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return luma;
  const AVCodec* codec = Lib.avcodec_find_decoder(raw->streams[index]->codecpar->codec_id);
  TCodecContext decoder(Lib.avcodec_alloc_context3(codec));
  Lib.avcodec_parameters_to_context(decoder.get(), raw->streams[index]->codecpar);
  if (Lib.avcodec_open2(decoder.get(), codec, nullptr) < 0) return luma;
  TPacket pkt(Lib.av_packet_alloc());
  TFrame frame(Lib.av_frame_alloc());
  bool got = false;
  // A decoder may need several packets before it yields a picture, so reading goes on until one is
  // received; each packet is released after use.
  while (!got && Lib.av_read_frame(raw, pkt.get()) >= 0) {
    if (pkt->stream_index == index && Lib.avcodec_send_packet(decoder.get(), pkt.get()) >= 0)
      got = Lib.avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    Lib.av_packet_unref(pkt.get());
  }
  // At the end of the file, an empty packet drains a picture the decoder still holds.
  if (!got) {
    Lib.avcodec_send_packet(decoder.get(), nullptr);
    got = Lib.avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
  }
  // Only 4:2:0 planar pictures are accepted, so that data[0] is a full-size luma plane.
  if (!got || (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P)) return luma;
  luma.Width = frame->width;
  luma.Height = frame->height;
  // Copied row by row because linesize may be wider than the picture, which leaves padding at the
  // end of each row.
  for (int y = 0; y < frame->height; ++y)
    luma.Pixels.insert(luma.Pixels.end(), frame->data[0] + y * frame->linesize[0],
                       frame->data[0] + y * frame->linesize[0] + frame->width);
  return luma;
}

}  // namespace

class FFConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireConverterLibraries();
    // Attached in SetUp, so every test records the notices of the fixture's converter.
    Notices.Attach(Converter);
  }
  // A test that failed half-way must not leave a worker held at the gate.
  void TearDown() override { Gate.Open(); }

  std::string MakeClip(const std::string& name, const TTestMediaSpec& spec) {
    const std::string path = Folder.File(name);
    // MakeTestMedia returns error text, and an empty string means the clip was made.
    const std::string made = MakeTestMedia(path, spec);
    EXPECT_EQ(made, "");
    return path;
  }

  // A task from `source` to `output`; -1 (the test has failed) when it cannot be set up.
  int AddJob(const std::string& source, const std::string& output, const TOutputOptions* options = nullptr) {
    const int index = Converter.AddTask(source);
    EXPECT_GE(index, 0) << Converter.LastErrorMessage();
    if (index < 0) return -1;
    // Without options, the overload that takes only the file name is used.
    const bool set = options ? Converter.SetOutputFile(index, output, *options) : Converter.SetOutputFile(index, output);
    EXPECT_TRUE(set) << Converter.LastErrorMessage();
    return set ? index : -1;
  }

  // Every frame of every task passes the hook, which records the order of arrival.
  void RecordHooks() {
    // Hooks from concurrent workers are appended under HookMutex.
    Converter.SetOnCustomHook([this](TCustomFFConverter*, PHookInfo info) {
      std::lock_guard lock(HookMutex);
      HookOrder.push_back(info->TaskIndex);
    });
  }
  std::vector<int> Hooks() {
    std::lock_guard lock(HookMutex);
    return HookOrder;
  }

  // Taken while the fixture is built, which happens on the test's main thread.
  const std::thread::id MainThread = std::this_thread::get_id();
  TQueueDispatcher Dispatcher;
  // Declared after Dispatcher, so the dispatcher exists when it is installed and is uninstalled
  // before it is destroyed.
  TDispatcherInstall Installed{Dispatcher};
  TTempDir Folder;
  TGate Gate;
  TNotices Notices;
  std::mutex HookMutex;
  std::vector<int> HookOrder;
  TFFConverter Converter;  // last: it goes first, while everything it calls still exists
};

TEST_F(FFConverterTest, PropertiesStartAtTheirDefaultsAndTheIntervalHasAFloor) {
  EXPECT_EQ(Converter.Version(), "3.3");
  EXPECT_FALSE(Converter.Preview());
  EXPECT_FALSE(Converter.PreviewBitmap());
  EXPECT_EQ(Converter.ProgressInterval(), 500);
  EXPECT_EQ(Converter.ThreadPriority(), TTaskPriority::tpNormal);
  EXPECT_TRUE(Converter.TriggerEventInMainThread());
  EXPECT_EQ(Converter.TasksCount(), 0);
  // Settings below 100 read back as 100: 50 and -5 both give 100, while 101 and 2000 are kept.
  for (const auto& [set, read] : std::vector<std::pair<int, int>>{{50, 100}, {-5, 100}, {100, 100}, {101, 101}, {2000, 2000}}) {
    Converter.SetProgressInterval(set);
    EXPECT_EQ(Converter.ProgressInterval(), read) << set;
  }
}

TEST_F(FFConverterTest, OptionTextIsSplitIntoLowerCasedPairs) {
  const struct {
    const char* Name;
    std::string Text;
    std::vector<TOptionPair> Pairs;
  } cases[] = {
      {"literal <CRLF> without a line break", "vcodec=mpeg4<CRLF>s=64x48", {{"vcodec", "mpeg4"}, {"s", "64x48"}}},
      {"CR LF, CR and LF; blank lines skipped", "  a=1\r\nb=2\r\rc=3\n\n  ", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"names lower-cased, values kept", "VF=Scale=80:60\nTitle=Mixed Case", {{"vf", "Scale=80:60"}, {"title", "Mixed Case"}}},
      {"split at the first =", "metadata=title=x=y", {{"metadata", "title=x=y"}}},
      {"a name without a value", "copyts\nnewvideo=", {{"copyts", ""}, {"newvideo", ""}}},
      {"nothing", " \r\n <CRLF> ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseOptionText(c.Text), c.Pairs);
  }
}

TEST_F(FFConverterTest, OutputOptionsShapeTheOutput) {
  const std::string source = MakeClip("src.avi", Clip(2.0));
  struct TCase {
    const char* Name;
    std::function<void(TOutputOptions&)> Fill;
    std::string Codec;
    int Width, Height;
    double Seconds;
    int AudioStreams;
  };
  const TCase cases[] = {
      {"no options but the file name", [](TOutputOptions&) {}, "mpeg4", 160, 120, 2.0, 1},
      {"two options joined by <CRLF>", [](TOutputOptions& o) { o.ExtOptions = "vcodec=mpeg1video<CRLF>s=64x48"; },
       "mpeg1video", 64, 48, 2.0, 1},
      {"vfilters is taken as vf", [](TOutputOptions& o) { o.ExtOptions = "vfilters=scale=80:60"; }, "mpeg4", 80, 60, 2.0, 1},
      {"the record's frame size wins over the text's",
       [](TOutputOptions& o) {
         o.FrameSize = "96x72";
         o.ExtOptions = "s=64x48";
       },
       "mpeg4", 96, 72, 2.0, 1},
      {"upper-case names and CR LF lines", [](TOutputOptions& o) { o.ExtOptions = "  VCODEC=mpeg1video\r\nS=32x24 \r\n\r\n"; },
       "mpeg1video", 32, 24, 2.0, 1},
      {"codec and length fields",
       [](TOutputOptions& o) {
         o.VideoCodec = "mpeg1video";
         o.TimeLength = 1000000;
         o.DisableAudio = true;
       },
       "mpeg1video", 160, 120, 1.0, 0},
      {"start field", [](TOutputOptions& o) { o.TimeStart = 1500000; }, "mpeg4", 160, 120, 0.5, 1},
  };
  // Each case starts from an empty task list and writes a file named after the first 12 characters
  // of its name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Converter.ClearTasks();
    const std::string output = Folder.File(std::string(c.Name).substr(0, 12) + ".avi");
    TOutputOptions options;
    c.Fill(options);
    ASSERT_EQ(AddJob(source, output, &options), 0);
    // A synchronous run, so the final notice has already arrived when StartTask returns.
    Converter.StartTask(0);
    ASSERT_EQ(Notices.Finals(), 1);
    const TTerminateInfo task = Notices.Snapshot().front();
    EXPECT_TRUE(task.Finished) << task.ExceptionMsg;
    const TMediaFacts facts = InspectMedia(output);
    ASSERT_TRUE(facts.Opened);
    EXPECT_EQ(facts.VideoCodec, c.Codec);
    EXPECT_EQ(facts.Width, c.Width);
    EXPECT_EQ(facts.Height, c.Height);
    EXPECT_NEAR(facts.Seconds, c.Seconds, 0.1);
    EXPECT_EQ(facts.AudioStreams, c.AudioStreams);
    // Cleared so that the next case again expects exactly one final notice.
    Notices.Clear();
  }
}

TEST_F(FFConverterTest, ExtraStreamsTakeThePendingSettings) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "mp2";
  options.FrameSize = "96x72";
  // The record's fields serve the first streams; the text's settings wait for the extra ones.
  options.ExtOptions = "acodec=pcm_s16le\ns=64x48\nnewaudio=\nnewvideo=";
  const std::string output = Folder.File("extra.mkv");
  ASSERT_EQ(AddJob(source, output, &options), 0);
  Converter.StartTask(0);
  ASSERT_EQ(Notices.Finals(), 1);
  EXPECT_TRUE(Notices.Snapshot().front().Finished) << Notices.Snapshot().front().ExceptionMsg;
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(output)) << probe.LastErrorMessage();
  std::vector<std::string> streams;
  for (unsigned i = 0; i < probe.FormatContext()->nb_streams; ++i) {
    const AVCodecParameters* par = probe.FormatContext()->streams[i]->codecpar;
    std::string text = Lib.avcodec_get_name(par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) text += " " + std::to_string(par->width) + "x" + std::to_string(par->height);
    streams.push_back(text);
  }
  // Record video at 96x72, record audio mp2, then the pending pcm_s16le audio and a 64x48 video,
  // in the order the text asks for them.
  EXPECT_EQ(streams, (std::vector<std::string>{"mpeg4 96x72", "mp2", "pcm_s16le", "mpeg4 64x48"}));
}

TEST_F(FFConverterTest, FileNameOfTheRecordWinsOverTheArgument) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  TOutputOptions options;
  options.FileName = Folder.File("named.avi");
  ASSERT_EQ(AddJob(source, Folder.File("argument.avi"), &options), 0);
  Converter.StartTask(0);
  EXPECT_TRUE(InspectMedia(options.FileName).Opened);
  // Only the record's name is written; the argument's name is never created.
  EXPECT_FALSE(std::filesystem::exists(Folder.File("argument.avi")));
}

TEST_F(FFConverterTest, MetadataReachesTheOutput) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  struct TCase {
    const char* Name;
    double Timestamp;
  } cases[] = {{"a given moment", 1700000000.25}, {"now", 0}, {"not set", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Converter.ClearTasks();
    TOutputOptions options;
    options.Metadata.Timestamp = c.Timestamp;
    options.Metadata.Title = "A title";
    options.Metadata.Author = "Someone";
    options.Metadata.Comment = "Made by a test";
    options.Metadata.Year = 2024;
    options.Metadata.Track = 7;
    const std::string output = Folder.File(std::string(c.Name) + ".mkv");
    // Whole seconds read just before and just after the output is set up, so that "now" can be
    // bracketed.
    const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(AddJob(source, output, &options), 0);
    const int64_t after = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    Converter.StartTask(0);
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(output)) << probe.LastErrorMessage();
    TFileStreamInfo info;
    ASSERT_TRUE(probe.GetFileStreamInfo(info));
    EXPECT_EQ(info.Title, "A title");
    EXPECT_EQ(info.Author, "Someone");
    EXPECT_EQ(info.Comment, "Made by a test");
    EXPECT_EQ(info.Year, 2024);
    EXPECT_EQ(info.Track, 7);
    if (c.Timestamp > 0) {
      // The fraction of a second is dropped, so 1700000000.25 is stored as 1700000000.
      EXPECT_EQ(info.Timestamp, 1700000000);
    } else if (c.Timestamp == 0) {
      EXPECT_GE(info.Timestamp, before);
      // The extra second allows for the clock moving on to the next second in between.
      EXPECT_LE(info.Timestamp, after + 1);
    } else {
      EXPECT_EQ(info.Timestamp, 0);
    }
  }
}

TEST_F(FFConverterTest, InputOptionsDescribeTheInput) {
  const std::string source = MakeClip("src.avi", Clip(2.0));
  struct TCase {
    const char* Name;
    std::function<void(TInputOptions&)> Fill;
    std::string FileArgument;
    double Seconds;
    int Width;
  };
  const TCase cases[] = {
      {"start field", [](TInputOptions& o) { o.TimeStart = 1000000; }, source, 1.0, 160},
      {"start in the text", [](TInputOptions& o) { o.ExtOptions = "SS=1.5"; }, source, 0.5, 160},
      {"output-only names in the text are skipped", [](TInputOptions& o) { o.ExtOptions = "vf=scale=32:24\nvfilters=scale=32:24"; },
       source, 2.0, 160},
      {"the record's file name wins", [&](TInputOptions& o) { o.FileName = source; }, Folder.File("missing.avi"), 2.0, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Converter.ClearTasks();
    TInputOptions options;
    c.Fill(options);
    const int index = Converter.AddTask(c.FileArgument, options);
    ASSERT_EQ(index, 0) << Converter.LastErrorMessage();
    const std::string output = Folder.File(std::string(c.Name).substr(0, 10) + ".avi");
    ASSERT_TRUE(Converter.SetOutputFile(index, output));
    Converter.StartTask(0);
    const TMediaFacts facts = InspectMedia(output);
    EXPECT_NEAR(facts.Seconds, c.Seconds, 0.1);
    EXPECT_EQ(facts.Width, c.Width);
  }

  Converter.ClearTasks();
  TInputOptions forced;
  forced.FileFormat = "nosuchformat";
  // An unknown forced format refuses the task, quotes the name in the error and adds no task.
  EXPECT_EQ(Converter.AddTask(source, forced), -1);
  EXPECT_EQ(Converter.LastErrorMessage(), "Unknown input format: \"nosuchformat\"");
  EXPECT_EQ(Converter.TasksCount(), 0);
}

TEST_F(FFConverterTest, InputProbeDescribesEachOpenedInput) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  ASSERT_EQ(Converter.AddTask(source), 0);
  // Indexed by task and then by input within the task; out-of-range pairs give nullptr.
  TAVProbe* probe = Converter.InputProbe(0, 0);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->VideoStreamCount(), 1);
  EXPECT_EQ(probe->AudioStreamCount(), 1);
  EXPECT_EQ(Converter.InputProbe(0, 1), nullptr);
  EXPECT_EQ(Converter.InputProbe(1, 0), nullptr);
  EXPECT_EQ(Converter.InputProbe(-1, 0), nullptr);
}

TEST_F(FFConverterTest, BadInputsAreRefusedOrEndTheirTask) {
  const std::string good = MakeClip("good.avi", Clip(1.0));
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(Folder.File(name), std::ios::binary) << bytes;
    return Folder.File(name);
  };
  // 20000 bytes drawn from a generator with a fixed seed, so every run sees the same bytes.
  std::string noise(20000, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  std::ifstream in(good, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An AVI file under an .mp3 name, to check that content rather than extension decides how it
  // opens.
  std::filesystem::copy_file(good, Folder.File("really-avi.mp3"));

  const struct {
    const char* Name;
    std::string Path;
    // The zero-byte and missing files must be refused; the others may be refused or may open.
    bool Refused;  // else it may open, and then its task ends with a notice
  } cases[] = {
      {"zero bytes", write("empty.avi", ""), true},
      {"random bytes", write("noise.avi", noise), false},
      {"missing", Folder.File("missing.avi"), true},
      {"truncated", write("truncated.avi", whole.substr(0, whole.size() / 3)), false},
      {"wrong extension", Folder.File("really-avi.mp3"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Converter.ClearTasks();
    Notices.Clear();
    const int index = Converter.AddTask(c.Path);
    if (c.Refused) {
      EXPECT_EQ(index, -1);
    }
    // A refused file leaves an error message and no task behind.
    if (index < 0) {
      EXPECT_FALSE(Converter.LastErrorMessage().empty());
      EXPECT_EQ(Converter.TasksCount(), 0);
      continue;
    }
    ASSERT_TRUE(Converter.SetOutputFile(index, Folder.File(std::string(c.Name) + ".out.avi")))
        << Converter.LastErrorMessage();
    Converter.StartTask(0);
    const auto notices = Notices.Snapshot();
    // A task that opened ends with one notice of its own and then the final notice.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].TaskIndex, 0);
    // Exactly one of Finished and Exception is set, and an exception carries its text.
    EXPECT_NE(notices[0].Finished, notices[0].Exception);
    if (notices[0].Exception) {
      EXPECT_FALSE(notices[0].ExceptionMsg.empty());
    }
    EXPECT_EQ(notices[1].TaskIndex, -1);
  }
}

TEST_F(FFConverterTest, OutputsThatCannotBeWrittenAreRefused) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  const std::string plainFile = MakeClip("plain.avi", Clip(0.2));
  const struct {
    const char* Name;
    std::string Path;
  } cases[] = {
      {"folder does not exist", Folder.File("no/such/folder/out.avi")},
      {"a file as folder", plainFile + "/out.avi"},
      {"unknown extension", Folder.File("out.nosuchextension")},
  };
  ASSERT_EQ(Converter.AddTask(source), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(Converter.SetOutputFile(0, c.Path));
    EXPECT_FALSE(Converter.LastErrorMessage().empty());
    TOutputOptions options;
    // The overload with options refuses the same paths.
    EXPECT_FALSE(Converter.SetOutputFile(0, c.Path, options));
  }
  // Nothing was added to the task, so it ends for want of an output.
  Converter.StartTask(0);
  const auto notices = Notices.Snapshot();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[0].Exception);
  EXPECT_EQ(notices[0].ExceptionMsg, "At least one output file must be specified");
}

// A caller that has opened the sources itself has the tasks opened only when they start:
// nothing is opened while they are set up, and what the opening finds wrong ends the task with
// the text an immediate opening gives.
TEST_F(FFConverterTest, TasksOpenedAtStartAreCheckedWhenTheyStart) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  const std::string missing = Folder.File("missing.avi"), unwritable = Folder.File("no/such/folder/out.avi");
  ASSERT_EQ(Converter.AddTask(missing), -1);
  // Messages that immediate opening gives, to compare with what the deferred opening reports.
  const std::string missingText = Converter.LastErrorMessage();
  ASSERT_EQ(Converter.AddTask(source), 0);
  ASSERT_FALSE(Converter.SetOutputFile(0, unwritable));
  const std::string unwritableText = Converter.LastErrorMessage();
  Converter.ClearTasks();

  Converter.SetOpenTasksAtStart(true);
  // With deferred opening, a source is not opened when its task is added, so InputProbe still has
  // nothing.
  ASSERT_EQ(Converter.AddTask(source), 0);
  EXPECT_EQ(Converter.InputProbe(0, 0), nullptr) << "opened before its start";
  ASSERT_TRUE(Converter.SetOutputFile(0, Folder.File("a.avi")));
  ASSERT_TRUE(Converter.SetOutputFile(0, Folder.File("b.mp4")));
  // The missing source is accepted while opening is deferred.
  ASSERT_EQ(Converter.AddTask(missing), 1);
  ASSERT_TRUE(Converter.SetOutputFile(1, Folder.File("c.avi")));
  ASSERT_EQ(Converter.AddTask(source), 2);
  // The unwritable output is accepted too; it is checked only when the task starts.
  ASSERT_TRUE(Converter.SetOutputFile(2, unwritable));
  Converter.SetOpenTasksAtStart(false);
  // Switching back makes later additions open at once, while the three tasks already added stay
  // deferred.
  EXPECT_EQ(Converter.AddTask(missing), -1);

  Converter.StartTask(0);
  const auto notices = Notices.Snapshot();
  // Three task notices and the final one, in task order because the run is synchronous.
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_TRUE(notices[0].Finished) << notices[0].ExceptionMsg;
  for (const char* name : {"a.avi", "b.mp4"}) {
    // Both outputs of task 0 are written, each 0.5 s long.
    EXPECT_NEAR(InspectMedia(Folder.File(name)).Seconds, 0.5, 0.1) << name;
  }
  EXPECT_TRUE(notices[1].Exception);
  EXPECT_EQ(notices[1].ExceptionMsg, missingText);
  EXPECT_TRUE(notices[2].Exception);
  EXPECT_EQ(notices[2].ExceptionMsg, unwritableText);
  // Task 1 ends at its failed opening, so its output is never created.
  EXPECT_FALSE(std::filesystem::exists(Folder.File("c.avi")));
}

TEST_F(FFConverterTest, ATaskTakesTwentyOutputsAtMost) {
  const std::string source = MakeClip("src.avi", Clip(0.2));
  ASSERT_EQ(Converter.AddTask(source), 0);
  // Twenty outputs are accepted on one task; the twenty-first is refused with the message below.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(Converter.SetOutputFile(0, Folder.File("out" + std::to_string(i) + ".avi"))) << i;
  EXPECT_FALSE(Converter.SetOutputFile(0, Folder.File("out20.avi")));
  EXPECT_EQ(Converter.LastErrorMessage(), "max output files 20 reached");
}

TEST_F(FFConverterTest, TasksThatFailReportTheirError) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  struct TCase {
    const char* Name;
    std::function<void()> Set;
    std::string Message;
  };
  const TCase cases[] = {
      {"no output", [&] { ASSERT_EQ(Converter.AddTask(source), 0); }, "At least one output file must be specified"},
      {"an output without streams",
       [&] {
         TOutputOptions options;
         options.DisableAudio = options.DisableVideo = true;
         ASSERT_EQ(AddJob(source, Folder.File("nostreams.avi"), &options), 0);
       },
       "Output file #0 does not contain any stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Converter.ClearTasks();
    Notices.Clear();
    c.Set();
    Converter.StartTask(0);
    const auto notices = Notices.Snapshot();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].TaskIndex, 0);
    EXPECT_FALSE(notices[0].Finished);
    EXPECT_TRUE(notices[0].Exception);
    EXPECT_EQ(notices[0].ExceptionMsg, c.Message);
    EXPECT_EQ(notices[1].TaskIndex, -1);
    // The final notice reports Finished with no exception, even when every task failed.
    EXPECT_TRUE(notices[1].Finished);
    EXPECT_FALSE(notices[1].Exception);
    EXPECT_EQ(notices[1].ExceptionMsg, "");
  }
}

TEST_F(FFConverterTest, TheTaskListIsLockedFromStartUntilClearTasks) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  ASSERT_EQ(AddJob(source, Folder.File("a.avi")), 0);
  ASSERT_EQ(AddJob(source, Folder.File("b.avi")), 1);
  // Removing shifts nothing into index 1, so a second removal of index 1 is out of range and
  // throws EAssertionFailed.
  Converter.RemoveTask(1);
  EXPECT_EQ(Converter.TasksCount(), 1);
  EXPECT_THROW(Converter.RemoveTask(1), EAssertionFailed);
  // Synchronous; the run has ended when StartTask returns, yet the list stays locked.
  Converter.StartTask(0);
  ASSERT_EQ(Notices.Finals(), 1);

  const struct {
    const char* Name;
    std::function<void()> Call;
  } refused[] = {
      {"AddTask", [&] { Converter.AddTask(source); }},
      {"SetOutputFile", [&] { Converter.SetOutputFile(0, Folder.File("c.avi")); }},
      {"RemoveTask", [&] { Converter.RemoveTask(0); }},
      {"StartTask", [&] { Converter.StartTask(1); }},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Name);
    try {
      r.Call();
      ADD_FAILURE() << "not refused";
    } catch (const EFFmpegError& e) {
      // Each call is refused with "Cannot <name> while working." until ClearTasks unlocks the
      // list.
      EXPECT_EQ(std::string(e.what()), std::string("Cannot ") + r.Name + " while working.");
    }
  }
  EXPECT_EQ(Converter.TasksCount(), 1);
  Converter.ClearTasks();
  EXPECT_EQ(Converter.TasksCount(), 0);
  // After ClearTasks the list accepts tasks again, starting from index 0.
  EXPECT_EQ(Converter.AddTask(source), 0);
}

TEST_F(FFConverterTest, ClearTasksIsRefusedWhileATaskRuns) {
  const std::string source = MakeClip("src.avi", Clip(1.0));
  TOutputOptions options;
  options.CustomHook = true;
  ASSERT_EQ(AddJob(source, Folder.File("out.avi"), &options), 0);
  Converter.SetOnCustomHook([this](TCustomFFConverter*, PHookInfo) { Gate.Arrive(); });
  // StartTask(1) runs the task on a worker and returns; the gate then holds it at its first frame.
  Converter.StartTask(1);
  ASSERT_TRUE(Gate.WaitReached());
  try {
    Converter.ClearTasks();
    ADD_FAILURE() << "not refused";
  } catch (const EFFmpegError& e) {
    EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
  }
  // Once released, the task runs to its end, and ClearTasks is then allowed.
  Gate.Open();
  ASSERT_TRUE(Notices.WaitForFinal());
  EXPECT_NO_THROW(Converter.ClearTasks());
}

TEST_F(FFConverterTest, ProgressRisesWithinItsBounds) {
  const std::string source = MakeClip("src.avi", LongClip());
  for (const bool toMain : {true, false}) {
    SCOPED_TRACE(toMain ? "on the main thread" : "on the worker");
    Converter.ClearTasks();
    Notices.Clear();
    // Both routes are checked: reports on the main thread, and reports on the worker.
    Converter.SetTriggerEventInMainThread(toMain);
    // Within the floor of 100 ms, so reports come at most every 100 ms.
    Converter.SetProgressInterval(100);
    std::mutex mutex;
    std::vector<TProgressInfo> reports;
    bool threadsRight = true;
    // Each report is copied under the mutex; threadsRight stays true only while every report names
    // this converter and arrives on the thread the route calls for.
    Converter.SetOnProgress([&](TCustomFFConverter* sender, PProgressInfo info) {
      std::lock_guard lock(mutex);
      reports.push_back(*info);
      threadsRight = threadsRight && sender == &Converter && (std::this_thread::get_id() == MainThread) == toMain;
    });
    // A short wait per frame makes the run last long enough for several reports.
    Converter.SetOnCustomHook([](TCustomFFConverter*, PHookInfo) { std::this_thread::sleep_for(2ms); });
    TOutputOptions options;
    options.CustomHook = true;
    ASSERT_EQ(AddJob(source, Folder.File(toMain ? "main.avi" : "worker.avi"), &options), 0);
    Converter.StartTask(1);
    ASSERT_TRUE(Notices.WaitForFinal());
    // Cleared before the captured locals leave scope at the end of the pass.
    Converter.SetOnProgress(nullptr);

    std::lock_guard lock(mutex);
    EXPECT_TRUE(threadsRight);
    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 0; i < reports.size(); ++i) {
      SCOPED_TRACE(i);
      const TProgressInfo& r = reports[i];
      EXPECT_EQ(r.TaskIndex, 0);
      // Durations are in microseconds: the LongClip source lasts 10 s, so about 10000000.
      EXPECT_NEAR(r.TotalDuration / 1e6, 10.0, 0.1);
      EXPECT_GE(r.CurrentDuration, 10000);
      // Allows the current position to run up to 0.1 s past the total.
      EXPECT_LE(r.CurrentDuration, r.TotalDuration + 100000);
      EXPECT_GE(r.FrameNumber, 1);
      // LongClip has 250 frames; 251 leaves room for one frame more.
      EXPECT_LE(r.FrameNumber, 251);
      EXPECT_GE(r.TotalSize, 0);
      if (i > 0) {
        EXPECT_GE(r.CurrentDuration, reports[i - 1].CurrentDuration);
        EXPECT_GE(r.FrameNumber, reports[i - 1].FrameNumber);
        EXPECT_GE(r.TotalSize, reports[i - 1].TotalSize);
      }
    }
    // The last report is the one that closes the task: FileIndex -1 and a position close to the
    // full 10 s.
    EXPECT_EQ(reports.back().FileIndex, -1);
    EXPECT_NEAR(reports.back().CurrentDuration / 1e6, 10.0, 0.1);
  }
}

TEST_F(FFConverterTest, PreviewBitmapsComeAtMostTenASecond) {
  const std::string source = MakeClip("src.avi", LongClip());
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    Converter.ClearTasks();
    Notices.Clear();
    std::vector<TPreviewInfo> previews;
    bool onMainThread = true;
    Converter.SetOnPreviewBitmap([&](TCustomFFConverter*, const TPreviewInfo& info) {
      previews.push_back(info);
      onMainThread = onMainThread && std::this_thread::get_id() == MainThread;
      EXPECT_EQ(info.Bitmap->Width, 80);
      EXPECT_EQ(info.Bitmap->Height, 60);
    });
    TOutputOptions options;
    // The output size sets the size of the preview bitmaps, which the handler checks to be 80x60.
    options.FrameSize = "80x60";
    ASSERT_EQ(AddJob(source, Folder.File("out.avi"), &options), 0);
    // Set after the task exists: the component hands it on to its tasks.
    Converter.SetPreviewBitmap(on);
    const auto start = std::chrono::steady_clock::now();
    Converter.StartTask(1);
    ASSERT_TRUE(Notices.WaitForFinal());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Converter.SetOnPreviewBitmap(nullptr);
    if (!on) {
      EXPECT_TRUE(previews.empty());
      continue;
    }
    ASSERT_FALSE(previews.empty());
    // At most ten previews a second plus one; for example, a 2.3 s run allows 24.
    EXPECT_LE(previews.size(), static_cast<size_t>(seconds * 10) + 1);
    EXPECT_TRUE(onMainThread);
    for (size_t i = 1; i < previews.size(); ++i) {
      // Each preview is of a later frame, with a later PTS, than the one before.
      EXPECT_GT(previews[i].FrameNumber, previews[i - 1].FrameNumber);
      EXPECT_GT(previews[i].PTS, previews[i - 1].PTS);
    }
  }
}

TEST_F(FFConverterTest, StartTaskRunsAtMostTheGivenNumberAtOnce) {
  const std::string source = MakeClip("src.avi", Clip(2.0));
  TOutputOptions options;
  options.CustomHook = true;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(AddJob(source, Folder.File("out" + std::to_string(i) + ".avi"), &options), i);
  RecordHooks();
  // Five tasks with at most three running at once.
  Converter.StartTask(3);
  ASSERT_TRUE(Notices.WaitForFinal());

  // Each task's frames pass the hook between its start and its end, so at no point of the
  // arrival order can more than three tasks be between their first and their last frame.
  const std::vector<int> hooks = Hooks();
  // For each task, the index in the arrival order of its first and of its last hooked frame.
  std::map<int, std::pair<size_t, size_t>> spans;
  for (size_t i = 0; i < hooks.size(); ++i) {
    auto [it, added] = spans.emplace(hooks[i], std::make_pair(i, i));
    it->second.second = i;
  }
  ASSERT_EQ(spans.size(), 5u);
  for (size_t i = 0; i < hooks.size(); ++i) {
    const auto open = std::count_if(spans.begin(), spans.end(),
                                    [&](const auto& s) { return s.second.first <= i && i <= s.second.second; });
    ASSERT_LE(open, 3) << "at frame " << i;
  }
  // Each 2 s task passes 50 frames through the hook.
  for (const auto& [task, span] : spans) EXPECT_EQ(std::count(hooks.begin(), hooks.end(), task), 50) << task;

  const auto notices = Notices.Snapshot();
  ASSERT_EQ(notices.size(), 6u);
  EXPECT_EQ(notices.back().TaskIndex, -1);
  std::vector<int> ended;
  // Task notices may come in any order, so the indices are sorted before they are compared.
  for (size_t i = 0; i + 1 < notices.size(); ++i) {
    ended.push_back(notices[i].TaskIndex);
    EXPECT_TRUE(notices[i].Finished);
    EXPECT_FALSE(notices[i].Exception);
  }
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<int>{0, 1, 2, 3, 4}));
  // With workers, every notice is expected on a worker thread.
  for (const auto& thread : Notices.Threads) EXPECT_NE(thread, MainThread);
}

TEST_F(FFConverterTest, SynchronousStartReturnsAfterTheFinalNotice) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddJob(source, Folder.File("out" + std::to_string(i) + ".avi")), i);
  Converter.StartTask(0);
  const auto notices = Notices.Snapshot();
  ASSERT_EQ(notices.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(notices[i].TaskIndex, i);
    EXPECT_TRUE(notices[i].Finished);
  }
  EXPECT_EQ(notices[3].TaskIndex, -1);
  // A synchronous run delivers every notice on the calling thread, in task order.
  for (const auto& thread : Notices.Threads) EXPECT_EQ(thread, MainThread);
}

TEST_F(FFConverterTest, ClearTasksFromTheFinalNoticeIsSafe) {
  const std::string source = MakeClip("src.avi", Clip(0.5));
  std::atomic<int> cleared{0};
  std::vector<std::string> errors;  // written before `cleared` counts the call
  // ClearTasks is called from inside the final notice; errors collects anything it throws.
  Notices.Also = [&](const TTerminateInfo& info) {
    if (info.TaskIndex != -1) return;
    try {
      Converter.ClearTasks();
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
    ++cleared;
  };
  int handled = 0;
  // First with two workers, then synchronously with 0; each round has three task notices and a
  // final one, so handled rises by 4.
  for (const int count : {2, 0}) {
    SCOPED_TRACE(count);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(AddJob(source, Folder.File("out" + std::to_string(i) + ".avi")), i);
    Converter.StartTask(count);
    handled += 4;
    // Every handler call has returned, so nothing touches this test's state any more.
    ASSERT_TRUE(WaitPumping([&] { return Notices.Handled.load() == handled; }, HangGuard));
    // cleared counts across rounds: 1 after the first round and 2 after the second.
    EXPECT_EQ(cleared.load(), count == 2 ? 1 : 2);
    EXPECT_TRUE(errors.empty()) << errors.front();
    // The clear inside the notice took effect, and the list is empty.
    EXPECT_EQ(Converter.TasksCount(), 0);
    Notices.Clear();
  }
  // The component is idle again.
  EXPECT_EQ(Converter.AddTask(source), 0);
}

TEST_F(FFConverterTest, StopEndsEveryTaskOnce) {
  const std::string source = MakeClip("src.avi", LongClip());
  TOutputOptions options;
  options.CustomHook = true;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddJob(source, Folder.File("out" + std::to_string(i) + ".avi"), &options), i);
  Converter.SetOnCustomHook([this](TCustomFFConverter*, PHookInfo) { Gate.Arrive(); });
  // One worker runs the three tasks one after another; task 0 is held at its first frame.
  Converter.StartTask(1);
  ASSERT_TRUE(Gate.WaitReached());
  // Paused before the held frame goes on, so the first task cannot run to its end first.
  Converter.Pause();
  Gate.Open();
  // The running task and the two that never started all end: each gets one notice with neither
  // Finished nor Exception set.
  Converter.Stop(true);
  ASSERT_TRUE(Notices.WaitForFinal());

  const auto notices = Notices.Snapshot();
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices.back().TaskIndex, -1);
  std::vector<int> ended;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(notices[i].TaskIndex);
    ended.push_back(notices[i].TaskIndex);
    EXPECT_FALSE(notices[i].Finished);
    EXPECT_FALSE(notices[i].Exception) << notices[i].ExceptionMsg;
  }
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<int>{0, 1, 2}));
}

TEST_F(FFConverterTest, PauseHoldsATaskAndResumeLetsItFinish) {
  const std::string source = MakeClip("src.avi", LongClip());
  TOutputOptions options;
  options.CustomHook = true;
  ASSERT_EQ(AddJob(source, Folder.File("out.avi"), &options), 0);
  std::atomic<int> frames{0};
  Converter.SetOnCustomHook([&](TCustomFFConverter*, PHookInfo) {
    ++frames;
    Gate.Arrive();
  });
  Converter.StartTask(1);
  ASSERT_TRUE(Gate.WaitReached());
  Converter.Pause();
  // The gate stays held until Open, so both pauses arrive before the worker goes on.
  Converter.Pause();  // a second pause changes nothing
  Gate.Open();
  // Give a task that ignored the pause ample time to run on; a paused one finishes the packet
  // in hand at most.
  WaitPumping([] { return false; }, 500ms);
  // A paused task may finish the packet it holds, so up to three frames are allowed.
  EXPECT_LE(frames.load(), 3);
  EXPECT_EQ(Notices.Snapshot().size(), 0u);
  Converter.Resume();
  ASSERT_TRUE(Notices.WaitForFinal());
  // Resume lets the task pass all 250 frames of LongClip and finish normally.
  EXPECT_EQ(frames.load(), 250);
  ASSERT_EQ(Notices.Snapshot().size(), 2u);
  EXPECT_TRUE(Notices.Snapshot()[0].Finished);
}

TEST_F(FFConverterTest, TheCustomHookDrawsIntoTheOutput) {
  const std::string source = MakeClip("src.avi", Clip(0.4));
  const TLuma original = FirstPicture(source);
  ASSERT_EQ(original.Width, 160);
  // The corner is not white to begin with.
  ASSERT_LT(original.Mean(2, 2, 14, 14), 180);

  std::vector<std::string> logged;
  std::mutex logMutex;
  // Clears the log handler when the test ends, even when an ASSERT leaves early.
  struct TLogCapture {
    ~TLogCapture() { TFFLogger::Instance().SetOnLog(nullptr); }
  } capture;
  TFFLogger::Instance().SetOnLog([&](void*, uint32_t, TLogLevel level, const std::string& text) {
    std::lock_guard lock(logMutex);
    if (level == llError) logged.push_back(text);
  });
  // Fills the first 48 bytes of each of the top 16 rows with 255, which is 16 pixels at three
  // bytes each, so the corner turns white.
  const auto white = [](THookInfo& info) {
    for (int y = 0; y < 16; ++y) std::fill_n(info.Bitmap->Row(y), 16 * 3, uint8_t{255});
  };
  struct TCase {
    const char* Name;
    std::function<void(THookInfo&)> Handler;
    bool Square;
    int Calls;
  };
  const TCase cases[] = {
      {"drawn", white, true, 10},
      {"Update false keeps the frame",
       [&](THookInfo& info) {
         white(info);
         info.Update = false;
       },
       false, 10},
      {"StopHook ends the calls",
       [&](THookInfo& info) {
         white(info);
         info.StopHook = true;
       },
       true, 1},
      {"an error leaves the frame and the next frames still come",
       [&](THookInfo& info) {
         white(info);
         throw EFFmpegError("drawing failed");
       },
       false, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Converter.ClearTasks();
    std::vector<THookInfo> calls;  // Bitmap: null, the picture's size is checked here
    Converter.SetOnCustomHook([&](TCustomFFConverter*, PHookInfo info) {
      calls.push_back(*info);
      calls.back().Bitmap = nullptr;
      EXPECT_EQ(info->Bitmap->Width, 160);
      EXPECT_EQ(info->Bitmap->Height, 120);
      // Every call arrives with Update on and StopHook off; the handler may change them.
      EXPECT_TRUE(info->Update);
      EXPECT_FALSE(info->StopHook);
      c.Handler(*info);
    });
    TOutputOptions options;
    options.CustomHook = true;
    // A fine quantiser keeps the white square near white after encoding, above 220.
    options.ExtOptions = "qscale=2";
    const std::string output = Folder.File(std::string(c.Name).substr(0, 8) + ".avi");
    ASSERT_EQ(AddJob(source, output, &options), 0);
    Converter.StartTask(0);
    ASSERT_EQ(static_cast<int>(calls.size()), c.Calls);
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].TaskIndex, 0);
      // Frame numbers count from 1 in the order the frames arrive.
      EXPECT_EQ(calls[i].FrameNumber, static_cast<int>(i) + 1);
    }
    const TLuma picture = FirstPicture(output);
    ASSERT_EQ(picture.Width, 160);
    if (c.Square)
      EXPECT_GT(picture.Mean(2, 2, 14, 14), 220);
    else
      EXPECT_NEAR(picture.Mean(2, 2, 14, 14), original.Mean(2, 2, 14, 14), 12);
  }
  std::lock_guard lock(logMutex);
  // Each of the 10 thrown errors is logged once, at error level, with the handler's text.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "Error occurs OnCustomHook: drawing failed"), 10);
}

TEST_F(FFConverterTest, WorkersRunAtTheChosenPriority) {
  const std::string source = MakeClip("src.avi", Clip(0.2, 64, 48));
  TFakePlatform platform;
  TPlatformOverride installed(platform);
  // Idle to Normal apply as chosen, while Higher and TimeCritical are applied as Normal.
  const std::pair<TTaskPriority, TThreadPriority> cases[] = {
      {TTaskPriority::tpIdle, TThreadPriority::tpIdle},     {TTaskPriority::tpLowest, TThreadPriority::tpLowest},
      {TTaskPriority::tpLower, TThreadPriority::tpLower},   {TTaskPriority::tpNormal, TThreadPriority::tpNormal},
      {TTaskPriority::tpHigher, TThreadPriority::tpNormal}, {TTaskPriority::tpTimeCritical, TThreadPriority::tpNormal},
  };
  for (const auto& [chosen, applied] : cases) {
    SCOPED_TRACE(static_cast<int>(chosen));
    Converter.ClearTasks();
    Notices.Clear();
    platform.PriorityCalls.clear();
    Converter.SetThreadPriority(chosen);
    ASSERT_EQ(AddJob(source, Folder.File("out.avi")), 0);
    Converter.StartTask(1);
    ASSERT_TRUE(Notices.WaitForFinal());
    // One task runs on one worker, so exactly one priority is set, the applied one.
    EXPECT_EQ(platform.PriorityCalls, std::vector<TThreadPriority>{applied});
  }
}

// A job started with a job beside it for every core converts on its worker thread alone (its
// hook and its progress reports on one thread); one with cores to spare runs its pipeline (the
// hook on a stage thread of its own).
TEST_F(FFConverterTest, JobsThatFillEveryCoreRunOnOneThreadEach) {
  const std::string source = MakeClip("src.avi", Clip(0.5, 64, 48));
  TFakePlatform platform;
  TPlatformOverride installed(platform);
  // Reports stay on the worker thread, so their threads can be compared with the hook's.
  Converter.SetTriggerEventInMainThread(false);
  std::mutex mutex;
  std::map<int, std::set<std::thread::id>> hookThreads, reportThreads;
  Converter.SetOnCustomHook([&](TCustomFFConverter*, PHookInfo info) {
    std::lock_guard lock(mutex);
    hookThreads[info->TaskIndex].insert(std::this_thread::get_id());
  });
  Converter.SetOnProgress([&](TCustomFFConverter*, PProgressInfo info) {
    std::lock_guard lock(mutex);
    reportThreads[info->TaskIndex].insert(std::this_thread::get_id());
  });
  const struct {
    int Tasks, AtOnce, Cores;
    bool OneThread;  // for the first task
  } cases[] = {{3, 2, 2, true}, {2, 2, 4, false}, {1, 2, 2, false}, {2, 4, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Tasks << " tasks, " << c.AtOnce << " at once, " << c.Cores << " cores");
    Converter.ClearTasks();
    Notices.Clear();
    hookThreads.clear();
    reportThreads.clear();
    platform.ProcessorCountResult = c.Cores;
    TOutputOptions options;
    options.CustomHook = true;
    for (int t = 0; t < c.Tasks; ++t) ASSERT_EQ(AddJob(source, Folder.File(std::to_string(t) + ".avi"), &options), t);
    Converter.StartTask(c.AtOnce);
    ASSERT_TRUE(Notices.WaitForFinal());
    std::lock_guard lock(mutex);
    ASSERT_EQ(hookThreads[0].size(), 1u);
    ASSERT_FALSE(reportThreads[0].empty());
    // The task ran on one thread when its reports came from the same single thread as its hook.
    const bool oneThread = reportThreads[0] == hookThreads[0];
    EXPECT_EQ(oneThread, c.OneThread);
  }
}

// With costs, a task starts only while it and the running ones fit: the costly one waits for
// the cheap one before it and runs alone; the cheap ones after it start when it ends. Without
// costs the count alone decides, and all four run together.
TEST_F(FFConverterTest, CostlyTasksRunAlone) {
  const std::string source = MakeClip("src.avi", Clip(1.0, 64, 48));
  using TClock = std::chrono::steady_clock;
  std::mutex mutex;
  std::map<int, std::pair<TClock::time_point, TClock::time_point>> seen;  // first and last hook
  Converter.SetOnCustomHook([&](TCustomFFConverter*, PHookInfo info) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // each task lasts 50 ms at least
    const auto now = TClock::now();
    std::lock_guard lock(mutex);
    // Keeps the time of each task's first hook and updates the time of its last.
    auto [at, added] = seen.try_emplace(info->TaskIndex, now, now);
    if (!added) at->second.second = now;
  });
  // Two tasks overlap when each began before the other's last hook.
  const auto overlap = [&](int a, int b) { return seen[a].first <= seen[b].second && seen[b].first <= seen[a].second; };
  for (const bool costs : {true, false}) {
    SCOPED_TRACE(costs ? "costs" : "no costs");
    Converter.ClearTasks();
    Notices.Clear();
    seen.clear();
    TOutputOptions options;
    options.CustomHook = true;
    for (int t = 0; t < 4; ++t) ASSERT_EQ(AddJob(source, Folder.File(std::to_string(t) + ".avi"), &options), t);
    // Budget 8: task 1 costs 8 and fits only alone, while the others cost 1 each.
    if (costs) Converter.SetTaskCosts({1, 8, 1, 1}, 8);
    Converter.StartTask(4);
    ASSERT_TRUE(Notices.WaitForFinal());
    const auto notices = Notices.Snapshot();
    ASSERT_EQ(notices.size(), 5u);
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(notices[t].Finished) << notices[t].ExceptionMsg;
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 4u);
    // With costs, task 1 shares no time with any other task; without them, all four run together.
    for (const int other : {0, 2, 3}) EXPECT_EQ(overlap(1, other), !costs) << other;
  }
}

TEST_F(FFConverterTest, DestroyingTheComponentStopsItsTasks) {
  const std::string source = MakeClip("src.avi", LongClip());
  // A converter and notice list of the test's own, so that destroying them does not touch the
  // fixture.
  TNotices notices;
  auto converter = std::make_unique<TFFConverter>();
  notices.Attach(*converter);
  converter->SetOnCustomHook([this](TCustomFFConverter*, PHookInfo) { Gate.Arrive(); });
  converter->SetOnProgress([](TCustomFFConverter*, PProgressInfo) {});
  TOutputOptions options;
  options.CustomHook = true;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(converter->AddTask(source), i);
    ASSERT_TRUE(converter->SetOutputFile(i, Folder.File("out" + std::to_string(i) + ".avi"), options));
  }
  // One task held mid-run, one never started.
  converter->StartTask(1);
  ASSERT_TRUE(Gate.WaitReached());
  // Paused before the gate opens, so the held task cannot run on to its end before destruction.
  converter->Pause();
  Gate.Open();
  converter.reset();
  // No event reaches a host that is taking the component down.
  EXPECT_TRUE(notices.Snapshot().empty());
}
