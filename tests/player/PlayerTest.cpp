// The player on generated clips, headless: SDL's dummy audio driver and a recording surface.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <thread>

#include "PlayerTestSupport.h"
#include "media/FFUtils.h"
#include "player/PlayerTap.h"
#include "tests/support/StalledPipe.h"

namespace {

using namespace std::chrono_literals;
using TClockType = std::chrono::steady_clock;


// Drives the player through generated clips and checks what it reports and shows. Each test builds
// a clip with Clip from a Video or AudioOnly spec, opens it onto the recording Surface, then pumps
// events with PumpUntil or WaitState until a condition holds. It then inspects the states,
// positions, FileOpen report and pictures the fixture recorded. Player, Surface and the recordings
// carry over between cases inside one test, so loops reset FileOpen or call ForgetEvents and close
// the player before the next case. Positions and seek targets are in microseconds, so 200000 is
// 0.2 s and Second is one second.
TEST(PlayerLibraries, OpenRefusesBeforeTheLibrariesAreLoaded) {
  // Once any earlier test has loaded the libraries, the refusal can no longer be seen in this
  // process, so the check only runs when this test comes first.
  if (TFFmpegLoader::Instance().Loaded(PlayerLibraries)) GTEST_SKIP() << "loaded by an earlier test";
  TFFPlayer player;
  EXPECT_FALSE(player.Open("whatever.avi", nullptr));
  EXPECT_EQ(player.LastErrorMessage(), "libav or libsdl not loaded.");
}

TEST_F(TPlayerTest, PlaysThroughWithStatesInOrder) {
  const std::string file = Clip("clip.avi", Video(2.0));
  ASSERT_TRUE(Player.Open(file, &Surface)) << Player.LastErrorMessage();
  EXPECT_EQ(Player.FileName(), file);
  ASSERT_TRUE(WaitState(psPlay));
  // 200000 µs is 0.2 s, so the pause lands mid-clip after playback has really started.
  ASSERT_TRUE(PumpUntil([&] { return Player.CurrentPosition() > 200000; }));
  EXPECT_FALSE(Player.Paused());
  Player.Pause();
  EXPECT_TRUE(Player.Paused());
  ASSERT_TRUE(WaitState(psPause));
  const int64_t pausedAt = Player.CurrentPosition();
  // A predicate that is never true makes PumpUntil just pump events for 300 ms; its false result
  // is ignored on purpose.
  PumpUntil([] { return false; }, 300ms);
  EXPECT_LE(std::llabs(Player.CurrentPosition() - pausedAt), 40000) << "the position holds while paused";
  Player.Resume();
  ASSERT_TRUE(WaitState(psResume));
  ASSERT_TRUE(WaitState(psEnd));
  Player.Close(true);
  // Close(true) waits for the stop, so psStop is already recorded here; the list must match
  // exactly, in order and without repeats.
  EXPECT_EQ(StatesSeen(), (std::vector<TPlayState>{psPlay, psPause, psResume, psEnd, psStop}));
  // -1 is the position reported when no file is open.
  EXPECT_EQ(Player.CurrentPosition(), -1);
  EXPECT_TRUE(Player.Paused()) << "nothing open counts as paused";
  EXPECT_GE(Surface.ClearCount(), 1) << "closing clears the surface";

  const auto positions = PositionsSeen();
  ASSERT_GE(positions.size(), 10u);
  // Each neighbouring pair of reported positions is checked for a gap above 10000 µs and for never
  // moving backwards.
  for (size_t i = 1; i < positions.size(); ++i) {
    EXPECT_GT(std::llabs(positions[i] - positions[i - 1]), 10000) << "the 10 ms filter, at " << i;
    EXPECT_GE(positions[i], positions[i - 1]);
  }
  // The last reported position must fall in the final 0.2 s of the 2 s clip.
  EXPECT_GE(positions.back(), 1800000);
  EXPECT_LE(positions.back(), 2000000);
}

TEST_F(TPlayerTest, FileOpenReportsTheStreamsBeforeOpenReturns) {
  struct TCase {
    const char* Name;
    bool AudioOnlyFile;
    bool DisableDisplay;
    int32_t Width, Height;
  };
  const TCase cases[] = {
      {"video", false, false, 160, 120},
      {"audio only", true, false, -1, -1},
      {"display disabled", false, true, -1, -1},
  };
  const std::string video = Clip("v.avi", Video(1.0));
  const std::string audio = Clip("a.wav", AudioOnly(1.0));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared so that a report left by the previous case cannot satisfy Called.
    FileOpen = {};
    Player.SetDisableDisplay(c.DisableDisplay);
    ASSERT_TRUE(Player.Open(c.AudioOnlyFile ? audio : video, &Surface)) << Player.LastErrorMessage();
    {
      std::lock_guard lock(Mutex);
      EXPECT_TRUE(FileOpen.Called);
      // A 1 s clip must report 1000000 µs, give or take 60 ms.
      EXPECT_NEAR(double(FileOpen.Duration), 1e6, 60000);
      // The audio-only file and the disabled display both expect -1 for width and height, meaning
      // no picture size.
      EXPECT_EQ(FileOpen.Width, c.Width);
      EXPECT_EQ(FileOpen.Height, c.Height);
    }
    // The probe's format context exists while the file is open, and Close(true) must release it
    // again.
    EXPECT_EQ(Player.Probe().FormatContext() != nullptr, true) << "the probe is attached";
    Player.Close(true);
    EXPECT_EQ(Player.Probe().FormatContext(), nullptr);
  }
}

