/*
 * Plays one file on behalf of a host. Open starts the SDL subsystems it needs, builds a
 * TPlayerStream, raises the file-open event, then starts a play thread and an event thread. The
 * play thread waits on a small command bitmask (quit, redraw) and refreshes the stream. State and
 * position changes go into the event thread's ring, and that thread calls the host's handlers, on
 * the main thread when asked. Close asks the play thread to quit, stops the stream itself if the
 * thread does not finish in time, then joins the threads and quits SDL. PlayerMutex guards the
 * stream, and the main thread takes it through TMainLock so that it keeps dispatching while it
 * waits.
 */
#include "player/FFPlay.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "media/FFUtils.h"
#include "media/FFmpegLoader.h"
#include "media/MainThreadDispatcher.h"
#include "player/PlayerEvents.h"
#include "player/PlayerLog.h"
#include "player/PlayerStream.h"

namespace {

// Bits of Commands; several requests made before the play thread wakes are merged into one value.
enum TPlayCommand { pcQuit = 1, pcRedraw = 2 };

// With a 100 ms slice, Close stops the stream itself after 20 slices (about 2 s), or after 10
// (about 1 s) when the reader is blocked; a waiting Seek gives up after 10 s.
constexpr auto Slice = std::chrono::milliseconds(100);
constexpr int CloseSlices = 20;         // then the stream is closed from here
constexpr int BlockedReadSlices = 10;   // sooner when the reader hangs in the file
constexpr auto SeekWaitLimit = std::chrono::seconds(10);

// Only a non-default choice gives a non-empty label, and ReportDriverChoice logs nothing for an
// empty one.
const char* AudioDriverLabel(TAudioDriver driver) {
  return driver == adDirectSound ? "dsound" : driver == adWaveOut ? "waveout" : "";
}
const char* VideoDriverLabel(TVideoDriver driver) {
  return driver == vdDirectDraw ? "directx" : driver == vdGDI ? "windib" : "";
}

// The player mutex as the main thread takes it: a worker holding it may be waiting for a call
// on the main thread (an event, a log line), so the main thread pumps until it gets the lock.
class TMainLock {
 public:
  // try_lock on a recursive mutex also succeeds when this thread already holds it, so nested
  // main-thread calls do not spin.
  explicit TMainLock(std::recursive_mutex& mutex) : Mutex(mutex) {
    MainThreadDispatcher* dispatcher = GetMainThreadDispatcher();
    if (dispatcher && dispatcher->isMainThread()) {
      while (!Mutex.try_lock()) dispatcher->pumpFor(std::chrono::milliseconds(1));
    } else {
      Mutex.lock();
    }
  }
  ~TMainLock() { Mutex.unlock(); }
  TMainLock(const TMainLock&) = delete;
  TMainLock& operator=(const TMainLock&) = delete;

 private:
  std::recursive_mutex& Mutex;
};

// Counts this player's handlers now running, so CloseWaiting and JoinEventThreads do not wait for
// an event thread that is running the very handler they were called from.
struct THandlerScope {
  explicit THandlerScope(std::atomic<int>& depth) : Depth(depth) { ++Depth; }
  ~THandlerScope() { --Depth; }
  std::atomic<int>& Depth;
};

}  // namespace

// One per opened file. The worker holds its own shared_ptr, so the ring outlives the player's
// switch to the next session. Finished starts true, so a session that never got a thread counts as
// done.
struct TEventSession {
  TPlayerEventRing Ring;
  std::atomic<bool> Finished{true};
  std::thread Worker;
};

// Events is never null, so ReportState and CloseWaiting can use it before any file is opened.
TFFPlayer::TFFPlayer() : Events(std::make_shared<TEventSession>()) {}

// The handlers are cleared first, so no event reaches the owner while closing. Close(true) then
// stops the file, and JoinEventThreads(true) joins every event thread that can finish.
TFFPlayer::~TFFPlayer() {
  {
    std::lock_guard lock(HandlerMutex);
    FileOpenHandler = nullptr;
    HookHandler = nullptr;
    PositionHandler = nullptr;
    StateHandler = nullptr;
  }
  Close(true);
  JoinEventThreads(true);
}

