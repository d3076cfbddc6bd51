// The stage threads of a pipelined run and the queues between them.
#include "engine/TranscodePipeline.h"

#include <chrono>
#include <utility>

#include "media/EngineError.h"
#include "media/MainThreadDispatcher.h"

namespace {

// Unwinds a stage whose run was abandoned (a stop, or another stage's failure).
struct TAbandoned {};

// Waits are short so that a stop request, which nobody signals to the queues, is seen at once.
constexpr auto PollInterval = std::chrono::milliseconds(10);

// One step of a wait for `changed`; on the main thread, the host's calls run meanwhile.
void WaitStep(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, MainThreadDispatcher* pump) {
  // Off the main thread this is a plain timed wait: a notify ends it early, and otherwise it
  // returns after PollInterval so the caller re-checks its cancel test.
  if (!pump) {
    changed.wait_for(lock, PollInterval);
    return;
  }
  // On the main thread the mutex is released while the dispatcher runs the host's calls for 2 ms,
  // so other stages can push and pop meanwhile; the caller's loop re-checks after each step.
  lock.unlock();
  pump->pumpFor(std::chrono::milliseconds(2));
  lock.lock();
}

// Pictures are what weighs: their bytes. Sound frames and the rest count only as items.
int64_t PictureBytes(const TStageItem& item) {
  // Only pictures (width > 0) weigh; sound frames, packets and markers weigh 0 and are bounded by
  // MaxItems alone.
  if (item.Kind != TStageItem::kFrame || !item.Frame || item.Frame->width <= 0) return 0;
  int64_t bytes = 0;
  for (const AVBufferRef* buf : item.Frame->buf)
    if (buf) bytes += static_cast<int64_t>(buf->size);
  // A picture whose buffers report no size still weighs 1, so Push and Pop both count it in
  // Frames.
  return bytes > 0 ? bytes : 1;
}

}  // namespace

bool TStageQueue::Push(TStageItem&& item, const std::function<bool()>& cancelled, MainThreadDispatcher* pump) {
  std::unique_lock lock(Mutex);
  // Weighed before the move; Pop weighs the same frame again, so Frames and Bytes return to zero.
  const int64_t bytes = PictureBytes(item);
  // One picture always fits, however large.
  const auto room = [&] {
    // With MaxFrames 4 and MaxBytes 8 MiB, a 12 MiB picture enters a queue holding no picture
    // (Frames == 0), but the next picture waits until that one is popped.
    return static_cast<int>(Items.size()) < MaxItems &&
           (bytes == 0 || Frames == 0 || (Frames < MaxFrames && Bytes + bytes <= MaxBytes));
  };
  while (!room()) {
    // Cancellation is tested only while there is no room: an item that fits is queued even after a
    // cancel.
    if (cancelled()) return false;
    WaitStep(lock, Changed, pump);
  }
  if (bytes > 0) ++Frames, Bytes += bytes;
  Items.push_back(std::move(item));
  lock.unlock();
  // All waiters are woken because pushers and poppers share the one condition variable.
  Changed.notify_all();
  return true;
}

bool TStageQueue::Pop(TStageItem& item, const std::function<bool()>& cancelled) {
  std::unique_lock lock(Mutex);
  for (;;) {
    // Tested before the items, so an abandoned run stops at once and drops what is left.
    if (cancelled()) return false;
    if (!Items.empty()) break;
    Changed.wait_for(lock, PollInterval);
  }
  item = std::move(Items.front());
  Items.pop_front();
  if (const int64_t bytes = PictureBytes(item); bytes > 0) --Frames, Bytes -= bytes;
  lock.unlock();
  Changed.notify_all();
  return true;
}

void TStageQueue::WakeAll() {
  { std::lock_guard lock(Mutex); }
  Changed.notify_all();
}

