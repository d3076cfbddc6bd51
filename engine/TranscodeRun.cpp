// The transcode step of a task: the run from its set-up through the packet loop to the
// trailers, and the closing of the codecs. TranscodeRun.h names the files of the stages.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/TranscodeRun.h"
#include "media/CodecLock.h"

void TTranscodeRun::Setup() {
  MapStreams();
  // A stop cuts the probing short, which would pass for a source that cannot be read.
  if (!Task.StopRequested) CheckStartBeforeEnd();
  CopyMetadata();
  for (auto& in : Task.Inputs)
    for (TInputStream& s : in->Streams)
      if (s.DecodingNeeded) OpenDecoder(s);
  if (!Task.StopRequested) CheckDecodable();
  for (int f = 0; f < Task.OutputCount(); ++f) {
    TOutputFile& out = *Task.Outputs[f];
    for (auto& os : out.Streams) {
      if (os->Copy)
        SetUpCopy(*os);
      else if (os->Type == AVMEDIA_TYPE_SUBTITLE)
        OpenSubtitleEncoder(*os, f);
      else
        OpenEncoder(*os, f);
    }
    if (Lib.avformat_write_header(out.Context.get(), &out.FormatOptions.Ptr) < 0) {
      const std::string text = Format("Could not write header for output file #%d (incorrect codec parameters ?)", f);
      Log(llError, text);
      throw EFFmpegError(text);
    }
    LogUnusedOptions(Options, out.FormatOptions.Ptr, "output '" + out.Name + "'");
    out.HeaderWritten = true;
  }
  LogSessionDescription();
  LogMapping();
}

// Outputs that are all RTP streams need their session description to be played at all.
void TTranscodeRun::LogSessionDescription() {
  std::vector<AVFormatContext*> contexts;
  for (auto& out : Task.Outputs) {
    if (!out->HeaderWritten || std::strcmp(out->Context->oformat->name, "rtp") != 0) return;
    contexts.push_back(out->Context.get());
  }
  if (contexts.empty()) return;
  char sdp[16384];
  if (Lib.av_sdp_create(contexts.data(), static_cast<int>(contexts.size()), sdp, sizeof sdp) < 0) {
    Log(llError, "Cannot create the session description of the RTP outputs");
    return;
  }
  Log(llInfo, std::string("SDP:\r\n") + sdp);
}

void TTranscodeRun::Run() {
  Setup();
  StartPipeline();
  try {
    Loop();
    // Decided once, where the reading ended: a stop that comes while the last frames and the
    // trailers are written does not make a complete file a stopped one.
    Completed = !Task.StopRequested;
    if (Completed) {
      if (Pipeline) Pipeline->SetDraining();
      FlushAll();
    }
    EndPipeline();
  } catch (...) {
    // No stage may outlive the run's state; the first failure is the one thrown.
    if (Pipeline) Pipeline->Abandon();
    throw;
  }
  ReportFileIndex = LastFileIndex;
  ReportTotalDuration = TotalDuration;
  for (auto& out : Task.Outputs)
    if (out->HeaderWritten) {
      const int r = Lib.av_write_trailer(out->Context.get());
      if (r < 0) throw EFFmpegError(ErrorText(out->Name, r));
    }
  // A stopped task is not finished either way; one that ran to its end must have made files
  // the user can find and play.
  if (Completed) {
    CheckOutputsKept();
    CheckSomethingWritten();
  }
  Report(true);
}

// The pipeline gains only where pictures are converted. A run that only copies packets has
// nothing to overlap, and in a sound-only run the encoder is nearly all the work: there the
// extra threads only cost, most of all when several such jobs share the cores.
void TTranscodeRun::StartPipeline() {
  const auto all = AllOutputStreams();
  for (TOutputStream* os : all) {
    Shared.try_emplace(os);
    PublishPosition(*os);
  }
  ReportTotalDuration = TotalDuration;
  const bool converts = std::any_of(all.begin(), all.end(),
                                    [](const TOutputStream* os) { return !os->Copy && os->Type == AVMEDIA_TYPE_VIDEO; });
  if (!Options.Pipeline || !converts) return;
  Pipeline = std::make_unique<TTranscodePipeline>([this](TStage stage, TStageItem& item) { Receive(stage, item); },
                                                  Task.StopRequested);
  // The sound encoders are single-threaded and, beside a fast picture encoder, a good share of
  // the encoding stage's work: each encodes on a thread of its own.
  for (TOutputStream* os : all)
    if (!os->Copy && os->Type == AVMEDIA_TYPE_AUDIO && os->Encoder && !os->PassLog) Pipeline->AddEncoderThread(os);
  Pipeline->Start();  // from the worker thread: the stages run at the task's priority
}