bool TFFPlayer::LoadLibraries(const std::string& folder) {
  TFFmpegLoader& loader = TFFmpegLoader::Instance();
  loader.SetLibraryPath(folder);
  // On failure the loader's message becomes LastErrorMessage.
  if (loader.Load(PlayerLibraries)) return true;
  std::lock_guard lock(ErrorMutex);
  ErrorText = loader.LastErrorMessage();
  return false;
}

bool TFFPlayer::LibrariesLoaded() const { return TFFmpegLoader::Instance().Loaded(PlayerLibraries); }

std::string TFFPlayer::LastErrorMessage() const {
  std::lock_guard lock(ErrorMutex);
  return ErrorText;
}

// The file name shares ErrorMutex with the error text.
std::string TFFPlayer::FileName() const {
  std::lock_guard lock(ErrorMutex);
  return CurrentFile;
}

// Returns false so callers can write `return Fail(...)`.
bool TFFPlayer::Fail(const std::string& text) {
  PlayerLog(this, llError, text);
  std::lock_guard lock(ErrorMutex);
  ErrorText = text;
  return false;
}

void TFFPlayer::SetAspectRatio(float value) {
  // exchange returns the old ratio, so setting the same value twice redraws only once.
  if (Aspect.exchange(value) != value) PostCommand(pcRedraw);
}

// Clamped to 0..128, SDL's mixing maximum: -5 gives 0 and 200 gives 128.
void TFFPlayer::SetAudioVolume(int value) { Volume = value < 0 ? 0 : value > 128 ? 128 : value; }

void TFFPlayer::ClearHandlers() {
  std::lock_guard lock(HandlerMutex);
  FileOpenHandler = nullptr;
  HookHandler = nullptr;
  PositionHandler = nullptr;
  StateHandler = nullptr;
}

void TFFPlayer::SetOnFileOpen(TFileOpenEvent handler) {
  std::lock_guard lock(HandlerMutex);
  FileOpenHandler = std::move(handler);
}
void TFFPlayer::SetOnHook(TPlayerHookEvent handler) {
  std::lock_guard lock(HandlerMutex);
  HookHandler = std::move(handler);
}
void TFFPlayer::SetOnPosition(TPositionEvent handler) {
  std::lock_guard lock(HandlerMutex);
  PositionHandler = std::move(handler);
}
void TFFPlayer::SetOnState(TStateEvent handler) {
  std::lock_guard lock(HandlerMutex);
  StateHandler = std::move(handler);
}

// ---- Open -------------------------------------------------------------------------------

bool TFFPlayer::Open(const std::string& fileName, VideoSurface* surface, bool startPaused) {
  if (!LibrariesLoaded()) return Fail("libav or libsdl not loaded.");
  // The previous file's threads must have ended before the fields are reused; only then is the old
  // error text cleared.
  Close(true);
  {
    std::lock_guard lock(ErrorMutex);
    ErrorText.clear();
  }
  return OpenStream(fileName, surface, startPaused);
}

bool TFFPlayer::OpenStream(const std::string& fileName, VideoSurface* surface, bool startPaused) {
  // Set before StartSdl, whose failure message prints the surface.
  Surface = surface;
  if (!StartSdl()) return false;
  TPlayerOptions options;
  options.FileName = fileName;
  options.Surface = surface;
  options.StartPaused = startPaused;
  options.DisableAudio = NoAudio;
  options.DisableDisplay = NoDisplay;
  // With no display there is nothing to show, so video is not decoded either.
  options.DisableVideo = NoVideo || NoDisplay;
  options.FrameWidth = ForcedWidth;
  options.FrameHeight = ForcedHeight;
  auto stream = std::make_unique<TPlayerStream>(*this, options);
  std::string error;
  // On failure the stream goes before the SDL subsystems it may use.
  if (!stream->Open(error)) {
    stream.reset();
    StopSdl();
    return Fail(error);
  }
  {
    // Main-thread calls such as Pause read Stream under this lock.
    TMainLock lock(PlayerMutex);
    Stream = std::move(stream);
    OwnProbe.AttachContext(Stream->Container());
  }
  {
    std::lock_guard lock(ErrorMutex);
    CurrentFile = fileName;
  }
  // Raised before the threads start, so the host sees the file-open event before any state or
  // position event.
  RaiseFileOpen();
  try {
    // std::thread throws when a thread cannot start; Close(true) then takes down whatever did
    // start.
    StartThreads();
  } catch (const std::exception&) {
    Close(true);
    return Fail("SDL_CreateThread() failed.");
  }
  return true;
}