TTranscodePipeline::TTranscodePipeline(THandler handler, const std::atomic<bool>& stopRequested)
    : Handler(std::move(handler)), StopRequested(stopRequested), Pump(GetMainThreadDispatcher()) {
  // Kept only when the pipeline is built on the main thread.
  if (Pump && !Pump->isMainThread()) Pump = nullptr;
}

TTranscodePipeline::~TTranscodePipeline() { Abandon(); }

void TTranscodePipeline::AddEncoderThread(const TOutputStream* output) {
  Encoders.push_back(std::make_unique<TEncoderThread>());
  Encoders.back()->Output = output;
}

void TTranscodePipeline::Start() {
  // Set before any thread starts so Join cannot see zero early; two encoder threads give 4.
  Running = 2 + static_cast<int>(Encoders.size());
  FilterThread = std::thread([this] { StageMain(stFilter, ToFilter); });
  EncodeThread = std::thread([this] { StageMain(stEncode, ToEncode); });
  for (auto& encoder : Encoders)
    encoder->Thread = std::thread([this, queue = &encoder->Queue] { StageMain(stEncodeAhead, *queue); });
}

TTranscodePipeline::TEncoderThread* TTranscodePipeline::EncoderThreadOf(const TOutputStream* output) {
  for (auto& encoder : Encoders)
    if (encoder->Output == output) return encoder.get();
  return nullptr;
}

void TTranscodePipeline::EncodeAhead(TEncoderThread& encoder, TStageItem& item) {
  // The copy owns its own frame reference, because the original item travels on to the encoding
  // stage.
  TStageItem ahead{.Kind = item.Kind, .Output = item.Output, .Time = item.Time};
  if (item.Frame) {
    ahead.OwnedFrame.reset(Lib.av_frame_clone(item.Frame));
    if (!ahead.OwnedFrame) throw EFFmpegError("Out of memory");
    ahead.Frame = ahead.OwnedFrame.get();
  }
  // The promise travels with the copy to the encoder thread; the future stays with the item for
  // Collect.
  item.Encoded = ahead.Encoding.emplace().get_future();
  if (!encoder.Queue.Push(std::move(ahead), [this] { return Abandoned.load(); })) throw TAbandoned{};
}

TPacketList TTranscodePipeline::Collect(TStageItem& item) {
  // Polled, so an abandoned run does not wait forever for a promise that is never set.
  while (item.Encoded.wait_for(PollInterval) != std::future_status::ready)
    if (Abandoned) throw TAbandoned{};
  // get rethrows what the encoder thread stored in the promise.
  return item.Encoded.get();
}

bool TTranscodePipeline::ReaderCancelled() { return Abandoned || (!Draining && StopRequested); }

void TTranscodePipeline::Send(TStage from, TStageItem&& item) {
  // Items to be queued must own what they carry: the sender reuses its frames and packets.
  if (item.Frame && !item.OwnedFrame) {
    item.OwnedFrame.reset(Lib.av_frame_clone(item.Frame));
    if (!item.OwnedFrame) throw EFFmpegError("Out of memory");
    item.Frame = item.OwnedFrame.get();
  }
  if (item.Packet && !item.OwnedPacket) {
    item.OwnedPacket.reset(Lib.av_packet_clone(item.Packet));
    if (!item.OwnedPacket) throw EFFmpegError("Out of memory");
    item.Packet = item.OwnedPacket.get();
  }
  if (from == stRead) {
    // A cancelled push drops the item; CheckFailure throws a stage's failure if there is one, and
    // after a plain stop it returns.
    if (!ToFilter.Push(std::move(item), [this] { return ReaderCancelled(); }, Pump)) CheckFailure();
    return;
  }
  // Each encoder thread gets the end as well, so it returns once its backlog is encoded.
  if (item.Kind == TStageItem::kEnd) {
    for (auto& encoder : Encoders)
      if (!encoder->Queue.Push({.Kind = TStageItem::kEnd}, [this] { return Abandoned.load(); })) throw TAbandoned{};
  } else if (item.Kind == TStageItem::kFrame || item.Kind == TStageItem::kFlush) {
    // The copy goes ahead first, so the promise exists before the encoding stage can collect.
    if (TEncoderThread* encoder = EncoderThreadOf(item.Output)) EncodeAhead(*encoder, item);
  }
  if (!ToEncode.Push(std::move(item), [this] { return Abandoned.load(); })) throw TAbandoned{};
}

