// Opening the file and the demultiplexing thread: packets into the per-stream queues, seeks.
#include <cstring>

#include "media/CodecLock.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/MainThreadDispatcher.h"
#include "media/Rotation.h"
#include "player/FFPlay.h"
#include "player/PlayerLog.h"
#include "player/PlayerStream.h"

namespace {

// Opens a media file on a demultiplexing thread and feeds its packets to the video, audio and
// subtitle decoders through per-stream packet queues. Open starts that thread and waits until it
// has opened the input and decoders, and OpenComponents then starts one decoder thread per chosen
// stream. ReadLoop reads packets, idles while the queues are full or at the end, and runs seeks
// that RequestSeek posts under SeekMutex. Seeks and Stop change the shared Abort, Eof and seek
// flags that the display side reads. Stop aborts every queue, waits until the Running count is
// zero, joins the threads and frees the decoders.
constexpr int MinQueuedPackets = 25;
// Reading pauses once the three queues together hold more than this many bytes, whatever their
// packet counts.
constexpr int64_t MaxQueuedBytes = 15 * 1024 * 1024;
constexpr int ReadErrorLimit = 50;  // consecutive failed reads that count as the end
constexpr auto IdleWait = std::chrono::milliseconds(10);

}  // namespace

// A start-paused stream keeps the pause pending until playback shows its first pictures.
TPlayerStream::TPlayerStream(TFFPlayer& owner, const TPlayerOptions& options)
    : Owner(owner), Options(options), StartPausePending(options.StartPaused) {}

// Stop returns at once when already stopped, so an earlier Stop leaves nothing here but the
// layout.
TPlayerStream::~TPlayerStream() {
  Stop();
  Lib.av_channel_layout_uninit(&ResamplerLayout);
}

// Microseconds, or -1 when the input is not open or gives no duration.
int64_t TPlayerStream::DurationUs() const {
  return Input && Input->duration != AV_NOPTS_VALUE ? Input->duration : -1;
}

// The picture as it is shown: a stream stored turned has its sides swapped.
int TPlayerStream::VideoWidth() const {
  if (!HasVideo()) return 0;
  const AVCodecParameters* par = Input->streams[VideoIndex]->codecpar;
  return SwapsSides(Turner.Degrees) ? par->height : par->width;
}

int TPlayerStream::VideoHeight() const {
  if (!HasVideo()) return 0;
  const AVCodecParameters* par = Input->streams[VideoIndex]->codecpar;
  return SwapsSides(Turner.Degrees) ? par->width : par->height;
}

