// Decoding sound and pictures, and the custom hook on each decoded picture.
#include "engine/TranscodeRun.h"

// On the filtering stage: the hooks see the pictures in order, on a thread of the task.
void TTranscodeRun::RunCustomHook(AVFrame* frame) {
  THookInfo info;
  info.TaskIndex = Task.TaskIndex;
  info.FrameNumber = FrameNumber;
  info.PTS = frame->pts;  // the decoder's time, µs, as HandleDecoded set it
  TBitmap24* bitmap = Frames.ToBitmap(frame);
  if (!bitmap) {
    Log(llError, "Cannot initialize the toRGB conversion context");
    HookActive = false;
    return;
  }
  info.Bitmap = bitmap;
  try {
    Task.OnCustomHook(info);
  } catch (const std::exception& e) {
    Log(llError, std::string("Error occurs OnCustomHook: ") + e.what());
    info.Update = false;
  }
  if (info.Update && !Frames.FromBitmap(frame)) {
    Log(llError, "Cannot initialize the fromRGB conversion context");
    info.StopHook = true;
  }
  if (info.StopHook) {
    HookActive = false;
    FrameHooksActive = false;  // a stopped hook ends all per-frame drawing of the task
  }
}

void TTranscodeRun::HandleDecoded(TInputStream& s, AVFrame* frame) {
  TInputFile& in = *Task.Inputs[s.FileIndex];
  ++in.Delivered;
  int64_t ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = frame->pts;
  int64_t timeUs = ts != AV_NOPTS_VALUE ? Lib.av_rescale_q(ts, s.Stream->time_base, AV_TIME_BASE_Q) : s.CurrentTime;
  timeUs = static_cast<int64_t>(timeUs * s.TimeScale) + in.TimeOffset;
  s.CurrentTime = timeUs;
  frame->pts = timeUs;
  Send(stRead, {.Kind = TStageItem::kFrame,
                .Input = &s,
                .Frame = frame,
                .Video = s.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO});
}

// The filtering stage's part of a decoded frame: the hooks, then each stream made from it.
void TTranscodeRun::ProcessDecoded(TInputStream& s, AVFrame* frame, bool video) {
  if (video) {
    ++FrameNumber;
    if (HookActive)
      RunCustomHook(frame);
    else if (FrameHooksActive)
      Task.FrameHooks.Process(frame, frame->pts);
  }
  for (TOutputStream* os : s.Outputs) FilterAndEncode(*os, frame);
}

void TTranscodeRun::Decode(TInputStream& s, const AVPacket* pkt) {
  const int sent = Lib.avcodec_send_packet(s.Decoder.get(), pkt);
  if (sent < 0 && sent != AVERROR_EOF) {
    DecodingError(s);
    return;
  }
  // Frame threads hand pictures back late, so only a single-threaded decoder's count per
  // packet says how many frames the packet held.
  const bool countable = pkt && !(s.Decoder->active_thread_type & FF_THREAD_FRAME);
  for (int frames = 0;; ++frames) {
    const int r = Lib.avcodec_receive_frame(s.Decoder.get(), Decoded.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) {
      DecodingError(s);
      return;
    }
    if (frames == 1 && countable) NoteMultipleFrames(s);
    HandleDecoded(s, Decoded.get());
    Lib.av_frame_unref(Decoded.get());
  }
}

void TTranscodeRun::NoteMultipleFrames(TInputStream& s) {
  if (Options.Verbosity <= 0 || (s.MultipleFramesNoted && Options.Verbosity <= 1)) return;
  s.MultipleFramesNoted = true;
  Log(llError, Format("Multiple frames in a packet from stream %d", s.Stream->index));
}

void TTranscodeRun::DecodingError(const TInputStream& s) {
  const std::string text = Format("Error while decoding stream #%d.%d (%s)", s.FileIndex, s.Stream->index,
                                  KindName(s.Stream->codecpar->codec_type));
  if (Options.ExitOnError) throw EFFmpegError(text);
  if (Options.Verbosity >= 0) Log(llVerbose, text);
}