// Once the reading ended: the stages work through what they hold, or drop it when the task
// was stopped. A stage's failure is thrown here.
void TTranscodeRun::EndPipeline() {
  if (!Pipeline) return;
  if (Completed)
    Pipeline->Finish();
  else
    Pipeline->Abandon();
  Pipeline->CheckFailure();
}

void TTranscodeRun::Send(TStage from, TStageItem&& item) {
  if (Pipeline) return Pipeline->Send(from, std::move(item));
  Receive(static_cast<TStage>(from + 1), item);
}

void TTranscodeRun::Receive(TStage stage, TStageItem& item) {
  // A paused task holds all of its stages, each before its next item: the hook sees no
  // picture and the CPU is free until the task resumes (or is stopped, which resumes it).
  if (Pipeline) Task.WaitWhilePaused();
  if (stage == stFilter)
    FilterItem(item);
  else if (stage == stEncode)
    EncodeItem(item);
  else
    EncodeAheadItem(item);
}

void TTranscodeRun::SyncStages() {
  if (Pipeline) Pipeline->Sync();
}

bool TTranscodeRun::Ended(const TOutputStream& os, TStage stage) {
  const TStreamShared& shared = Shared.at(&os);
  for (int s = stage; s <= stEncode; ++s)
    if (shared.Ended[s]) return true;
  return false;
}

void TTranscodeRun::EndStream(TOutputStream& os, TStage stage) {
  TStreamShared& shared = Shared.at(&os);
  if (shared.Ended[stage].exchange(true) || stage == stEncode) return;
  Send(stage, {.Kind = TStageItem::kFinish, .Output = &os});
}

// What the reader's choices read while the encoding stage writes.
void TTranscodeRun::PublishPosition(const TOutputStream& os) {
  Shared.at(&os).LastTime = os.LastTime;
  if (os.File != Task.Outputs.front().get()) return;
  AVIOContext* pb = os.File->Context->pb;
  if (pb) OutputPosition = Lib.avio_seek(pb, 0, SEEK_CUR);  // no I/O: the position only
}

