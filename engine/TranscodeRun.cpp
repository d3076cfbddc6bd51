// The transcode step of a task: the run from its set-up through the packet loop to the
// trailers, and the closing of the codecs. TranscodeRun.h names the files of the stages.
#include <cstring>
#include <utility>

#include "engine/TranscodeRun.h"
#include "media/CodecLock.h"

void TTranscodeRun::Setup() {
  MapStreams();
  CopyMetadata();
  for (auto& in : Task.Inputs)
    for (TInputStream& s : in->Streams)
      if (s.DecodingNeeded) OpenDecoder(s);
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
  Loop();
  if (!Task.StopRequested) FlushAll();
  for (auto& out : Task.Outputs)
    if (out->HeaderWritten) {
      const int r = Lib.av_write_trailer(out->Context.get());
      if (r < 0) throw EFFmpegError(ErrorText(out->Name, r));
    }
  Report(true);
}

void TTranscodeRun::CloseCodecs() {
  std::lock_guard lock(CodecLock());
  for (auto& out : Task.Outputs)
    for (auto& os : out->Streams) {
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
  FinishedFlag = !StopRequested;
}