// SDL2 has none of the Windows drivers, so a choice of one keeps SDL's default and says so.
// The driver choices name Windows drivers, which SDL2 here does not have: a choice other than
// the default leaves SDL's own driver in place and says so, rather than setting a variable
// that would make SDL fail.
static void ReportDriverChoice(TFFPlayer* sender, const char* variable, const char* wanted) {
  // An empty label means the default was chosen, and nothing is logged.
  if (*wanted) PlayerLogFmt(sender, llInfo, "%s \"%s\" is not available, using SDL's default", variable, wanted);
}

bool TFFPlayer::StartSdl() {
  ReportDriverChoice(this, "SDL_AUDIODRIVER", AudioDriverLabel(AudioDrv));
  ReportDriverChoice(this, "SDL_VIDEODRIVER", VideoDriverLabel(VideoDrv));
  // Pictures go to the host's surface, so of SDL only the audio device and timers are used.
  const Uint32 systems = SDL_INIT_TIMER | (NoAudio ? 0 : SDL_INIT_AUDIO);
  // SDL_InitSubSystem returns 0 on success.
  if (Lib.SDL_InitSubSystem(systems) != 0) {
    return Fail(Format("Could not initialize SDL with ScreenHandle(%u): %s",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(Surface)),
                       Lib.SDL_GetError()));
  }
  // StopSdl quits exactly these subsystems, and only once.
  SdlSystems = systems;
  const char* audio = NoAudio ? nullptr : Lib.SDL_GetCurrentAudioDriver();
  PlayerLogFmt(this, llDebug, "using audio driver: %s\n", audio ? audio : "none");
  PlayerLogFmt(this, llDebug, "using video driver: %s\n", "host surface");
  return true;
}

void TFFPlayer::StopSdl() {
  if (SdlSystems == 0) return;
  Lib.SDL_QuitSubSystem(std::exchange(SdlSystems, 0));
}

void TFFPlayer::RaiseFileOpen() {
  // Duration is 0 for an image sequence; width and height stay -1 without video.
  int64_t duration = 0;
  int32_t width = -1, height = -1;
  {
    TMainLock lock(PlayerMutex);
    duration = Stream->IsImageSequence() ? 0 : Stream->DurationUs();
    if (Stream->HasVideo()) {
      width = Stream->VideoWidth();
      height = Stream->VideoHeight();
    }
  }
  TFileOpenEvent handler;
  {
    std::lock_guard lock(HandlerMutex);
    handler = FileOpenHandler;
  }
  if (handler) {
    // The handler may change the screen size through its reference arguments, and the result is
    // written back.
    int32_t screenWidth = AreaWidth, screenHeight = AreaHeight;
    try {
      RunEvent(ToMainThread, [&] { handler(this, duration, width, height, screenWidth, screenHeight); });
    } catch (const std::exception& e) {
      PlayerLog(this, llError, std::string("Error occurs OnFileOpen: ") + e.what());
    }
    AreaWidth = screenWidth;
    AreaHeight = screenHeight;
  }
  // When neither the host nor the handler gave a size, the surface's client size is used.
  if ((AreaWidth == 0 || AreaHeight == 0) && Surface) {
    const TSurfaceSize size = Surface->clientSize();
    AreaWidth = size.Width;
    AreaHeight = size.Height;
  }
}