// The source's length as its container tells it; -1 when it does not, or only guesses it
// from the bit rate (a guess that is often far off).
int64_t TTranscodeRun::KnownDuration(const TInputFile& in) {
  const AVFormatContext* ctx = in.Context.get();
  if (ctx->duration <= 0 || ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return -1;
  return ctx->duration;
}

// Where in the source (µs from its start) the output begins: the input's start time, or the
// output's own, seen through the offset between the two timelines.
int64_t TTranscodeRun::StartWithin(const TOutputFile& out, const TInputFile& in) {
  const int64_t first = in.Context->start_time != AV_NOPTS_VALUE ? in.Context->start_time : 0;
  const int64_t viaOutput = out.Settings.StartTime > 0 ? out.Settings.StartTime - in.TimeOffset - first : 0;
  return std::max(in.StartTime, viaOutput);
}

EFFmpegError TTranscodeRun::StartPastEnd(int64_t start, const TInputFile& in, int64_t length) {
  std::string text = Format("The start time %s is past the end of \"%s\"", FormatPlayTime(start).c_str(),
                            DecodeFileName(in.Name).c_str());
  if (length >= 0) text += " (" + FormatPlayTime(length) + ")";
  return EFFmpegError(text);
}

// Before any header: an output that starts where all of its sources have ended would only
// be an empty file. Joined inputs follow one another, so their ends are left to the run.
void TTranscodeRun::CheckStartBeforeEnd() {
  if (Task.JoinMode) return;
  for (auto& out : Task.Outputs) {
    const TInputFile* past = nullptr;
    int64_t start = 0, length = 0;
    for (auto& os : out->Streams) {
      const TInputFile& in = *Task.Inputs[os->Source->FileIndex];
      const int64_t known = KnownDuration(in), within = StartWithin(*out, in);
      if (known < 0 || within < known) {
        past = nullptr;
        break;
      }
      if (!past) {
        past = &in;
        start = within;
        length = known;
      }
    }
    if (past) throw StartPastEnd(start, *past, length);
  }
}

// Probing decodes the first frames of each stream; a decoder that still knows nothing of the
// pictures or the sound has met only damaged packets (or none), and the filters between it
// and the encoder could not even be built.
void TTranscodeRun::CheckDecodable() {
  for (auto& out : Task.Outputs) {
    const TOutputStream* lost = nullptr;
    bool allLost = true;
    for (auto& os : out->Streams) {
      const AVCodecContext* dec = os->Source->Decoder.get();
      bool known = true;
      if (!os->Copy && dec && os->Type == AVMEDIA_TYPE_VIDEO)
        known = dec->width > 0 && dec->height > 0 && dec->pix_fmt != AV_PIX_FMT_NONE;
      else if (!os->Copy && dec && os->Type == AVMEDIA_TYPE_AUDIO)
        known = dec->sample_rate > 0 && dec->sample_fmt != AV_SAMPLE_FMT_NONE && dec->ch_layout.nb_channels > 0;
      allLost = allLost && !known;
      if (!known && !lost) lost = os.get();
    }
    if (!lost) continue;
    const std::string name = DecodeFileName(Task.Inputs[lost->Source->FileIndex]->Name);
    const char* what = allLost ? "picture or sound" : lost->Type == AVMEDIA_TYPE_VIDEO ? "picture" : "sound";
    throw EFFmpegError(Format("No %s could be decoded from \"%s\"", what, name.c_str()));
  }
}

// An output into which not a single frame or packet went is no conversion, whatever the
// container's header and trailer make of it.
void TTranscodeRun::CheckSomethingWritten() {
  for (auto& out : Task.Outputs) {
    int64_t written = 0;
    for (auto& os : out->Streams) written += os->FramesWritten;
    if (written > 0 || out->Streams.empty()) continue;
    const TInputFile& in = *Task.Inputs[Task.JoinMode ? 0 : out->Streams.front()->Source->FileIndex];
    const int64_t start = StartWithin(*out, in);
    int64_t length = KnownDuration(in);
    if (length < 0 && in.ReadEnd != AV_NOPTS_VALUE)
      length = in.ReadEnd - (in.Context->start_time != AV_NOPTS_VALUE ? in.Context->start_time : 0);
    // Frames came and all lay before the start, or the start lies beyond the known end.
    if (start > 0 && (in.Delivered > 0 || (length >= 0 && start >= length))) throw StartPastEnd(start, in, length);
    throw EFFmpegError(Format("No picture or sound could be decoded from \"%s\"", DecodeFileName(in.Name).c_str()));
  }
}

// Someone may delete or rename the file (or its folder) while it is written: writing goes on
// into a file no name leads to, and the user would be told of a result that is not there.
void TTranscodeRun::CheckOutputsKept() {
  for (auto& out : Task.Outputs) {
    if (!out->Identity.Valid) continue;
    const TFileIdentity now = FileIdentityOf(out->LocalPath);
    const std::string name = DecodeFileName(out->Name);
    if (!now.Valid) throw EFFmpegError(Format("The output file \"%s\" was removed while it was written", name.c_str()));
    if (!now.SameFile(out->Identity))
      throw EFFmpegError(
          Format("The output file \"%s\" was replaced by another file while it was written", name.c_str()));
  }
}

// SVT-AV1 waits for ever at its close when it never had a picture, whether or not it was
// sent the end of the stream (a job stopped or failed before its first frame). One blank
// picture and the end let it go; what it makes of them is thrown away.
static void ReleaseIdleSvtAv1(AVCodecContext* enc) {
  if (std::strcmp(enc->codec->name, "libsvtav1") != 0) return;
  TFrame blank{Lib.av_frame_alloc()};
  TPacket pkt{Lib.av_packet_alloc()};
  if (!blank || !pkt) return;
  blank->format = enc->pix_fmt;
  blank->width = enc->width;
  blank->height = enc->height;
  blank->pts = 0;
  if (Lib.av_frame_get_buffer(blank.get(), 0) < 0) return;
  const uint8_t black[4] = {16, 128, 128, 0};
  for (int plane = 0; plane < 4 && blank->data[plane]; ++plane)
    std::memset(blank->data[plane], black[plane], static_cast<size_t>(blank->linesize[plane]) *
                                                      (plane == 0 ? enc->height : (enc->height + 1) / 2));
  if (Lib.avcodec_send_frame(enc, blank.get()) < 0 || Lib.avcodec_send_frame(enc, nullptr) < 0) return;
  while (Lib.avcodec_receive_packet(enc, pkt.get()) >= 0) Lib.av_packet_unref(pkt.get());
}

void TTranscodeRun::CloseCodecs() {
  std::lock_guard lock(CodecLock());
  for (auto& out : Task.Outputs)
    for (auto& os : out->Streams) {
      if (os->Encoder && !os->FrameSent && os->Type == AVMEDIA_TYPE_VIDEO && Lib.avcodec_is_open(os->Encoder.get()))
        ReleaseIdleSvtAv1(os->Encoder.get());
      if (os->Encoder) Lib.av_freep(&os->Encoder->stats_in);  // ours, not the codec's
      os->Encoder.reset();
      if (os->PassLog) std::fclose(std::exchange(os->PassLog, nullptr));
    }
  for (auto& in : Task.Inputs)
    for (TInputStream& s : in->Streams) s.Decoder.reset();
}

void TCustomFFmpeg::Transcode() {
  FinishedFlag = false;
  if (Inputs.empty() || Outputs.empty()) throw EFFmpegError("At least one output file must be specified");
  TTranscodeRun run(*this);
  try {
    run.Run();
  } catch (...) {
    run.CloseCodecs();
    throw;
  }
  run.CloseCodecs();
  FinishedFlag = run.Completed;
}