TEST_F(TPlayerTest, FileOpenHandlerChoosesTheDisplaySize) {
  const std::string file = Clip("clip.avi", Video(1.0));
  // The handler writes the display size through its last two references, which overrides the
  // 500x500 surface.
  Player.SetOnFileOpen([](TFFPlayer*, int64_t, int32_t, int32_t, int32_t& w, int32_t& h) {
    w = 200;
    h = 100;
  });
  Surface.Resize(500, 500);
  // The third argument starts the file paused, as StartPausedShowsPicturesThenReportsPause checks,
  // so the picture stays put while its size is read.
  ASSERT_TRUE(Player.Open(file, &Surface, true));
  EXPECT_EQ(Player.ScreenWidth(), 200);
  EXPECT_EQ(Player.ScreenHeight(), 100);
  ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > 0; }));
  EXPECT_EQ(Surface.LastFrame().Width, 200);
  EXPECT_EQ(Surface.LastFrame().Height, 100);
}

// A phone's picture stored on its side is shown upright: the sizes reported, the current
// frame and the shown picture are all the turned ones.
TEST_F(TPlayerTest, TurnedPicturesAreShownUpright) {
  for (const int rotation : {90, 270}) {
    SCOPED_TRACE(rotation);
    TTestMediaSpec spec = Video(1.0);
    spec.Rotation = rotation;
    spec.MarkTopLeft = true;
    const std::string file = Clip("phone.mp4", spec);
    // The clip marks its top-left corner. Turned upright by 90 degrees that mark ends at the top
    // right, and by 270 degrees at the bottom left.
    const char* corner = rotation == 90 ? "tr" : "bl";
    FileOpen = {};
    // PresentCount keeps counting across both rotations, so the wait compares against the count
    // taken before this open.
    const int shownBefore = Surface.PresentCount();
    ASSERT_TRUE(Player.Open(file, &Surface, true)) << Player.LastErrorMessage();
    {
      std::lock_guard lock(Mutex);
      // The 160x120 source must be reported already turned, as 120x160.
      EXPECT_EQ(FileOpen.Width, 120);
      EXPECT_EQ(FileOpen.Height, 160);
    }
    ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > shownBefore; }));
    const TBitmap24& current = Player.CurrentFrame();
    EXPECT_EQ(current.Width, 120);
    EXPECT_EQ(current.Height, 160);
    EXPECT_EQ(MarkedCorners(current), corner);
    const TBitmap24 shown = Surface.LastFrame();
    // The surface may scale the picture, so only its upright shape and mark are checked, not its
    // exact size.
    EXPECT_LT(shown.Width, shown.Height);
    EXPECT_EQ(MarkedCorners(shown), corner);
    Player.Close(true);
  }
}

TEST_F(TPlayerTest, StartPausedShowsPicturesThenReportsPause) {
  const std::string file = Clip("clip.avi", Video(2.0));
  ASSERT_TRUE(Player.Open(file, &Surface, true));
  EXPECT_TRUE(Player.Paused());
  ASSERT_TRUE(WaitState(psPause));
  const int shown = Surface.PresentCount();
  // Starting paused still shows at least two pictures before psPause is reported.
  EXPECT_GE(shown, 2);
  PumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(Surface.PresentCount(), shown) << "held after the second picture";
  // Being held means the position stays in the first 0.2 s.
  EXPECT_LT(Player.CurrentPosition(), 200000);
}

