// One run of TCustomFFmpeg::Transcode() and what its stages share. Internal to engine/: each
// stage defines its member functions in a file of its own, named below.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/FFmpegFrames.h"
#include "engine/FFmpegInternal.h"
#include "engine/TranscodePipeline.h"
#include "engine/Previewer.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/FFmpegLogger.h"

inline const char* KindName(AVMediaType type) {
  const char* name = Lib.av_get_media_type_string(type);
  return name ? name : "unknown";
}

inline std::string StreamLabel(int file, int stream, const char* codec) {
  return Format("#%d.%d (%s)", file, stream, codec);
}

// What the stages know of an output stream beyond the stream's own fields. A stage that ends
// the stream marks it at its own place and tells the stages after it through the queue, in
// order: a stage never sees the stream end before the items that came before the end. The
// stages before it may see a stage's mark early (they are ahead), which only makes the reader
// stop sooner.
struct TStreamShared {
  std::atomic<bool> Ended[3]{false, false, false};  // by stage (TStage)
  std::atomic<int64_t> LastTime{0};                  // a published copy of the stream's LastTime
};

// One run of Transcode(): everything here lives only while the task converts.
//
// The stages and what each owns when the run is pipelined (TranscodePipeline.h); without the
// pipeline the reader calls the other two directly, in the same order:
// - reading (the worker thread): the inputs, the decoders and subtitle encoders, Packet and
//   Decoded, the timestamp jumps, TotalDuration, the pause, LastFileIndex, JoinIndex, the
//   streams' EncoderFlushed;
// - filtering: the filter graphs, the hook and the frame hooks (Frames), the preview (Frames'
//   preview bitmap, Window, LastPreview), FrameNumber, Filtered, the streams' NextPts, Drops
//   and Dups;
// - encoding: the encoders, pass logs, bitstream filters, muxers and their I/O, Encoded,
//   Vstats, the streams' FramesWritten, LastTime, LastQuality and SentEnd, and the progress
//   reports during the run;
// - encoding ahead (a thread for each sound stream, beside the encoding stage): that stream's
//   encoder and FrameSent. The encoding stage writes its packets in the items' order.
// The reader decides on published copies (TStreamShared, OutputPosition) that lag by the
// queues' depth.
struct TTranscodeRun {
  TCustomFFmpeg& Task;
  TFFmpegOptions& Options;
  TFrameConverter Frames;
  TPreviewer Window;
  TPacket Packet{Lib.av_packet_alloc()};
  TFrame Decoded{Lib.av_frame_alloc()};
  TFrame Filtered{Lib.av_frame_alloc()};
  TPacket Encoded{Lib.av_packet_alloc()};
  int64_t StartTime = Lib.av_gettime_relative();
  int64_t LastReport = StartTime;
  int64_t LastTick = StartTime;  // the reader's last call for a report
  int64_t LastPreview = INT64_MIN;
  int FrameNumber = 0;  // video frames pre-processed so far
  std::unique_ptr<FILE, int (*)(FILE*)> Vstats{nullptr, std::fclose};  // per-frame statistics
  int64_t VstatsBytes = 0;  // video bytes written, for the statistics' averages
  int LastFileIndex = 0;
  int64_t LastDuration = 0;  // the last CurrentDuration reported
  int JoinIndex = 0;         // join mode: the input being written
  bool HookActive = false;
  bool FrameHooksActive = true;
  // The reports' copies of LastFileIndex and TotalDuration, as of the packet whose items
  // the encoding stage has just written.
  int ReportFileIndex = 0;
  int64_t ReportTotalDuration = -1;

  // The pipeline (none when the task's "pipeline" option turned it off).
  std::unique_ptr<TTranscodePipeline> Pipeline;
  std::unordered_map<const TOutputStream*, TStreamShared> Shared;
  std::atomic<int64_t> OutputPosition{0};  // bytes written to the first output so far

  explicit TTranscodeRun(TCustomFFmpeg& task) : Task(task), Options(task.Options) {
    if (!Packet || !Decoded || !Filtered || !Encoded) throw EFFmpegError("Out of memory");
    HookActive = static_cast<bool>(Task.OnCustomHook);
    for (const auto& out : Task.Outputs) WarnIneffectiveSettings(Options, out->Settings);
  }

  void Log(TLogLevel level, const std::string& text) { TFFLogger::Instance().Log(&Task, level, text); }

  std::vector<TOutputStream*> AllOutputStreams() {
    std::vector<TOutputStream*> all;
    for (auto& out : Task.Outputs)
      for (auto& os : out->Streams) all.push_back(os.get());
    return all;
  }

  // The course of the run (TranscodeRun.cpp).
  void Setup();
  void StartPipeline();
  void EndPipeline();
  void LogSessionDescription();
  void Run();
  void CloseCodecs();
  // The reading ran to its end rather than to a stop request.
  bool Completed = false;

  // What makes a run that ended no success (TranscodeRun.cpp): a start past the end of the
  // sources, an output into which nothing was written, an output that went away meanwhile.
  static int64_t KnownDuration(const TInputFile& in);
  static int64_t StartWithin(const TOutputFile& out, const TInputFile& in);
  static EFFmpegError StartPastEnd(int64_t start, const TInputFile& in, int64_t length);
  void CheckStartBeforeEnd();
  void CheckDecodable();
  void CheckSomethingWritten();
  void CheckOutputsKept();

  // Stream mapping (TranscodeStreamMap.cpp).
  TInputStream* FindSource(TOutputStream& os, int outputIndex);
  TInputStream* MappedSource(const TStreamMap& map, AVMediaType type, int fileIndex, int streamIndex);
  void MapStreams();
  void LogMapping();