// Open has three outcomes: OpenResult stays 0 while pending, becomes 1 on success and -1 on
// failure. The wait pumps the main thread so that log lines the demux thread hands over meanwhile
// can be delivered.
bool TPlayerStream::Open(std::string& error) {
  try {
    StartThread(Demuxer, &TPlayerStream::DemuxThread);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  WaitPumping([&] {
    std::lock_guard lock(OpenMutex);
    return OpenResult != 0;
  });
  std::lock_guard lock(OpenMutex);
  if (OpenResult > 0) return true;
  error = OpenError;
  return false;
}

// The only writer of OpenResult, called once by the demux thread on success or failure.
void TPlayerStream::FinishOpen(int result, const std::string& error) {
  std::lock_guard lock(OpenMutex);
  OpenResult = result;
  OpenError = error;
}

// Setting SeekDone and FirstPictureShown at the end makes SeekSettled true, so a stopped stream
// never reports a pending seek.
void TPlayerStream::Stop() {
  if (IsStopped) return;
  IsStopped = true;
  Abort = true;
  // Aborting the queues wakes decoder threads blocked in Get, and the notify wakes the demux
  // thread from its idle wait.
  for (TPacketQueue* q : {&VideoPackets, &AudioPackets, &SubtitlePackets}) q->Abort();
  Pictures.Abort();
  AudioBlocks.Abort();
  Subtitles.Abort();
  DemuxWake.notify_all();
  if (Device) Lib.SDL_CloseAudioDevice(Device);
  Device = 0;
  // A worker may be handing a log line to the main thread; a main thread here keeps pumping.
  WaitPumping([&] { return Running.load() == 0; });
  // Threads are joined only after Running reaches zero, so none is still inside its body.
  for (std::thread* t : {&Demuxer, &VideoDecoder, &AudioDecoder, &SubtitleDecoder})
    if (t->joinable()) t->join();
  {
    // The decoders are freed under the same lock as open and close calls everywhere else.
    std::lock_guard lock(CodecLock());
    VideoCodec.reset();
    AudioCodec.reset();
    SubtitleCodec.reset();
  }
  SeekDone = true;
  FirstPictureShown = true;
}

// Polled by FFmpeg during blocking I/O; returning 1 once Abort is set makes open, read and seek
// calls give up, so Stop is not held up by a stalled source.
int TPlayerStream::InterruptCallback(void* opaque) {
  return static_cast<TPlayerStream*>(opaque)->Abort.load() ? 1 : 0;
}

// Any open failure reaches Open as -1 with its text. Errors in the read loop only go to the log,
// because Open has already returned.
void TPlayerStream::DemuxThread() {
  try {
    OpenInput();
    OpenComponents();
  } catch (const std::exception& e) {
    FinishOpen(-1, e.what());
    return;
  }
  FinishOpen(1, "");
  try {
    ReadLoop();
  } catch (const std::exception& e) {
    PlayerLog(&Owner, llError, e.what());
  }
}

// The interrupt callback is set before opening, so an abort also ends a slow open.
void TPlayerStream::OpenInput() {
  AVFormatContext* ic = Lib.avformat_alloc_context();
  if (!ic) throw EFFmpegError("av_mallocz() failed.");
  ic->interrupt_callback.callback = &TPlayerStream::InterruptCallback;
  ic->interrupt_callback.opaque = this;
  TDictionary options;
  // Frame size and a rate of 25 are passed only when both dimensions are positive.
  if (Options.FrameWidth > 0 && Options.FrameHeight > 0) {
    Lib.av_dict_set(&options.Ptr, "video_size",
                    Format("%dx%d", Options.FrameWidth, Options.FrameHeight).c_str(), 0);
    Lib.av_dict_set(&options.Ptr, "framerate", "25", 0);
  }
  const int opened = OpenInputFile(&ic, Io, ConvertFileName(Options.FileName), nullptr, &options.Ptr);
  if (opened < 0) throw EFFmpegError(ErrorText(Options.FileName, opened));
  Input.reset(ic);
  // Image sequences are remembered so the display side does not report positions for them.
  ImageInput = std::strcmp(ic->iformat->name, "image2") == 0;
  int found;
  {
    std::lock_guard lock(CodecLock());
    found = Lib.avformat_find_stream_info(ic, nullptr);
  }
  if (found < 0) throw EFFmpegError(Format("%s: could not find codec parameters", Options.FileName.c_str()));
}

// Returns false and leaves codec untouched when there is no decoder, parameters cannot be copied
// or open fails. A thread_count of 0 lets FFmpeg choose the number of threads.
bool TPlayerStream::OpenDecoder(int index, TCodecContext& codec) {
  AVStream* st = Input->streams[index];
  const AVCodec* decoder = Lib.avcodec_find_decoder(st->codecpar->codec_id);
  TCodecContext context(decoder ? Lib.avcodec_alloc_context3(decoder) : nullptr);
  int result = context ? Lib.avcodec_parameters_to_context(context.get(), st->codecpar) : -1;
  if (result >= 0) {
    context->pkt_timebase = st->time_base;
    context->thread_count = 0;
    std::lock_guard lock(CodecLock());
    result = Lib.avcodec_open2(context.get(), decoder, nullptr);
  }
  if (result < 0 || !context) {
    PlayerLog(&Owner, llError, "avcodec_open() failed.");
    std::lock_guard lock(CodecLock());
    context.reset();
    return false;
  }
  codec = std::move(context);
  return true;
}

// Video is chosen first. The audio search uses the video stream as related stream, and subtitles
// are looked up only when video opened. Audio counts only if its output device opens too.
void TPlayerStream::OpenComponents() {
  AVFormatContext* ic = Input.get();
  if (!Options.DisableVideo) {
    const int index = Lib.av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0 && OpenDecoder(index, VideoCodec)) {
      VideoIndex = index;
      Turner.Degrees = StreamRotation(ic->streams[index]);
    }
  }
  if (!Options.DisableAudio) {
    const int index = Lib.av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, VideoIndex, nullptr, 0);
    if (index >= 0 && OpenDecoder(index, AudioCodec)) {
      if (OpenAudioDevice(AudioCodec.get())) {
        AudioIndex = index;
      } else {
        std::lock_guard lock(CodecLock());
        AudioCodec.reset();
      }
    }
  }
  if (VideoIndex >= 0) {
    const int index = Lib.av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, -1, VideoIndex, nullptr, 0);
    if (index >= 0 && OpenDecoder(index, SubtitleCodec)) SubtitleIndex = index;
  }
  // Failure here is reported through Open as the whole open failing.
  if (VideoIndex < 0 && AudioIndex < 0)
    throw EFFmpegError(Format("%s: could not open codecs, no stream to play.", Options.FileName.c_str()));
  // Streams not played are discarded so the demuxer does not hand their packets over.
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (static_cast<int>(i) != VideoIndex && static_cast<int>(i) != AudioIndex &&
        static_cast<int>(i) != SubtitleIndex)
      ic->streams[i]->discard = AVDISCARD_ALL;
  // Each queue is started before its thread, so the decoder never finds it unstarted.
  if (VideoIndex >= 0) VideoPackets.Start(), StartThread(VideoDecoder, &TPlayerStream::VideoThread);
  if (AudioIndex >= 0) AudioPackets.Start(), StartThread(AudioDecoder, &TPlayerStream::AudioThread);
  if (SubtitleIndex >= 0)
    SubtitlePackets.Start(), StartThread(SubtitleDecoder, &TPlayerStream::SubtitleThread);
}