void TFFPlayer::StartThreads() {
  {
    // A quit left over from the previous Close would otherwise end the new play thread at once.
    std::lock_guard lock(CommandMutex);
    Commands = 0;
  }
  // A session whose worker has not been joined is kept, so JoinEventThreads can join it once it
  // has finished.
  if (Events->Worker.joinable()) RetiredEvents.push_back(Events);
  Events = std::make_shared<TEventSession>();
  // Cleared before the threads start, so no wait sees them as already done.
  Events->Finished = false;
  PlayFinished = false;
  try {
    Events->Worker = std::thread(&TFFPlayer::EventThread, this, Events);
    PlayWorker = std::thread(&TFFPlayer::PlayThread, this);
  } catch (...) {
    // Whichever thread failed to start is marked finished, and the quit ends an event thread that
    // did start; the exception then reaches OpenStream.
    if (!Events->Worker.joinable()) Events->Finished = true;
    PlayFinished = true;
    Events->Ring.Post({pekQuit, 0, 0});
    throw;
  }
}

// ---- Pause, resume, seek, snapshot --------------------------------------------------------

void TFFPlayer::Pause() {
  TMainLock lock(PlayerMutex);
  // Nothing happens when already paused or stopped, so psPause is reported once per actual pause.
  if (!Stream || Stream->Stopped() || Stream->IsPaused()) return;
  Stream->TogglePause();
  ReportState(psPause);
}

void TFFPlayer::Resume() {
  TMainLock lock(PlayerMutex);
  if (!Stream || Stream->Stopped() || !Stream->IsPaused()) return;
  Stream->TogglePause();
  ReportState(psResume);
}

bool TFFPlayer::Paused() const {
  TMainLock lock(PlayerMutex);
  // Counts as paused when there is no stream or it has stopped.
  return !Stream || Stream->Stopped() || Stream->IsPaused();
}

void TFFPlayer::Seek(int64_t position, int flags, bool wait) {
  {
    TMainLock lock(PlayerMutex);
    // A seek the stream refuses is not waited for.
    if (!Stream || Stream->Stopped() || !Stream->RequestSeek(position, flags)) return;
  }
  if (!wait) return;
  // Also true once the stream stops, so the wait cannot outlast the file.
  const auto settled = [&] {
    TMainLock lock(PlayerMutex);
    return !Stream || Stream->Stopped() || Stream->SeekSettled();
  };
  const auto deadline = std::chrono::steady_clock::now() + SeekWaitLimit;
  // Checks every slice while the main thread keeps dispatching, and ends when the seek settles or
  // 10 s have passed.
  while (!WaitPumping(settled, Slice) && std::chrono::steady_clock::now() < deadline) {
  }
}

// The bitmap is reused: it is resized to the video size and cleared to black before the stream
// fills it. The position is -1 when no picture was taken, and without video the bitmap is 0x0.
const TBitmap24& TFFPlayer::CurrentFrame(int64_t* position) {
  TMainLock lock(PlayerMutex);
  int64_t shown = -1;
  if (Stream && Stream->HasVideo()) {
    Snapshot.SetSize(Stream->VideoWidth(), Stream->VideoHeight());
    Snapshot.Clear();
    if (!Stream->Snapshot(Snapshot, shown)) shown = -1;
  } else {
    Snapshot.SetSize(0, 0);
  }
  if (position) *position = shown;
  return Snapshot;
}

// ---- Close ------------------------------------------------------------------------------

void TFFPlayer::PostCommand(int command) {
  {
    std::lock_guard lock(CommandMutex);
    // OR-ed in, so a redraw requested twice is done once.
    Commands |= command;
  }
  CommandSignal.notify_all();
}

// Waits only when nothing is pending and `seconds` is positive (0 returns at once), then returns
// all pending bits and clears them.
int TFFPlayer::WaitCommands(double seconds) {
  std::unique_lock lock(CommandMutex);
  if (Commands == 0 && seconds > 0)
    CommandSignal.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return Commands != 0; });
  return std::exchange(Commands, 0);
}

void TFFPlayer::PostQuit() { PostCommand(pcQuit); }

void TFFPlayer::ResumeForClose() {
  TMainLock lock(PlayerMutex);
  // A paused stream is resumed first, so it is not left paused when the quit arrives.
  if (Stream && !Stream->Stopped() && Stream->PauseFlag()) Stream->TogglePause();
}