TEST_F(TPlayerTest, BurstOfPositionsCollapsesWhileTheMainThreadIsBusy) {
  const std::string file = Clip("clip.avi", Video(4.0));
  ASSERT_TRUE(Player.Open(file, &Surface));
  ASSERT_TRUE(PumpUntil([&] { return PositionsSeen().size() >= 2; }));
  // Drops the positions recorded so far, so only those delivered after the burst are counted.
  ForgetEvents();
  const int64_t before = Player.CurrentPosition();
  // Busy, without pumping, while playback goes on by half a second (a dozen positions).
  for (int i = 0; i < 500 && Player.CurrentPosition() - before < 500000; ++i) std::this_thread::sleep_for(10ms);
  const int64_t latest = Player.CurrentPosition();
  ASSERT_GE(latest - before, 500000) << "playback went on meanwhile";
  // Two short pump slices let the queued notice and anything it triggers arrive.
  Dispatcher.pumpFor(20ms);
  Dispatcher.pumpFor(20ms);
  const auto delivered = PositionsSeen();
  // One taken by the event thread before the burst, then the latest of the burst.
  ASSERT_GE(delivered.size(), 1u);
  EXPECT_LE(delivered.size(), 3u);
  // The delivered value must be the newest of the burst, within 40 ms of the position read just
  // before pumping.
  EXPECT_GE(delivered.back(), latest - 40000);
}

TEST_F(TPlayerTest, SeekWhileASeekIsPendingIsIgnored) {
  const std::string file = Clip("clip.avi", Video(4.0));
  ASSERT_TRUE(Player.Open(file, &Surface));
  ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > 0; }));
  // Seek takes a target, flags and a wait flag; flags 4 is the any-frame mode used in
  // SeekWithWaitReturnsWithTheFirstPictureShown.
  Player.Seek(3 * Second, 4, false);
  // Issued while the 3 s seek is still pending, so it must be dropped; the wait below then expects
  // a frame at 3 s, not 0.5 s.
  Player.Seek(Second / 2, 4, false);
  Player.Pause();
  ASSERT_TRUE(PumpUntil([&] {
    int64_t at = -1;
    Player.CurrentFrame(&at);
    return at >= 3 * Second;
  }, 5s));
  int64_t at = -1;
  Player.CurrentFrame(&at);
  // Paused straight after the seek, the frame must sit within 0.1 s of the 3 s target.
  EXPECT_LT(at, 3 * Second + 100000);
}

TEST_F(TPlayerTest, SeekWithWaitReturnsWithTheFirstPictureShown) {
  struct TCase {
    const char* Name;
    int64_t Target;
    int Flags;
    int64_t Low, High;
  };
  // Bounds are in microseconds. A backward seek to 2.2 s may fall back as far as 1.5 s to reach a
  // key frame, and a 60 s target on the 3 s clip must end between 2 and 3 s.
  const TCase cases[] = {
      {"any frame lands on the target", 2 * Second, 4, 2 * Second - 40000, 2 * Second + 40000},
      {"backward lands on the key frame before", 2 * Second + 200000, 1, 1500000, 2 * Second + 200000},
      {"beyond the end is limited to the duration", 60 * Second, 4, 2 * Second, 3 * Second},
  };
  const std::string file = Clip("clip.avi", Video(3.0));
  ASSERT_TRUE(Player.Open(file, &Surface));
  ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > 0; }));
  Player.Pause();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // With the wait flag set, Seek returns only once the first picture at the target has been
    // presented, so LastFrame is read without pumping.
    Player.Seek(c.Target, c.Flags, true);
    int64_t shown = -1;
    Surface.LastFrame(&shown);
    EXPECT_GE(shown, c.Low);
    EXPECT_LE(shown, c.High);
    int64_t current = -1;
    Player.CurrentFrame(&current);
    // The player's own snapshot and the surface's last picture must carry the same timestamp.
    EXPECT_EQ(current, shown);
  }
}

TEST_F(TPlayerTest, SeekByBytesLandsInTheMiddle) {
  TTestMediaSpec spec = Video(4.0);
  // An MPEG-2 stream in a .ts container is used for the byte-position seek.
  spec.VideoCodec = "mpeg2video";
  const std::string file = Clip("clip.ts", spec);
  ASSERT_TRUE(Player.Open(file, &Surface)) << Player.LastErrorMessage();
  ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > 0; }));
  Player.Pause();
  // Flags 2 passes a byte offset as the target: half the file's size should land between 1 s and 3
  // s of the 4 s clip.
  Player.Seek(FileSizeOf(file) / 2, 2, true);
  int64_t shown = -1;
  Surface.LastFrame(&shown);
  EXPECT_GT(shown, Second);
  EXPECT_LT(shown, 3 * Second);
}