// Running goes up before the thread exists so Stop cannot see zero while a thread is being
// created. It goes down again if creation throws. The body catches everything, so Running always
// drops when a thread ends.
void TPlayerStream::StartThread(std::thread& thread, void (TPlayerStream::*body)()) {
  ++Running;
  try {
    thread = std::thread([this, body] {
      try {
        (this->*body)();
      } catch (const std::exception& e) {
        PlayerLog(&Owner, llError, e.what());
      } catch (...) {
      }
      Lib.SDL_TLSCleanup();  // SDL frees its per-thread error text only for threads of its own
      --Running;
    });
  } catch (const std::exception&) {
    --Running;
    throw EFFmpegError("SDL_CreateThread() failed.");
  }
}

// ---- Reading ----------------------------------------------------------------------------

bool TPlayerStream::QueuesFull() const {
  // Example with audio only: with more than 25 audio packets queued the check is true, because the
  // missing video stream counts as satisfied.
  const int64_t bytes = VideoPackets.Bytes() + AudioPackets.Bytes() + SubtitlePackets.Bytes();
  if (bytes > MaxQueuedBytes) return true;
  return (AudioIndex < 0 || AudioPackets.Count() > MinQueuedPackets) &&
         (VideoIndex < 0 || VideoPackets.Count() > MinQueuedPackets);
}

// The packet is reused for every read. av_read_pause and av_read_play are called once per change
// of Paused, not on every pass.
void TPlayerStream::ReadLoop() {
  TPacket packet(Lib.av_packet_alloc());
  if (!packet) throw EFFmpegError("av_mallocz() failed.");
  bool readPaused = false;
  while (!Abort) {
    if (Paused != readPaused) {
      readPaused = Paused;
      readPaused ? Lib.av_read_pause(Input.get()) : Lib.av_read_play(Input.get());
    }
    bool seek;
    {
      std::lock_guard lock(SeekMutex);
      seek = SeekRequested;
    }
    if (seek) DoSeek();
    // While full or at the end, the thread waits up to 10 ms or until RequestSeek, TogglePause or
    // Stop notifies it, then checks Abort, pause and seek again.
    if (QueuesFull() || Eof) {
      std::unique_lock lock(WakeMutex);
      DemuxWake.wait_for(lock, IdleWait);
      continue;
    }
    ReadOnePacket(packet.get());
  }
}

// ReadBusy is true only while a read is running.
void TPlayerStream::ReadOnePacket(AVPacket* packet) {
  ReadBusy = true;
  const int result = Lib.av_read_frame(Input.get(), packet);
  ReadBusy = false;
  if (result < 0) {
    // The end is declared on AVERROR_EOF, on end of the I/O stream, or on the 51st read failure in
    // a row.
    const bool end = result == AVERROR_EOF || (Input->pb && Lib.avio_feof(Input->pb)) ||
                     ++ReadFailures > ReadErrorLimit;
    if (result != AVERROR_EOF && result != AVERROR(EAGAIN))
      PlayerLogFmt(&Owner, llError, "error #%d while reading file: %s", result,
                                   ErrorCodeText(result).c_str());
    // End markers go to each open queue once; a later successful read clears Eof so they can be
    // sent again.
    if (end && !Eof) {
      for (auto [index, queue] : {std::pair{VideoIndex, &VideoPackets}, {AudioIndex, &AudioPackets},
                                  {SubtitleIndex, &SubtitlePackets}})
        if (index >= 0) queue->PutEnd();
      Eof = true;
      PlayerLogFmt(&Owner, llInfo, "reach end of file: %s", Options.FileName.c_str());
    }
    return;
  }
  ReadFailures = 0;
  Eof = false;
  if (packet->stream_index == VideoIndex)
    VideoPackets.Put(packet);
  else if (packet->stream_index == AudioIndex)
    AudioPackets.Put(packet);
  else if (packet->stream_index == SubtitleIndex)
    SubtitlePackets.Put(packet);
  else
    Lib.av_packet_unref(packet);
}

