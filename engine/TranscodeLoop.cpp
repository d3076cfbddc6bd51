// The packet loop: the choice of input, stream copy, the end of the inputs, flushing, and the
// progress report.
#include <algorithm>
#include <cstdlib>

#include "engine/TranscodeRun.h"

// On the encoding stage, where the packets written are counted.
void TTranscodeRun::CopyPacket(TInputStream& s, TOutputStream& os, const AVPacket* pkt) {
  if (Ended(os, stEncode)) return;
  const TInputFile& in = *Task.Inputs[s.FileIndex];
  const int64_t offset = Lib.av_rescale_q(in.TimeOffset - os.Settings.StartTime, AV_TIME_BASE_Q, s.Stream->time_base);
  if (pkt->pts != AV_NOPTS_VALUE) {
    const int64_t t = Lib.av_rescale_q(pkt->pts, s.Stream->time_base, AV_TIME_BASE_Q) + in.TimeOffset;
    if (t < os.Settings.StartTime) return;
    if (os.Settings.RecordingTime != INT64_MAX && t - os.Settings.StartTime >= os.Settings.RecordingTime)
      return EndStream(os, stEncode);
  }
  if (os.FramesWritten >= os.FrameLimit) return EndStream(os, stEncode);
  // What comes before the first key frame cannot be decoded without the pictures before it;
  // "copyinkf" keeps it all the same.
  if (os.FramesWritten == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !Options.CopyInitialNonKeyframes) return;
  CheckResult(Lib.av_packet_ref(Encoded.get(), pkt), "Out of memory");
  if (Encoded->pts != AV_NOPTS_VALUE) Encoded->pts += offset;
  if (Encoded->dts != AV_NOPTS_VALUE) Encoded->dts += offset;
  Lib.av_packet_rescale_ts(Encoded.get(), s.Stream->time_base, os.Stream->time_base);
  WritePacket(os, Encoded.get());
  Lib.av_packet_unref(Encoded.get());
}

void TTranscodeRun::ProcessPacket(TInputFile& in, AVPacket* pkt) {
  if (pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(in.Streams.size())) return;
  TInputStream& s = in.Streams[pkt->stream_index];
  if (s.Discard) return;
  CloseTimestampJump(in, s, pkt);
  DumpPacket(s, pkt);
  KeepPace(in, s, pkt);
  for (TOutputStream* os : s.Outputs) {
    if (!os->Copy || Ended(*os, stRead)) continue;
    ++in.Delivered;
    Send(stRead, {.Kind = TStageItem::kCopy, .Input = &s, .Output = os, .Packet = pkt});
  }
  if (!s.DecodingNeeded) return;
  if (s.Stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
    DecodeSubtitle(s, pkt);
  else
    Decode(s, pkt);
}

// Transport and program streams jump in time where a recorder restarted, a cut was made or
// the clock wrapped. A packet far from where its stream should go on moves the file's timeline
// back in line: the output neither stalls through the gap nor parts sound from pictures.
// Corrected before decoding, so frames a decoder hands back late keep their own times.
void TTranscodeRun::CloseTimestampJump(TInputFile& in, TInputStream& s, AVPacket* pkt) {
  // No threshold above zero: nothing counts as a jump (every packet would).
  if (!(in.Context->iformat->flags & AVFMT_TS_DISCONT) || Options.CopyTimestamps || !(Options.DtsDeltaThreshold > 0))
    return;
  const AVMediaType type = s.Stream->codecpar->codec_type;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
    s.JumpCorrection = in.JumpCorrection;  // cues follow the timeline sound and pictures found
  } else if (pkt->dts != AV_NOPTS_VALUE) {
    const int64_t dts = Lib.av_rescale_q(pkt->dts, s.Stream->time_base, AV_TIME_BASE_Q);
    const auto continues = [&](int64_t correction) {
      return s.NextDts == AV_NOPTS_VALUE ||
             std::abs(static_cast<double>(dts) + correction - s.NextDts) < Options.DtsDeltaThreshold * AV_TIME_BASE;
    };
    if (continues(in.JumpCorrection)) {
      s.JumpCorrection = in.JumpCorrection;
    } else if (!continues(s.JumpCorrection)) {  // else a late packet from before the file's last jump
      NoteTimestampJump(in, s.NextDts - (dts + in.JumpCorrection));
      s.JumpCorrection = in.JumpCorrection;
    }
    const int64_t duration =
        pkt->duration > 0 ? Lib.av_rescale_q(pkt->duration, s.Stream->time_base, AV_TIME_BASE_Q) : 0;
    s.NextDts = dts + s.JumpCorrection + duration;
  }
  if (s.JumpCorrection == 0) return;
  const int64_t shift = Lib.av_rescale_q(s.JumpCorrection, AV_TIME_BASE_Q, s.Stream->time_base);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
}