TEST_F(TPlayerTest, StopAfterTheEndHoldsTheFirstFrame) {
  const std::string file = Clip("clip.avi", Video(1.0));
  ASSERT_TRUE(Player.Open(file, &Surface));
  ASSERT_TRUE(WaitState(psEnd));
  // After psEnd, a seek back to 0 followed by Pause must bring back the first frame and hold it.
  Player.Seek(0, 4, false);
  Player.Pause();
  ASSERT_TRUE(PumpUntil([&] {
    int64_t at = -1;
    Player.CurrentFrame(&at);
    return at == 0;
  }, 5s));
  const int shown = Surface.PresentCount();
  PumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(Surface.PresentCount(), shown);
  EXPECT_TRUE(Player.Paused());
  // The state itself reads psPause, not just the Paused flag.
  EXPECT_EQ(Player.State(), psPause);
  Player.Resume();
  // Resume must restart playback from the held frame and pass 0.3 s.
  ASSERT_TRUE(PumpUntil([&] { return Player.CurrentPosition() > 300000; })) << "plays again after the stop";
}

TEST_F(TPlayerTest, CloseWithWaitOnAPausedFileReturnsPromptly) {
  const std::string file = Clip("clip.avi", Video(3.0));
  ASSERT_TRUE(Player.Open(file, &Surface));
  ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > 0; }));
  Player.Pause();
  const auto start = TClockType::now();
  // Timing starts just before Close so only its own wait is measured.
  Player.Close(true);
  // The fallback closes after 20 slices of 100 ms; a paused player must not need it.
  EXPECT_LT(TClockType::now() - start, 1500ms);
  EXPECT_TRUE(HasState(psStop));
}

TEST_F(TPlayerTest, CloseWithoutWaitStopsInTheBackground) {
  const std::string file = Clip("clip.avi", Video(3.0));
  ASSERT_TRUE(Player.Open(file, &Surface));
  ASSERT_TRUE(WaitState(psPlay));
  // Close(false) returns before the stop; psStop only arrives later through pumping.
  Player.Close(false);
  ASSERT_TRUE(WaitState(psStop));
  EXPECT_TRUE(Player.Paused());
  EXPECT_EQ(Player.CurrentPosition(), -1);
  // Opening again right after the background stop must succeed and play.
  ASSERT_TRUE(Player.Open(file, &Surface)) << "a new file after a background close";
  EXPECT_TRUE(PumpUntil([&] { return Player.CurrentPosition() > 100000; }));
}

TEST_F(TPlayerTest, CurrentFrameIsBlackUntilTheFirstPicture) {
  const std::string file = Clip("clip.avi", Video(1.0));
  std::mutex gateMutex;
  std::condition_variable gate;
  // The gate flag is guarded by gateMutex and released through letThrough.
  bool open = false;
  const std::function<void()> letThrough = [&] {
    {
      std::lock_guard lock(gateMutex);
      open = true;
    }
    gate.notify_all();
  };
  // The hook uses this body's locals: the player closes before they go, on every way out.
  struct TCloseFirst {
    TFFPlayer& Player;
    const std::function<void()>& Open;
    // Opening the gate first lets a hook still blocked in gate.wait return, so Close(true) can
    // finish; in the other order the close would wait on a hook that never returns.
    ~TCloseFirst() {
      Open();
      Player.Close(true);
    }
  } closeFirst{Player, letThrough};
  // With the hook on, each picture passes through OnHook before it is shown, so blocking the hook
  // holds back the first picture.
  Player.SetHook(true);
  Player.SetOnHook([&](TFFPlayer*, TBitmap24&, int64_t) {
    std::unique_lock lock(gateMutex);
    // Blocks the calling thread until letThrough sets the flag; the wait predicate also covers a
    // notify that came early.
    gate.wait(lock, [&] { return open; });
  });
  ASSERT_TRUE(Player.Open(file, &Surface));
  int64_t at = 0;
  const TBitmap24& before = Player.CurrentFrame(&at);
  // Until a picture passes the hook, the snapshot has timestamp -1 and is a black bitmap of the
  // clip's 160x120 size.
  EXPECT_EQ(at, -1);
  EXPECT_EQ(before.Width, 160);
  EXPECT_EQ(before.Height, 120);
  EXPECT_TRUE(AllBlack(before));
  // Releasing the gate lets the first picture through to the surface.
  letThrough();
  ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > 0; }));
  const TBitmap24& after = Player.CurrentFrame(&at);
  EXPECT_GE(at, 0);
  EXPECT_EQ(after.Width, 160);
  EXPECT_FALSE(AllBlack(after));
}