void TFFPlayer::Close(bool wait) {
  ResumeForClose();
  PostQuit();
  // Close(false) only posts the quit; the waiting path also joins the threads and quits SDL.
  if (!wait) return;
  CloseWaiting();
  JoinFinishedThreads();
  StopSdl();
}

void TFFPlayer::CloseWaiting() {
  // Each turn waits one slice for the play thread and reposts the quit if it has not finished.
  // After 20 turns, or 10 while the reader is blocked, the stream is stopped from here. Afterwards
  // the wait for the play thread has no limit.
  for (int slice = 1; !PlayFinished; ++slice) {
    if (WaitPumping([&] { return PlayFinished.load(); }, Slice)) break;
    TMainLock lock(PlayerMutex);
    PostQuit();
    const bool blocked = Stream && Stream->ReadBlocked();
    if (slice >= CloseSlices || (blocked && slice >= BlockedReadSlices)) {
      CloseStreamLocked();
      break;
    }
  }
  WaitPumping([&] { return PlayFinished.load(); });
  // The event thread ends with the stop notice. Called from one of its own events, it waits
  // for this call, so it is left to finish and joined later.
  if (HandlerDepth > 0) return;
  // The event thread normally ends after delivering psStop; after 2 s it is sent an explicit quit.
  if (!WaitPumping([&] { return Events->Finished.load(); }, std::chrono::seconds(2))) {
    Events->Ring.Post({pekQuit, 0, 0});
    WaitPumping([&] { return Events->Finished.load(); });
  }
}

// Joins the event threads that have finished; with `all`, waits for each first (a thread
// still inside one of our handlers on this thread cannot finish and is left running).
void TFFPlayer::JoinEventThreads(bool all) {
  // The current session is added for the loop and removed again by pop_back. Sessions that were
  // joined are then dropped, and with `all` those still running are detached, each keeping its
  // session alive through its own shared_ptr.
  RetiredEvents.push_back(Events);
  for (auto& session : RetiredEvents) {
    if (all && session->Worker.joinable() && HandlerDepth == 0) {
      session->Ring.Post({pekQuit, 0, 0});
      WaitPumping([&] { return session->Finished.load(); });
    }
    if (session->Worker.joinable() && session->Finished) session->Worker.join();
  }
  RetiredEvents.pop_back();
  std::erase_if(RetiredEvents, [](const auto& session) { return !session->Worker.joinable(); });
  if (all)
    for (auto& session : RetiredEvents) session->Worker.detach();
}

void TFFPlayer::JoinFinishedThreads() {
  // The play thread is joined first, then the event threads, then the stream is stopped. The probe
  // lets go of the container before the stream that owns it is destroyed.
  if (PlayWorker.joinable()) PlayWorker.join();
  JoinEventThreads(false);
  TMainLock lock(PlayerMutex);
  CloseStreamLocked();
  OwnProbe.Close();  // forgets the attached container before it goes
  Stream.reset();
}

// The caller holds PlayerMutex. Positions go back to -1 so the next file's first position counts
// as a change.
void TFFPlayer::CloseStreamLocked() {
  if (!Stream || Stream->Stopped()) return;
  Stream->Stop();
  Position = -1;
  ReportedPosition = -1;
  if (Surface) Surface->clear();
}

// ---- Play thread ------------------------------------------------------------------------

void TFFPlayer::PlayThread() {
  // psPlay is posted before playback starts. PlayFinished is set last, so CloseWaiting sees it
  // only after psStop has been posted and SDL's per-thread data has been released.
  ReportState(psPlay);
  {
    std::lock_guard lock(PlayerMutex);
    if (Stream) Stream->StartPlayback();
  }
  // The time until the next refresh, as returned by Refresh; it is 0 at the start, so the first
  // turn does not wait.
  double remaining = 0.0;
  while (PlayStep(WaitCommands(remaining), remaining)) {
  }
  ReportState(psStop);
  // SDL keeps its error text per thread and frees it only for threads of its own.
  Lib.SDL_TLSCleanup();
  PlayFinished = true;
}