  // Codecs (TranscodeCodecs.cpp).
  void CheckCopyAllowed(const TOutputStream& os);
  void SetUpCopy(TOutputStream& os);
  void OpenDecoder(TInputStream& s);
  AVRational OutputFrameRate(const TOutputStream& os);
  void ConfigureVideoEncoder(TOutputStream& os);
  void ConfigureAudioEncoder(TOutputStream& os);
  void CarryColourProperties(TOutputStream& os);
  static void SetMatrix(uint16_t*& target, const std::vector<uint16_t>& coefficients);
  void SetRateControlOverride(TOutputStream& os);
  void SetUpPass(TOutputStream& os, int index);
  void LimitLookahead(TOutputStream& os);
  void OpenEncoder(TOutputStream& os, int fileIndex);
  void AddBitstreamFilter(TOutputStream& os, const TBitstreamFilterSpec& spec);

  // Filters (TranscodeFilters.cpp).
  std::string VideoChain(const TOutputStream& os, int width, int height);
  std::string AudioChain(const TOutputStream& os);
  int ClosestSampleRate(const AVCodec* codec, int wanted);
  void BuildFilter(TOutputStream& os, const AVCodecContext* dec);
  std::string ConfigureGraph(TStreamFilter& f, bool video, const std::string& sourceArgs, const std::string& chain);
  void RefilterIfChanged(TOutputStream& os, const AVFrame* frame);

  // Subtitles (TranscodeSubtitles.cpp).
  void OpenSubtitleEncoder(TOutputStream& os, int fileIndex);
  void DecodeSubtitle(TInputStream& s, const AVPacket* pkt);

  // Between the stages (TranscodeRun.cpp): the item to the stage after `from`, and an item
  // arriving at a stage.
  void Send(TStage from, TStageItem&& item);
  void Receive(TStage stage, TStageItem& item);
  void FilterItem(TStageItem& item);
  void EncodeItem(TStageItem& item);
  void EncodeAheadItem(TStageItem& item);
  // Whether the stream has ended as far as `stage` knows, and its end decided there.
  bool Ended(const TOutputStream& os, TStage stage);
  void EndStream(TOutputStream& os, TStage stage);
  void PublishPosition(const TOutputStream& os);
  // Everything sent so far is through the last stage (join mode).
  void SyncStages();

  // Decoding (TranscodeDecode.cpp).
  void RunCustomHook(AVFrame* frame);
  void HandleDecoded(TInputStream& s, AVFrame* frame);
  void ProcessDecoded(TInputStream& s, AVFrame* frame, bool video);
  void Decode(TInputStream& s, const AVPacket* pkt);
  void NoteMultipleFrames(TInputStream& s);
  void DecodingError(const TInputStream& s);

  // Encoding and writing (TranscodeEncode.cpp).
  void WritePacket(TOutputStream& os, AVPacket* pkt);
  void BitstreamFilterFailed(TOutputStream& os, const AVBSFContext& bsf, int error);
  void SendFrame(TOutputStream& os, AVFrame* frame);
  bool ReceivePacket(TOutputStream& os, AVPacket* pkt);
  void DrainEncoder(TOutputStream& os);
  void WriteVstats(TOutputStream& os, const uint8_t* quality, size_t qualitySize);
  // `item`: the stage item the frame came with, which may hold what was encoded ahead.
  void Encode(TOutputStream& os, AVFrame* frame, TStageItem* item = nullptr);
  void MaybePreview(const AVFrame* frame, int64_t timeUs);
  bool OutputTime(TOutputStream& os, const AVFrame* frame, int64_t& timeUs);
  void EncodeVideo(TOutputStream& os, AVFrame* frame);
  void EncodeAudio(TOutputStream& os, AVFrame* frame);
  // A filtered frame, its pts in the encoder's time base, to the encoding stage.
  void SendToEncoder(TOutputStream& os, AVFrame* frame, int64_t timeUs);
  void EncodeFiltered(TStageItem& item);
  void FlushStream(TOutputStream& os);
  void PullFiltered(TOutputStream& os);
  void FilterAndEncode(TOutputStream& os, AVFrame* frame);

  // The loop (TranscodeLoop.cpp).
  void CopyPacket(TInputStream& s, TOutputStream& os, const AVPacket* pkt);
  void ProcessPacket(TInputFile& in, AVPacket* pkt);
  bool AllFinished(TStage stage = stRead);
  TInputFile* ChooseInput();
  bool SizeLimitReached();
  void FlushDecoder(TInputStream& s);
  void FinishInput(TInputFile& in);
  void NoteReadEnd(TInputFile& in, const AVPacket* pkt);
  void CheckEndReached(TInputFile& in);
  void Loop();
  int FileIndexOf(const TInputFile* in);
  void FlushAll();
  void Report(bool final);

  // Join mode (TranscodeJoin.cpp).
  void NextJoinedInput();
  TInputStream* FindJoinSource(TInputFile& in, AVMediaType type);

  // Tags, stream languages and chapters (TranscodeMetadata.cpp).
  const TInputFile* MetadataSource(int outputIndex);
  void CopyMetadata();
  void CopyChapters(const TInputFile& in, TOutputFile& out);

  // Timestamp jumps (TranscodeLoop.cpp).
  int64_t TotalDuration = Options.ExpectedDuration;  // µs the progress reports expect; -1 unknown
  void CloseTimestampJump(TInputFile& in, TInputStream& s, AVPacket* pkt);
  void DumpPacket(const TInputStream& s, const AVPacket* pkt);
  void KeepPace(TInputFile& in, const TInputStream& s, const AVPacket* pkt);
  void NoteTimestampJump(TInputFile& in, int64_t correction);
};