TEST_F(TPlayerTest, AspectRatioLaysThePictureOut) {
  struct TCase {
    const char* Name;
    float Aspect;
    int Border;  // black columns on the left
  };
  // The surface is 320x100. A 4:3 picture 100 high is about 133 wide, leaving (320 - 133) / 2 ≈ 94
  // black columns each side. A 2:1 picture is 200 wide, leaving 60, and -1 fills the whole width.
  const TCase cases[] = {
      {"from the stream, 4:3", 0.0f, 94},
      {"forced 2:1", 2.0f, 60},
      {"fill", -1.0f, 0},
  };
  const std::string file = Clip("clip.avi", Video(2.0));
  Surface.Resize(320, 100);
  ASSERT_TRUE(Player.Open(file, &Surface));
  ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > 0; }));
  Player.Pause();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = Surface.PresentCount();
    Player.SetAspectRatio(c.Aspect);
    // Aspect 0 matches what is already shown, so no new picture is awaited; the other values must
    // redraw even while paused.
    if (c.Aspect != 0.0f) {
      ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > before; }));
    }
    const TBitmap24 frame = Surface.LastFrame();
    ASSERT_EQ(frame.Width, 320);
    ASSERT_EQ(frame.Height, 100);
    if (c.Border > 0) {
      // Column Border-1 is the last black one, and Border+2 and its mirror 319-Border-2 lie just
      // inside the picture.
      EXPECT_TRUE(ColumnBlack(frame, c.Border - 1));
    }
    EXPECT_FALSE(ColumnBlack(frame, c.Border + 2));
    EXPECT_FALSE(ColumnBlack(frame, 319 - c.Border - 2));
  }
}

TEST_F(TPlayerTest, HookPaintsIntoTheShownPicture) {
  struct TCase {
    const char* Name;
    bool Throw;
  };
  const TCase cases[] = {{"painted", false}, {"handler fails", true}};
  const std::string file = Clip("clip.avi", Video(1.0));
  std::vector<std::string> errors;
  std::mutex logMutex;
  // The logger may call from any thread, hence the mutex around the collected errors.
  TFFLogger::Instance().SetOnLog([&](void*, uint32_t, TLogLevel level, const std::string& msg) {
    std::lock_guard lock(logMutex);
    if (level == llError) errors.push_back(msg);
  });
  const std::thread::id mainThread = std::this_thread::get_id();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<int> calls{0};
    std::atomic<int> badSize{0};
    Player.SetHook(true);
    Player.SetOnHook([&](TFFPlayer*, TBitmap24& b, int64_t pts) {
      ++calls;
      // A call on the main thread counts into badSize too, so one counter checks both the thread
      // and the bitmap.
      if (std::this_thread::get_id() == mainThread) ++badSize;
      if (b.Width != 160 || b.Height != 120 || pts < 0) ++badSize;
      // The throw happens before any painting, so the shown picture must stay mostly unpainted and
      // the player must log the message.
      if (c.Throw) throw std::runtime_error("boom");
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
          uint8_t* p = b.Row(y) + x * 3;
          // Paints a 40x40 square of 255, 0, 255 pixels in the top-left corner of the picture.
          p[0] = 255, p[1] = 0, p[2] = 255;
        }
    });
    ASSERT_TRUE(Player.Open(file, &Surface, true));
    ASSERT_TRUE(WaitState(psPause));
    const TBitmap24 shown = Surface.LastFrame();
    ASSERT_EQ(shown.Width, 160);
    int painted = 0;  // magenta pixels of the square
    // Only the inner 36x36 pixels are counted, leaving a 2-pixel margin to the square's edges.
    for (int y = 2; y < 38; ++y)
      for (int x = 2; x < 38; ++x) {
        const uint8_t* p = shown.Row(y) + x * 3;
        painted += p[0] > 200 && p[1] < 60 && p[2] > 200;
      }
    if (c.Throw)
      EXPECT_LT(painted, 36 * 36 / 2);
    else
      EXPECT_GT(painted, 36 * 36 * 95 / 100);
    EXPECT_GE(calls.load(), 2);
    EXPECT_EQ(badSize.load(), 0);
    Player.Close(true);
    ForgetEvents();
  }
  // Cleared before the captured errors vector and mutex go out of scope, since the logger is a
  // process-wide instance.
  TFFLogger::Instance().SetOnLog(nullptr);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Error occurs OnHook: boom"), errors.end());
}

TEST_F(TPlayerTest, AudioOnlyPlaysWithAPictureOfTheSound) {
  const std::string file = Clip("tone.wav", AudioOnly(1.0));
  Surface.Resize(200, 80);
  ASSERT_TRUE(Player.Open(file, &Surface));
  ASSERT_TRUE(PumpUntil([&] { return Player.CurrentPosition() > 300000; }));
  ASSERT_GT(Surface.PresentCount(), 0);
  const TBitmap24 picture = Surface.LastFrame();
  EXPECT_EQ(picture.Width, 200);
  EXPECT_EQ(picture.Height, 80);
  EXPECT_FALSE(AllBlack(picture)) << "the wave is drawn";
  ASSERT_TRUE(WaitState(psEnd));
  // An audio-only file has no video snapshot, so the current frame has width 0.
  EXPECT_EQ(Player.CurrentFrame().Width, 0) << "no video, no snapshot";
}