void TTranscodeRun::NoteTimestampJump(TInputFile& in, int64_t correction) {
  in.JumpCorrection += correction;
  Log(llVerbose, Format("timestamp discontinuity %lld, new offset= %lld", static_cast<long long>(-correction),
                        static_cast<long long>(in.JumpCorrection)));
  // The input's duration spans the gap (or misses what a jump back repeats). A trimmed run
  // expects its recording time, which no jump changes.
  const bool trimmed = std::any_of(Task.Outputs.begin(), Task.Outputs.end(),
                                   [](const auto& out) { return out->Settings.RecordingTime != INT64_MAX; });
  if (TotalDuration <= 0 || trimmed) return;
  TotalDuration += correction;
  if (TotalDuration <= 0) TotalDuration = -1;  // the jumps make no sense of it: unknown
}

// "dump" logs each packet read, "hex" its bytes too.
void TTranscodeRun::DumpPacket(const TInputStream& s, const AVPacket* pkt) {
  if (!Options.DumpPackets) return;
  const auto seconds = [&](int64_t t) {
    return t == AV_NOPTS_VALUE ? std::string("N/A") : Format("%0.3f", t * av_q2d(s.Stream->time_base));
  };
  Log(llInfo, Format("stream #%d: keyframe=%d duration=%s dts=%s pts=%s size=%d", pkt->stream_index,
                     (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0, seconds(pkt->duration).c_str(),
                     seconds(pkt->dts).c_str(), seconds(pkt->pts).c_str(), pkt->size));
  if (!Options.HexDump) return;
  for (int line = 0; line < pkt->size; line += 16) {
    std::string hex, text;
    for (int i = line; i < line + 16; ++i) {
      hex += i < pkt->size ? Format(" %02x", pkt->data[i]) : std::string("   ");
      if (i < pkt->size) text += pkt->data[i] >= 0x20 && pkt->data[i] < 0x7f ? static_cast<char>(pkt->data[i]) : '.';
    }
    Log(llInfo, Format("%08x%s %s", line, hex.c_str(), text.c_str()));
  }
}

// "re": the input is read no faster than it plays, as a live source would come.
void TTranscodeRun::KeepPace(TInputFile& in, const TInputStream& s, const AVPacket* pkt) {
  if (!Options.RateEmulation || pkt->dts == AV_NOPTS_VALUE) return;
  const int64_t dts = Lib.av_rescale_q(pkt->dts, s.Stream->time_base, AV_TIME_BASE_Q);
  int64_t now = Lib.av_gettime_relative();
  if (in.PaceStart == AV_NOPTS_VALUE) {
    in.PaceStart = now;
    in.PaceFirstDts = dts;
    return;
  }
  const int64_t due = in.PaceStart + (dts - in.PaceFirstDts);
  // In short steps, so that a stop is taken at once.
  for (; now < due && !Task.StopRequested; now = Lib.av_gettime_relative())
    Lib.av_usleep(static_cast<unsigned>(std::min<int64_t>(due - now, 10000)));
}

// The reader asks, before each packet; the encoding stage applies the rule for cues in the
// order of the packets.
bool TTranscodeRun::AllFinished(TStage stage) {
  for (auto& out : Task.Outputs) {
    // Cues after the picture and the sound have ended are of no use; without this a trimmed
    // job would read on to the next cue, perhaps the end of the film.
    bool othersFinished = true, hasOthers = false;
    for (auto& os : out->Streams)
      if (os->Type != AVMEDIA_TYPE_SUBTITLE) {
        hasOthers = true;
        othersFinished = othersFinished && Ended(*os, stage);
      }
    for (auto& os : out->Streams) {
      if (Ended(*os, stage)) continue;
      if (os->Type == AVMEDIA_TYPE_SUBTITLE && hasOthers && othersFinished) {
        EndStream(*os, stage);
        continue;
      }
      return false;
    }
  }
  return true;
}

// The input whose output streams lag most, so the outputs grow evenly. In join mode the
// inputs are read one after the other.
TInputFile* TTranscodeRun::ChooseInput() {
  if (Task.JoinMode) return JoinIndex < Task.InputCount() ? Task.Inputs[JoinIndex].get() : nullptr;
  // Subtitle streams have long gaps; they lead the choice only when nothing else is left.
  for (const bool subtitles : {false, true}) {
    TInputFile* chosen = nullptr;
    int64_t least = INT64_MAX;
    for (auto& out : Task.Outputs)
      for (auto& os : out->Streams) {
        if (Ended(*os, stRead) || (os->Type == AVMEDIA_TYPE_SUBTITLE) != subtitles) continue;
        TInputFile* in = Task.Inputs[os->Source->FileIndex].get();
        if (in->Eof) continue;
        if (const int64_t reached = Shared.at(os.get()).LastTime; reached < least) {
          least = reached;
          chosen = in;
        }
      }
    if (chosen) return chosen;
  }
  return nullptr;
}

bool TTranscodeRun::SizeLimitReached() {
  const int64_t limit = Task.Outputs.empty() ? 0 : Task.Outputs[0]->Settings.SizeLimit;
  return limit > 0 && OutputPosition >= limit;
}

// Subtitle decoders hold nothing back that a flush would give.
void TTranscodeRun::FlushDecoder(TInputStream& s) {
  if (!s.DecodingNeeded || s.DecoderFlushed) return;
  s.DecoderFlushed = true;
  if (s.Stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) Decode(s, nullptr);
}

void TTranscodeRun::FinishInput(TInputFile& in) {
  in.Eof = true;
  for (TInputStream& s : in.Streams) FlushDecoder(s);
  for (TInputStream& s : in.Streams)
    for (TOutputStream* os : s.Outputs)
      if (os->Copy || Options.Shortest) EndStream(*os, stRead);
  if (Options.Shortest)
    for (TOutputStream* os : AllOutputStreams()) EndStream(*os, stRead);
}

void TTranscodeRun::Loop() {
  while (!Task.StopRequested) {
    if (Pipeline) Pipeline->CheckFailure();
    const int64_t waitStart = Lib.av_gettime_relative();
    Task.WaitWhilePaused();
    // A paced input takes up again where it was, not where the clock ran to meanwhile.
    if (const int64_t waited = Lib.av_gettime_relative() - waitStart; Options.RateEmulation && waited > 1000)
      for (auto& in : Task.Inputs)
        if (in->PaceStart != AV_NOPTS_VALUE) in->PaceStart += waited;
    if (Task.StopRequested || AllFinished() || SizeLimitReached()) break;
    TInputFile* in = ChooseInput();
    if (!in) break;
    const int r = Lib.av_read_frame(in->Context.get(), Packet.get());
    if (r == AVERROR(EAGAIN)) {
      Lib.av_usleep(10000);
      continue;
    }
    LastFileIndex = FileIndexOf(in);
    // A stop ends reads through the interrupt callback; that is no end of the input.
    if (r < 0 && Task.StopRequested) break;
    if (r < 0) {
      CheckEndReached(*in);
      if (Task.JoinMode)
        NextJoinedInput();
      else
        FinishInput(*in);
      continue;
    }
    NoteReadEnd(*in, Packet.get());
    ProcessPacket(*in, Packet.get());
    Lib.av_packet_unref(Packet.get());
    // A report is due: it comes once the packet's frames are written, from the encoding stage.
    if (const int64_t now = Lib.av_gettime_relative(); now - LastTick >= Task.ReportInterval) {
      LastTick = now;
      Send(stRead, {.Kind = TStageItem::kTick, .Time = TotalDuration, .FileIndex = LastFileIndex});
    }
  }
}

// Before the timestamp jumps are closed: the container's length counts in the file's own times.
void TTranscodeRun::NoteReadEnd(TInputFile& in, const AVPacket* pkt) {
  if (pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(in.Streams.size())) return;
  int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  if (t == AV_NOPTS_VALUE) return;
  if (pkt->duration > 0) t += pkt->duration;
  t = Lib.av_rescale_q(t, in.Streams[pkt->stream_index].Stream->time_base, AV_TIME_BASE_Q);
  if (in.ReadEnd == AV_NOPTS_VALUE || t > in.ReadEnd) in.ReadEnd = t;
}

// A file cut short (a download or copy that broke off, a damaged disc) still converts as far as
// it goes, but the user is told the result is shorter than the source claims. The end
// expected is the one of the streams read: an unused stream may run longer than those used.
// Containers round and pad their lengths and the last packets often carry no duration, so
// only a gap of a second or more (a hundredth of longer films) counts.
void TTranscodeRun::CheckEndReached(TInputFile& in) {
  if (in.EndChecked) return;
  in.EndChecked = true;
  const AVFormatContext* ctx = in.Context.get();
  if (KnownDuration(in) < 0 || in.ReadEnd == AV_NOPTS_VALUE) return;
  const int64_t first = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  int64_t expected = INT64_MIN;
  for (const TInputStream& s : in.Streams) {
    const AVStream* st = s.Stream;
    if (st->discard == AVDISCARD_ALL || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    int64_t end = first + ctx->duration;
    if (st->duration > 0 && st->start_time != AV_NOPTS_VALUE)
      end = Lib.av_rescale_q(st->start_time + st->duration, st->time_base, AV_TIME_BASE_Q);
    expected = std::max(expected, end);
  }
  if (expected == INT64_MIN) return;
  const int64_t length = expected - first, reached = in.ReadEnd - first;
  const int64_t tolerance = std::max<int64_t>(AV_TIME_BASE, length / 100);
  if (length - reached <= tolerance) return;
  Log(llWarning, Format("\"%s\" ended at %s of %s; the rest of the file is missing or damaged",
                        DecodeFileName(in.Name).c_str(), FormatPlayTime(reached).c_str(),
                        FormatPlayTime(length).c_str()));
}

int TTranscodeRun::FileIndexOf(const TInputFile* in) {
  for (int i = 0; i < Task.InputCount(); ++i)
    if (Task.Inputs[i].get() == in) return i;
  return -1;
}

void TTranscodeRun::FlushAll() {
  for (auto& in : Task.Inputs)
    for (TInputStream& s : in->Streams) FlushDecoder(s);
  for (TOutputStream* os : AllOutputStreams()) {
    if (os->Copy || os->EncoderFlushed || !os->Encoder || os->Type == AVMEDIA_TYPE_SUBTITLE) continue;
    os->EncoderFlushed = true;
    Send(stRead, {.Kind = TStageItem::kFlush, .Output = os});
  }
}

void TTranscodeRun::Report(bool final) {
  LastReport = Lib.av_gettime_relative();
  TProgressInfo info;
  info.TaskIndex = Task.TaskIndex;
  info.FileIndex = final ? -1 : ReportFileIndex;
  info.TotalDuration = ReportTotalDuration;
  AVIOContext* pb = Task.Outputs.empty() ? nullptr : Task.Outputs[0]->Context->pb;
  if (pb) {
    const int64_t size = Lib.avio_size(pb);
    info.TotalSize = size > 0 ? size : Lib.avio_seek(pb, 0, SEEK_CUR);
    if (info.TotalSize < 0) info.TotalSize = 0;
  }
  int64_t smallest = INT64_MAX;
  const TOutputStream* video = nullptr;
  for (auto& out : Task.Outputs)
    for (auto& os : out->Streams) {
      if (os->Type == AVMEDIA_TYPE_VIDEO && !video) video = os.get();
      if (os->LastTime > 0 && os->Type != AVMEDIA_TYPE_SUBTITLE) smallest = std::min(smallest, os->LastTime);
    }
  if (video) {
    if (video->FramesWritten == 0) return;  // nothing to show before the first picture
    const double seconds = (LastReport - StartTime) / 1e6;
    info.FrameNumber = static_cast<int>(video->FramesWritten);
    info.FPS = seconds > 1 ? static_cast<int>(video->FramesWritten / seconds + 0.5) : 0;
    info.Quality = video->Copy || video->LastQuality < 0 ? -1.0f : video->LastQuality / 118.0f;
  }
  info.CurrentDuration = smallest == INT64_MAX ? 10000000000LL * 1000000 : smallest;
  // Streams start at different moments; the figure the user sees never runs backwards.
  info.CurrentDuration = std::max<int64_t>({info.CurrentDuration, 10000, LastDuration});
  if (smallest != INT64_MAX) LastDuration = info.CurrentDuration;
  info.BitRate = static_cast<float>(info.TotalSize * 8.0 / (info.CurrentDuration / 1e6) / 1000.0);
  // The last packets end a frame or two before the length announced; a run that went through
  // to its end has done all of it, and says so.
  if (final && Completed && ReportTotalDuration > 0 && smallest != INT64_MAX)
    info.CurrentDuration = std::max(info.CurrentDuration, ReportTotalDuration);
  if (Task.OnProgress) {
    Task.OnProgress(info);
  } else if (Options.Verbosity >= 0) {
    Log(llVerbose, Format("frame=%5d fps=%3d q=%3.1f size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", info.FrameNumber,
                          info.FPS, info.Quality, info.TotalSize / 1024.0, info.CurrentDuration / 1e6,
                          info.BitRate));
  }
}