// One turn of the display loop; false when the loop ends.
bool TFFPlayer::PlayStep(int commands, double& remaining) {
  // A quit wins over a redraw in the same bitmask. An exception stops the stream and ends the loop
  // rather than leaving the thread.
  std::lock_guard lock(PlayerMutex);
  if (!Stream || Stream->Stopped()) return false;
  try {
    if (commands & pcQuit) {
      CloseStreamLocked();
      return false;
    }
    if (commands & pcRedraw) Stream->Redraw();
    remaining = Stream->Refresh();
    return true;
  } catch (const std::exception& e) {
    PlayerLog(this, llFatal, std::string("PlayThread Exception: ") + e.what());
    CloseStreamLocked();
    return false;
  }
}

// ---- Events -----------------------------------------------------------------------------

void TFFPlayer::ReportState(TPlayState state) {
  CurrentState = state;
  bool wanted;
  {
    std::lock_guard lock(HandlerMutex);
    wanted = static_cast<bool>(StateHandler);
  }
  // Without a state handler the other states are dropped, but psStop still posts a quit so the
  // event thread ends.
  if (wanted)
    Events->Ring.Post({pekState, state, 0});
  else if (state == psStop)
    Events->Ring.Post({pekQuit, 0, 0});
}

void TFFPlayer::UpdatePosition(int64_t position) {
  Position = position;
  const int64_t reported = ReportedPosition;
  // Changes of 10000 or less are not reported. Example: last reported 1000000, then 1008000 is
  // skipped and 1012000 is posted. At the start (-1), a position of 5000 is not reported.
  if (std::llabs(position - reported) <= 10000) return;
  ReportedPosition = position;
  bool wanted;
  {
    std::lock_guard lock(HandlerMutex);
    wanted = static_cast<bool>(PositionHandler);
  }
  if (wanted) Events->Ring.Post({pekPosition, 0, position});
}

bool TFFPlayer::HookWanted() {
  // The atomic flag is read first, so the mutex is skipped while the hook is off.
  if (!HookOn) return false;
  std::lock_guard lock(HandlerMutex);
  return static_cast<bool>(HookHandler);
}

void TFFPlayer::CallHook(TBitmap24& bitmap, int64_t pts) {
  TPlayerHookEvent handler;
  {
    std::lock_guard lock(HandlerMutex);
    // The copy is called outside HandlerMutex, so the hook may itself set handlers.
    handler = HookHandler;
  }
  if (handler) handler(this, bitmap, pts);
}

// Take times out every second and the loop goes on. The thread ends on an explicit quit or right
// after delivering psStop, and Finished is set last so waiters can join.
void TFFPlayer::EventThread(TFFPlayer* self, std::shared_ptr<TEventSession> session) {
  for (;;) {
    TPlayerEvent event;
    if (!session->Ring.Take(event, std::chrono::seconds(1))) continue;
    if (event.Kind == pekQuit) break;
    self->DeliverEvent(event.Kind, static_cast<TPlayState>(event.State), event.Position);
    if (event.Kind == pekState && event.State == psStop) break;
  }
  session->Finished = true;
}

void TFFPlayer::DeliverEvent(int kind, TPlayState state, int64_t position) {
  // Copied under HandlerMutex and called outside it, so a handler may replace handlers, open a
  // file or close without deadlocking on that mutex.
  TPositionEvent onPosition;
  TStateEvent onState;
  {
    std::lock_guard lock(HandlerMutex);
    onPosition = PositionHandler;
    onState = StateHandler;
  }
  try {
    if (kind == pekPosition && onPosition)
      RunEvent(ToMainThread, [&] {
        THandlerScope scope(HandlerDepth);
        onPosition(this, position);
      });
    else if (kind == pekState && onState)
      RunEvent(ToMainThread, [&] {
        THandlerScope scope(HandlerDepth);
        onState(this, state);
      });
  } catch (const std::exception& e) {
    PlayerLog(this, llError, std::string("Error occurs in an event handler: ") + e.what());
  } catch (...) {
    PlayerLog(this, llError, "Error occurs in an event handler");
  }
}