TEST_F(TPlayerTest, DamagedFilesFailWithTheirTexts) {
  const std::string missing = Dir.File("missing.avi");
  const std::string garbage = Dir.File("garbage.avi");
  const std::string empty = Dir.File("empty.mp4");
  {
    std::ofstream out(garbage, std::ios::binary);
    // Fills 4096 bytes with a fixed, non-media pattern so the result is the same on every run.
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xff));
    // Creates a zero-length file.
    std::ofstream{empty};
  }
  struct TCase {
    const char* Name;
    std::string File;
    bool NoStreams;
    std::string Error;
  };
  const std::string video = Clip("v.avi", Video(1.0));
  const TCase cases[] = {
      {"missing", missing, false, missing + ": No such file or directory"},
      {"garbage", garbage, false, garbage + ": Invalid data found when processing input"},
      {"empty", empty, false, empty + ": Invalid data found when processing input"},
      {"nothing left to play", video, true, video + ": could not open codecs, no stream to play."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Player.SetDisableAudio(c.NoStreams);
    Player.SetDisableVideo(c.NoStreams);
    EXPECT_FALSE(Player.Open(c.File, &Surface));
    EXPECT_EQ(Player.LastErrorMessage(), c.Error);
    // A failed open leaves nothing open, which counts as paused.
    EXPECT_TRUE(Player.Paused());
  }
}

TEST_F(TPlayerTest, DamagedContentPlaysWhatItCanOrFails) {
  const std::string whole = Clip("whole.mp4", [] {
    TTestMediaSpec s = Video(2.0);
    s.VideoCodec = "libx264";
    s.AudioCodec = "aac";
    return s;
  }());
  std::ifstream in(whole, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), {});
  struct TCase {
    const char* Name;
    double Keep;     // share of the file kept
    bool Scramble;   // overwrite the middle third with noise
  };
  const TCase cases[] = {{"cut at 30 %", 0.3, false}, {"cut at 70 %", 0.7, false}, {"noise in the middle", 1.0, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Keep gives the share of the file kept, e.g. 0.3 keeps the first 30 % of the bytes.
    std::string damaged = data.substr(0, static_cast<size_t>(data.size() * c.Keep));
    if (c.Scramble)
      for (size_t i = damaged.size() / 3; i < 2 * damaged.size() / 3; ++i) damaged[i] = char(i * 2654435761u >> 13);
    const std::string file = Dir.File("damaged.mp4");
    // The same path is reused for every case, and trunc drops the previous case's longer content.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(damaged.data(), std::streamsize(damaged.size()));
    ForgetEvents();
    // Either outcome is accepted, but a file that opens must still reach psEnd within 10 s, and a
    // failure must leave a message.
    if (Player.Open(file, &Surface)) {
      EXPECT_TRUE(WaitState(psEnd, 10s)) << "plays to its end";
    } else {
      EXPECT_FALSE(Player.LastErrorMessage().empty());
    }
    Player.Close(true);
  }
}

TEST_F(TPlayerTest, WindowsDriverChoiceKeepsSdlsDefault) {
  const std::string file = Clip("tone.wav", AudioOnly(0.5));
  std::vector<std::string> lines;
  TFFLogger::Instance().SetOnLog([&](void*, uint32_t, TLogLevel, const std::string& msg) { lines.push_back(msg); });
  const std::string before = getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "";
  // Asks for the waveout driver; the player must log that it is unavailable and leave
  // SDL_AUDIODRIVER as it was.
  Player.SetAudioDriver(adWaveOut);
  ASSERT_TRUE(Player.Open(file, &Surface)) << Player.LastErrorMessage();
  EXPECT_EQ(std::string(getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : ""), before);
  Player.Close(true);
  TFFLogger::Instance().SetOnLog(nullptr);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "SDL_AUDIODRIVER \"waveout\" is not available, using SDL's default"),
            lines.end());
}

TEST_F(TPlayerTest, RepeatedOpenAndCloseStaysSound) {
  const std::string file = Clip("clip.avi", Video(1.0));
  // The loop mixes the variants: odd turns start paused, every third waits for a picture, even
  // turns seek to 0.5 s (waiting on turns 0 and 4), and turns 2 and 6 close without waiting.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Player.Open(file, &Surface, i % 2 == 1));
    if (i % 3 == 0) PumpUntil([&] { return Surface.PresentCount() > 0; }, 2s);
    if (i % 2 == 0) Player.Seek(Second / 2, 0, i % 4 == 0);
    Player.Close(i % 4 != 2);
  }
}

