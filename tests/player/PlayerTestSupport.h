// A recording surface and a fixture for the player tests: generated clips, the queue
// dispatcher as the main thread, the events the player delivered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MainThreadDispatcher.h"
#include "player/FFPlay.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

// Scale for the player's microsecond times, so a seek to 2 * Second goes to the two-second mark.
inline constexpr int64_t Second = 1000000;  // microseconds

// Stands in for the player's drawing target and records what it receives. Every member takes the
// one mutex, so a test can read counts, text and the last frame while another thread presents.
class TTestSurface : public VideoSurface {
 public:
  // Defaults to a 0 by 0 client area; Resize later changes what clientSize reports to the player.
  explicit TTestSurface(int width = 0, int height = 0) : Size{width, height} {}
  void present(const TBitmap24& frame, int64_t timeUs) override {
    std::lock_guard lock(Mutex);
    Last = frame;
    LastTime = timeUs;
    ++Presents;
  }
  // A clear also drops the subtitle text, so SubtitleText reads "" after the picture has been
  // cleared.
  void clear() override {
    std::lock_guard lock(Mutex);
    ++Clears;
    Text.clear();
  }
  void setSubtitleText(const std::string& text) override {
    std::lock_guard lock(Mutex);
    Text = text;
  }
  std::string SubtitleText() const {
    std::lock_guard lock(Mutex);
    return Text;
  }
  TSurfaceSize clientSize() const override {
    std::lock_guard lock(Mutex);
    return Size;
  }
  void Resize(int width, int height) {
    std::lock_guard lock(Mutex);
    Size = {width, height};
  }
  int PresentCount() const {
    std::lock_guard lock(Mutex);
    return Presents;
  }
  int ClearCount() const {
    std::lock_guard lock(Mutex);
    return Clears;
  }
  // Returns a copy taken under the lock, so later presents do not change what the caller holds.
  // When time is given it receives that same frame's timestamp, or -1 if nothing has been
  // presented yet.
  TBitmap24 LastFrame(int64_t* time = nullptr) const {
    std::lock_guard lock(Mutex);
    if (time) *time = LastTime;
    return Last;
  }

 private:
  mutable std::mutex Mutex;
  TSurfaceSize Size;
  TBitmap24 Last;
  // Stays -1 until the first present.
  int64_t LastTime = -1;
  std::string Text;
  int Presents = 0;
  int Clears = 0;
};

struct TFileOpenRecord {
  bool Called = false;
  int64_t Duration = 0;
  int32_t Width = 0, Height = 0;
};

class TPlayerTest : public ::testing::Test {
 protected:
  // The overwrite flag 0 keeps an SDL_AUDIODRIVER already set in the environment. Otherwise audio
  // goes to SDL's dummy driver, so the suite needs no sound device.
  static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 0); }

  void SetUp() override {
    RequireConverterLibraries();
    ASSERT_TRUE(Player.LoadLibraries("")) << Player.LastErrorMessage();
    // Each callback appends under Mutex, and the readers below copy under the same lock, so a test
    // never reads a vector while it is being appended to.
    Player.SetOnState([this](TFFPlayer*, TPlayState s) {
      std::lock_guard lock(Mutex);
      States.push_back(s);
    });
    Player.SetOnPosition([this](TFFPlayer*, int64_t p) {
      std::lock_guard lock(Mutex);
      Positions.push_back(p);
    });
    // The two trailing out-parameters are left untouched; only the duration and the size are
    // recorded.
    Player.SetOnFileOpen([this](TFFPlayer*, int64_t d, int32_t w, int32_t h, int32_t&, int32_t&) {
      std::lock_guard lock(Mutex);
      FileOpen = {true, d, w, h};
    });
  }

  // A clip in the test's folder; fails the test when it cannot be made.
  std::string Clip(const std::string& name, const TTestMediaSpec& spec) {
    // Uses EXPECT rather than ASSERT, so the test is marked failed but carries on, and the path is
    // returned even when the clip could not be made.
    const std::string path = Dir.File(name);
    const std::string error = MakeTestMedia(path, spec);
    EXPECT_EQ(error, "") << name;
    return path;
  }
  static TTestMediaSpec Video(double seconds) {
    TTestMediaSpec spec;
    spec.Duration = seconds;
    return spec;
  }
  static TTestMediaSpec AudioOnly(double seconds) {
    TTestMediaSpec spec;
    // With the video codec cleared, the clip has a single PCM audio stream.
    spec.VideoCodec.clear();
    spec.AudioCodec = "pcm_s16le";
    spec.Duration = seconds;
    return spec;
  }

  // Waits through WaitPumping, which gives it the limit; the default limit is ten seconds.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitPumping(done, limit);
  }
  bool WaitState(TPlayState state, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // HasState searches every state recorded since the last ForgetEvents, not just the newest one,
    // so a state the player has already moved past still satisfies the wait.
    return PumpUntil([&] { return HasState(state); }, limit);
  }
  bool HasState(TPlayState state) {
    std::lock_guard lock(Mutex);
    for (TPlayState s : States)
      if (s == state) return true;
    return false;
  }
  std::vector<TPlayState> StatesSeen() {
    std::lock_guard lock(Mutex);
    return States;
  }
  std::vector<int64_t> PositionsSeen() {
    std::lock_guard lock(Mutex);
    return Positions;
  }
  // Clears the recorded states and positions; FileOpen keeps its last record.
  void ForgetEvents() {
    std::lock_guard lock(Mutex);
    States.clear();
    Positions.clear();
  }

  TQueueDispatcher Dispatcher;
  // Declared after Dispatcher and before Player. It therefore installs the dispatcher before the
  // player is built and removes it only after the player is gone, because members are destroyed in
  // reverse order of declaration.
  struct TInstall {
    explicit TInstall(MainThreadDispatcher* d) { SetMainThreadDispatcher(d); }
    ~TInstall() { SetMainThreadDispatcher(nullptr); }
  } Installed{&Dispatcher};
  TTempDir Dir;
  TTestSurface Surface;
  std::mutex Mutex;
  std::vector<TPlayState> States;
  std::vector<int64_t> Positions;
  TFileOpenRecord FileOpen;
  TFFPlayer Player;  // last: destroyed first, while the dispatcher still runs
};

// True when every pixel of column x is black.
inline bool ColumnBlack(const TBitmap24& b, int x) {
  // A pixel counts as black when each of its three bytes is at most 16. For example (10,16,3) is
  // black and (17,0,0) is not.
  for (int y = 0; y < b.Height; ++y) {
    const uint8_t* p = b.Row(y) + x * 3;
    if (p[0] > 16 || p[1] > 16 || p[2] > 16) return false;
  }
  return true;
}

// Checks column by column, so a bitmap of width 0 counts as black.
inline bool AllBlack(const TBitmap24& b) {
  for (int x = 0; x < b.Width; ++x)
    if (!ColumnBlack(b, x)) return false;
  return true;
}