void TTranscodePipeline::Sync() {
  int64_t ticket;
  {
    std::lock_guard lock(StateMutex);
    // Only the encoding stage counts barriers, and the queues are FIFO: a second Sync takes ticket
    // 2 and waits until two barriers have passed.
    ticket = ++BarriersSent;
  }
  Send(stRead, {.Kind = TStageItem::kBarrier});
  std::unique_lock lock(StateMutex);
  while (BarriersPassed < ticket && !ReaderCancelled()) WaitStep(lock, SyncDone, Pump);
  lock.unlock();
  // A wait that ended through a failure throws it here.
  CheckFailure();
}

void TTranscodePipeline::StageMain(TStage stage, TStageQueue& in) {
  // Running drops on every exit, exceptions included, which Join's wait on the main thread relies
  // on.
  struct TLeave {
    std::atomic<int>& Running;
    ~TLeave() { --Running; }
  } leave{Running};
  try {
    for (;;) {
      TStageItem item;
      if (!in.Pop(item, [this] { return Abandoned.load(); })) return;
      switch (item.Kind) {
        case TStageItem::kEnd:
          // Only the filter stage forwards the end; the other stages simply return.
          if (stage == stFilter) Send(stage, std::move(item));
          return;
        case TStageItem::kBarrier:
          if (stage == stFilter) {
            Send(stage, std::move(item));
          } else {
            { std::lock_guard lock(StateMutex); ++BarriersPassed; }
            SyncDone.notify_all();
          }
          break;
        default:
          Handler(stage, item);
      }
    }
  } catch (const TAbandoned&) {
  } catch (...) {
    // TAbandoned is swallowed above, since whoever abandoned the run already knows why.
    Fail(std::current_exception());
  }
}

void TTranscodePipeline::Fail(std::exception_ptr error) {
  {
    std::lock_guard lock(StateMutex);
    // The first failure wins; those of stages it unwound are dropped.
    if (!Error) Error = std::move(error);
  }
  WakeAbandoned();
}

void TTranscodePipeline::WakeAbandoned() {
  // Set before the wakes so every woken wait sees it.
  Abandoned = true;
  ToFilter.WakeAll();
  ToEncode.WakeAll();
  for (auto& encoder : Encoders) encoder->Queue.WakeAll();
  SyncDone.notify_all();
}

void TTranscodePipeline::Join() {
  // On the main thread, stages may be waiting for the dispatcher, so it is pumped until all of
  // them have ended before joining.
  if (Pump) WaitPumping([this] { return Running == 0; });
  if (FilterThread.joinable()) FilterThread.join();
  if (EncodeThread.joinable()) EncodeThread.join();
  for (auto& encoder : Encoders)
    if (encoder->Thread.joinable()) encoder->Thread.join();
}

void TTranscodePipeline::Finish() {
  // No filter thread means Start never ran; only a stored failure is reported.
  if (!FilterThread.joinable()) return CheckFailure();
  // Draining is set first so that a stop arriving now cannot drop the end.
  SetDraining();
  Send(stRead, {.Kind = TStageItem::kEnd});
  Join();
  CheckFailure();
}

void TTranscodePipeline::Abandon() {
  WakeAbandoned();
  Join();
}

void TTranscodePipeline::CheckFailure() {
  std::exception_ptr error;
  {
    std::lock_guard lock(StateMutex);
    error = Error;
  }
  if (!error) return;
  // The stages are stopped and joined before rethrowing, so none runs while the caller unwinds.
  Abandon();
  std::rethrow_exception(error);
}
