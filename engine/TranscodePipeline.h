// The threads of a pipelined run: reading and decoding on the task's worker thread, the filter
// chain with the per-frame hook on one thread, encoding and muxing on another, joined by small
// bounded queues. A stream may have its encoder on a thread of its own besides, which encodes
// ahead of the muxing. Internal to engine/; TTranscodeRun says what each stage does with an item.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "media/FFmpegRAII.h"

class MainThreadDispatcher;

struct TInputStream;
struct TOutputStream;

// The stages in the order an item passes them. stEncodeAhead is a stream's own encoder thread,
// beside the encoding stage, which writes what it encoded in the order the items came.
enum TStage { stRead = 0, stFilter = 1, stEncode = 2, stEncodeAhead = 3 };

// An encoder's packets for one frame (or for the end), in the encoder's time base.
using TPacketList = std::vector<TPacket>;

// What passes from one stage to the next. Copied and converted subtitle packets travel the same
// queues as frames, so the muxer sees the packets in the order a run without threads makes.
struct TStageItem {
  enum TKind {
    kFrame,    // a decoded frame of Input (read -> filter), or a filtered one for Output (filter -> encode)
    kCopy,     // a packet of Input copied to Output
    kWrite,    // a finished packet for Output (subtitles)
    kFinish,   // Output ends here, as the stage before decided
    kFlush,    // the end of the stream: flush Output's filter graph, then its encoder
    kTick,     // one packet was read: time for a progress report?
    kBarrier,  // everything before it is through (join mode moves to the next input)
    kEnd,      // the last item
  };
  TKind Kind = kEnd;
  TInputStream* Input = nullptr;
  TOutputStream* Output = nullptr;
  // The frame or packet: borrowed (when the stages call one another directly) or owned.
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  TFrame OwnedFrame{};
  TPacket OwnedPacket{};
  int64_t Time = 0;  // kFrame to the encoder: output time, µs; kTick: the expected total duration
  int FileIndex = 0;  // kTick: the input read last
  bool Video = false;  // kFrame from the decoder: a picture
  // kFrame and kFlush of a stream whose encoder has a thread of its own: the packets it made,
  // promised on that thread and awaited on the encoding stage (no promise costs an allocation
  // until there is one).
  std::optional<std::promise<TPacketList>> Encoding{};
  std::future<TPacketList> Encoded{};
};

// A FIFO bounded in pictures and their bytes (the memory that counts: 1080p and 4K sources
// hold fewer pictures) and in items.
class TStageQueue {
 public:
  TStageQueue(int maxFrames, int64_t maxBytes, int maxItems)
      : MaxFrames(maxFrames), MaxBytes(maxBytes), MaxItems(maxItems) {}
  // Waits for room; false when `cancelled` said so first (the item is then dropped). A wait
  // on the host's main thread pumps its dispatcher (`pump`): a stage may be waiting for it.
  bool Push(TStageItem&& item, const std::function<bool()>& cancelled, MainThreadDispatcher* pump = nullptr);
  // Waits for an item; false when `cancelled` said so first.
  bool Pop(TStageItem& item, const std::function<bool()>& cancelled);
  void WakeAll();

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<TStageItem> Items;
  int Frames = 0;
  int64_t Bytes = 0;
  const int MaxFrames;
  const int64_t MaxBytes;
  const int MaxItems;
};

// The stage threads, their queues, and the first failure of a stage.
class TTranscodePipeline {
 public:
  using THandler = std::function<void(TStage, TStageItem&)>;
  TTranscodePipeline(THandler handler, const std::atomic<bool>& stopRequested);
  ~TTranscodePipeline();  // abandons and joins
  TTranscodePipeline(const TTranscodePipeline&) = delete;
  TTranscodePipeline& operator=(const TTranscodePipeline&) = delete;

  // Gives `output`'s encoder a thread of its own; before Start.
  void AddEncoderThread(const TOutputStream* output);
  // Starts the stage threads; call from the worker thread, whose priority they inherit.
  void Start();
  // Hands an item to the stage after `from`. On the reading side a stop request (before the
  // reading ended) drops it; a stage's failure is thrown here after the stages stopped. On a
  // stage thread, an abandoned run unwinds the stage.
  void Send(TStage from, TStageItem&& item);
  // On the encoding stage: waits for the packets another thread encoded for `item`; throws
  // what that encoding threw.
  TPacketList Collect(TStageItem& item);
  // Waits until everything sent so far went through the last stage (or a stop came first).
  void Sync();
  // The reading ended: from here on a stop request no longer drops what is sent.
  void SetDraining() { Draining = true; }
  // Sends the end, waits for the stages to work through what they hold, and joins them.
  void Finish();
  // Stops the stages at once, dropping what they hold, and joins them.
  void Abandon();
  // Throws a stage's failure (after stopping the stages), if there is one.
  void CheckFailure();

 private:
  struct TEncoderThread {
    const TOutputStream* Output = nullptr;
    TStageQueue Queue{4, 8 << 20, 64};
    std::thread Thread;
  };
  void StageMain(TStage stage, TStageQueue& in);
  TEncoderThread* EncoderThreadOf(const TOutputStream* output);
  // Hands a frame or flush of a stream with its own encoder thread to that thread; `item` goes
  // on to the encoding stage awaiting the result.
  void EncodeAhead(TEncoderThread& encoder, TStageItem& item);
  void Fail(std::exception_ptr error);
  // Marks the run abandoned and wakes every wait of the stages and of the reader.
  void WakeAbandoned();
  bool ReaderCancelled();
  void Join();

  THandler Handler;
  const std::atomic<bool>& StopRequested;
  // Four 720p pictures, two of 1080p, one of 4K.
  TStageQueue ToFilter{4, 8 << 20, 64}, ToEncode{4, 8 << 20, 64};
  std::thread FilterThread, EncodeThread;
  std::vector<std::unique_ptr<TEncoderThread>> Encoders;
  std::atomic<int> Running{0};  // stage threads not yet ended
  // The host's dispatcher when the run is on its main thread (tests, a task started there):
  // the stages' events wait for it, so the reader's waits pump it.
  MainThreadDispatcher* Pump = nullptr;
  std::atomic<bool> Abandoned{false}, Draining{false};
  std::mutex StateMutex;
  std::condition_variable SyncDone;
  std::exception_ptr Error;
  int64_t BarriersSent = 0, BarriersPassed = 0;
};