TEST_F(TPlayerTest, ResizedSurfaceGetsPicturesOfItsNewSize) {
  const std::string file = Clip("clip.avi", Video(3.0));
  Surface.Resize(160, 120);
  ASSERT_TRUE(Player.Open(file, &Surface));
  ASSERT_TRUE(PumpUntil([&] { return Surface.PresentCount() > 0; }));
  Surface.Resize(320, 100);
  // After the resize, pictures must follow the new 320x100 size within 2 s.
  ASSERT_TRUE(PumpUntil([&] { return Surface.LastFrame().Width == 320; }, 2s));
  EXPECT_EQ(Surface.LastFrame().Height, 100);
  EXPECT_EQ(Player.ScreenWidth(), 320);
  EXPECT_EQ(Player.ScreenHeight(), 100);
}

TEST_F(TPlayerTest, EventsRunOnTheEventThreadWhenNotSentToTheMainThread) {
  const std::string file = Clip("clip.avi", Video(0.5));
  std::atomic<int> onMain{0}, elsewhere{0};
  const std::thread::id mainThread = std::this_thread::get_id();
  Player.SetOnState([&](TFFPlayer*, TPlayState) {
    ++(std::this_thread::get_id() == mainThread ? onMain : elsewhere);
  });
  // Turns off delivery through the main thread, so state notices run on the player's event thread.
  Player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(Player.Open(file, &Surface));
  // No pumping: the events must not need the main thread.
  for (int i = 0; i < 1000 && elsewhere < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(elsewhere.load(), 2) << "psPlay and psEnd";
  Player.Close(true);
  EXPECT_EQ(onMain.load(), 0);
}

TEST_F(TPlayerTest, CloseOrReopenFromAStateHandlerDoesNotHang) {
  const std::string file = Clip("clip.avi", Video(0.5));
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "reopen" : "close");
    // Shared with the handler: a notice still on its way after this turn must not count into
    // a counter that is gone.
    struct TCounts {
      std::atomic<int> Ends{0}, Plays{0};
    };
    // Held by shared_ptr and copied into the handler, so a late notice still finds its counters
    // after this loop turn ends.
    const auto counts = std::make_shared<TCounts>();
    Player.SetOnState([counts, reopen, file, this](TFFPlayer* sender, TPlayState s) {
      if (s == psPlay) ++counts->Plays;
      // Only the first psEnd acts; the reopened file's own psEnd raises Ends to 2 and then
      // returns.
      if (s != psEnd || ++counts->Ends > 1) return;
      if (reopen)
        EXPECT_TRUE(sender->Open(file, &Surface));
      else
        sender->Close(true);
    });
    ASSERT_TRUE(Player.Open(file, &Surface));
    ASSERT_TRUE(PumpUntil([&] { return counts->Ends.load() >= (reopen ? 2 : 1); }));
    EXPECT_EQ(counts->Plays.load(), reopen ? 2 : 1);
    // A closed player counts as paused; the reopened one reports not paused even after its end.
    EXPECT_EQ(Player.Paused(), !reopen);
    Player.Close(true);
  }
  ASSERT_TRUE(Player.Open(file, &Surface)) << "the player is usable again";
}

TEST_F(TPlayerTest, ImageSequenceHasNoDurationAndNoPositions) {
  TTestMediaSpec spec = Video(0.2);
  spec.Container = "image2";
  spec.VideoCodec = "png";
  spec.AudioCodec.clear();
  // The %03d pattern names the numbered image files and is itself what gets opened.
  const std::string pattern = Clip("img%03d.png", spec);
  ASSERT_TRUE(Player.Open(pattern, &Surface)) << Player.LastErrorMessage();
  {
    std::lock_guard lock(Mutex);
    EXPECT_TRUE(FileOpen.Called);
    // An image sequence reports duration 0.
    EXPECT_EQ(FileOpen.Duration, 0);
    EXPECT_EQ(FileOpen.Width, 160);
  }
  ASSERT_TRUE(WaitState(psEnd));
  EXPECT_GT(Surface.PresentCount(), 0);
  // No positions are delivered for a sequence without a duration.
  EXPECT_TRUE(PositionsSeen().empty());
}