// A new seek is refused until the previous one is done and its first picture shown. Example: a 5 s
// target with start_time 1,000,000 µs becomes 6,000,000. Byte positions are passed unchanged.
bool TPlayerStream::RequestSeek(int64_t position, int flags) {
  if (!SeekSettled()) return false;
  int64_t target = position;
  if (!(flags & AVSEEK_FLAG_BYTE)) {
    const int64_t duration = DurationUs();
    if (duration > 0 && target > duration) target = duration;
    if (Input->start_time != AV_NOPTS_VALUE) target += Input->start_time;
  }
  {
    std::lock_guard lock(SeekMutex);
    SeekRequested = true;
    SeekTarget = target;
    SeekFlags = flags;
    SeekDone = false;
    FirstPictureShown = false;
  }
  DemuxWake.notify_all();
  return true;
}

bool TPlayerStream::SeekSettled() const { return SeekDone && FirstPictureShown; }

// "Any frame" seeks to the key frame before the target and lets the decoders drop what lies
// before it, so the first picture shown is the one asked for.
void TPlayerStream::DoSeek() {
  int64_t target;
  int flags;
  {
    std::lock_guard lock(SeekMutex);
    target = SeekTarget;
    flags = SeekFlags;
  }
  AVFormatContext* ic = Input.get();
  int result;
  if (flags & AVSEEK_FLAG_BYTE)
    result = Lib.av_seek_frame(ic, -1, target, AVSEEK_FLAG_BYTE | (flags & AVSEEK_FLAG_BACKWARD));
  else if ((flags & (AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD)) && target > 0)
    result = Lib.avformat_seek_file(ic, -1, INT64_MIN, target, target, 0);
  else
    result = Lib.avformat_seek_file(ic, -1, target, target, INT64_MAX, 0);
  if (result < 0 && !(flags & AVSEEK_FLAG_BYTE))
    result = Lib.avformat_seek_file(ic, -1, INT64_MIN, target, INT64_MAX, 0);
  if (result < 0) {
    PlayerLogFmt(&Owner, llError, "%s: error while seeking", Options.FileName.c_str());
  } else {
    // The queues are flushed and their serials read afterwards, so the accurate serials refer to
    // the queues' state after the flush. AccurateTarget is in seconds and still includes
    // start_time.
    for (TPacketQueue* q : {&VideoPackets, &AudioPackets, &SubtitlePackets}) q->Flush();
    const bool accurate = (flags & AVSEEK_FLAG_ANY) && !(flags & AVSEEK_FLAG_BYTE);
    AccurateTarget = target / static_cast<double>(AV_TIME_BASE);
    AccurateSerial = accurate ? VideoPackets.Serial() : -1;
    AccurateAudioSerial = accurate ? AudioPackets.Serial() : -1;
    ExternalClock.Set(target / static_cast<double>(AV_TIME_BASE), 0);
    Eof = false;
  }
  // With no video or a failed seek no new picture will confirm the seek, so it is settled here.
  std::lock_guard lock(SeekMutex);
  SeekRequested = false;
  if (result < 0 || VideoIndex < 0) FirstPictureShown = true;
  SeekDone = true;
}

// ---- Decoding shared by the decoder threads -----------------------------------------------

int TPlayerStream::DecodeFrame(AVCodecContext* codec, TPacketQueue& queue, int& serial,
                               bool& pending, AVFrame* frame) {
  for (;;) {
    // Frames are only received while the decoder's serial matches the queue's, so output from
    // before a seek is never returned.
    if (pending && serial == queue.Serial()) {
      const int r = Lib.avcodec_receive_frame(codec, frame);
      if (r >= 0) return 1;
      if (r == AVERROR_EOF) {
        pending = false;
        Lib.avcodec_flush_buffers(codec);
        return 0;
      }
      if (r != AVERROR(EAGAIN)) pending = false;
    }
    TPacketQueue::TEntry entry;
    if (!queue.Get(entry)) return -1;
    // The first packet of a new serial flushes the decoder, dropping what it held from the old
    // position.
    if (entry.Serial != serial) {
      Lib.avcodec_flush_buffers(codec);
      serial = entry.Serial;
    }
    // Packets whose serial is already outdated are skipped without decoding.
    if (entry.Serial != queue.Serial()) continue;
    const int sent = Lib.avcodec_send_packet(codec, entry.Packet.get());
    pending = true;
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
      PlayerLogFmt(&Owner, llWarning, "decoding failed: %s", ErrorCodeText(sent).c_str());
  }
}