// What the audio device receives, for the volume and mute checks.
std::atomic<int> LoudestSample{0};
std::atomic<int> AudioBlocks{0};
// Records the loudest 16-bit sample that reaches the device and counts the blocks seen; other
// sample formats are ignored.
void MeasureLoudness(const TPlayerAudioTapInfo& info) {
  if (info.SampleFormat != 1 /* AV_SAMPLE_FMT_S16 */) return;
  int loudest = 0;
  // Steps two bytes at a time and stops before a trailing odd byte, so only whole samples are
  // read.
  for (int i = 0; i + 1 < info.Length; i += 2) {
    int16_t v;
    std::memcpy(&v, info.Data + i, 2);
    loudest = std::max(loudest, std::abs(int(v)));
  }
  if (loudest > LoudestSample) LoudestSample = loudest;
  ++AudioBlocks;
}

TEST_F(TPlayerTest, AudioIsMixedAtTheVolumeAndSilentWhenMuted) {
  struct TCase {
    const char* Name;
    int Volume;
    bool Mute;
    double Level;  // loudest sample reaching the device, against full volume
  };
  const TCase cases[] = {
      {"full volume", 128, false, 1.0},
      {"quarter volume", 32, false, 0.25},
      {"muted", 128, true, 0.0},
      {"volume 0", 0, false, 0.0},
  };
  // Set by the full-volume case, which runs first; the later cases compare against it.
  int full = 0;
  const std::string file = Clip("tone.wav", AudioOnly(0.6));
  SetPlayerAudioTap(&MeasureLoudness);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Player.SetAudioVolume(c.Volume);
    Player.SetMute(c.Mute);
    ASSERT_TRUE(Player.Open(file, &Surface));
    ASSERT_TRUE(PumpUntil([&] { return Player.CurrentPosition() > 300000; }));
    // The counters are reset after 0.3 s of playback, so only blocks mixed at the current settings
    // are measured.
    LoudestSample = 0;
    AudioBlocks = 0;
    ASSERT_TRUE(PumpUntil([&] { return AudioBlocks > 3; }));
    if (c.Volume == 128 && !c.Mute) {
      full = LoudestSample;
      EXPECT_GT(full, 1000) << "the tone reaches the device";
    } else {
      // Volume 32 of 128 should give a quarter of the full level. Muted and volume 0 should give
      // silence, within 2 % of full plus one.
      EXPECT_NEAR(LoudestSample.load(), c.Level * full, 0.02 * full + 1);
    }
    Player.Close(true);
  }
  SetPlayerAudioTap(nullptr);
}

}  // namespace

// A named pipe whose sender stops mid-stream leaves the reader waiting inside a read; Close
// still returns at once and the player can open the next file. A pipe that sends nothing
// fails Open after five silent seconds instead of holding the caller for ever.
TEST_F(TPlayerTest, StalledPipesNeitherHoldOpenNorClose) {
  const std::string file = Clip("clip.nut", Video(3.0));
  {
    // The pipe sends part of the clip and then stalls, whereas the 0.0 pipe below sends nothing.
    TStalledPipe pipe(Dir.File("stream.nut"), file, 0.5);
    ASSERT_TRUE(pipe.Ready());
    ASSERT_TRUE(Player.Open(Dir.File("stream.nut"), &Surface)) << Player.LastErrorMessage();
    ASSERT_TRUE(PumpUntil([&] { return Player.CurrentPosition() > 500000; }));
    // The pictures stop where the data does.
    ASSERT_TRUE(PumpUntil([&] {
      const int before = Surface.PresentCount();
      // Each pass pumps for 300 ms and succeeds only once no new picture was presented in that
      // window.
      WaitPumping([] { return false; }, 300ms);
      return Surface.PresentCount() == before;
    }));
    // Playback must have stopped before 2.5 s, where the data ran out.
    EXPECT_LT(Player.CurrentPosition(), 2500000);
    const auto start = TClockType::now();
    Player.Close(true);
    // Close must return within 1 s even though the reader is still waiting in a read.
    EXPECT_LT(TClockType::now() - start, 1000ms);
    EXPECT_TRUE(HasState(psStop));
  }
  {
    TStalledPipe silent(Dir.File("silent.nut"), file, 0.0);
    ASSERT_TRUE(silent.Ready());
    const auto start = TClockType::now();
    // Open on the silent pipe must fail within 7 s, which allows for the five-second timeout plus
    // some slack.
    EXPECT_FALSE(Player.Open(Dir.File("silent.nut"), &Surface));
    EXPECT_LT(TClockType::now() - start, 7s);
    EXPECT_EQ(Player.LastErrorMessage(), Dir.File("silent.nut") + ": Timed out waiting for data");
  }
  // After both stalled pipes, an ordinary file must open and play.
  ASSERT_TRUE(Player.Open(file, &Surface));
  EXPECT_TRUE(PumpUntil([&] { return Player.CurrentPosition() > 100000; }));
}
