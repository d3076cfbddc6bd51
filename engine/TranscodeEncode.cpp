// From decoded frames to written packets: filtering, the output clock, encoding, the preview
// and the per-picture statistics.
#include <algorithm>
#include <cmath>

#include "engine/TranscodeRun.h"

void TTranscodeRun::WritePacket(TOutputStream& os, AVPacket* pkt) {
  pkt->stream_index = os.Stream->index;
  for (auto& bsf : os.BitstreamFilters) {
    const int sent = Lib.av_bsf_send_packet(bsf.get(), pkt);
    if (sent < 0) return BitstreamFilterFailed(os, *bsf, sent);
    const int received = Lib.av_bsf_receive_packet(bsf.get(), pkt);
    if (received == AVERROR(EAGAIN)) return;
    if (received < 0) return BitstreamFilterFailed(os, *bsf, received);
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    const int64_t t = Lib.av_rescale_q(pkt->dts + pkt->duration, os.Stream->time_base, AV_TIME_BASE_Q);
    os.LastTime = std::max(os.LastTime, t);
  }
  const int written = Lib.av_interleaved_write_frame(os.File->Context.get(), pkt);
  if (written < 0) throw EFFmpegError(ErrorText("av_interleaved_write_frame()", written));
  ++os.FramesWritten;
  PublishPosition(os);
}

void TTranscodeRun::BitstreamFilterFailed(TOutputStream& os, const AVBSFContext& bsf, int error) {
  const std::string text = Format("%s failed for stream %d, codec %s", bsf.filter->name, os.Stream->index,
                                  os.Copy ? "copy" : os.Codec->name) +
                           ": " + ErrorCodeText(error);
  Lib.av_packet_unref(Encoded.get());
  if (Options.ExitOnError) throw EFFmpegError(text);
  Log(llError, text);
}

void TTranscodeRun::SendFrame(TOutputStream& os, AVFrame* frame) {
  const int sent = Lib.avcodec_send_frame(os.Encoder.get(), frame);
  if (sent < 0 && sent != AVERROR_EOF)
    throw EFFmpegError(os.Type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
  if (frame && sent >= 0) os.FrameSent = true;
}

// False when the encoder has nothing more for now.
bool TTranscodeRun::ReceivePacket(TOutputStream& os, AVPacket* pkt) {
  const int r = Lib.avcodec_receive_packet(os.Encoder.get(), pkt);
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return false;
  if (r < 0) throw EFFmpegError(os.Type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
  return true;
}

void TTranscodeRun::DrainEncoder(TOutputStream& os) {
  while (ReceivePacket(os, Encoded.get())) {
    size_t qualitySize = 0;
    const uint8_t* q = Lib.av_packet_get_side_data(Encoded.get(), AV_PKT_DATA_QUALITY_STATS, &qualitySize);
    if (q && qualitySize >= 4)
      os.LastQuality = static_cast<int>(q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24);
    if (os.PassLog && os.Encoder->stats_out) std::fputs(os.Encoder->stats_out, os.PassLog);
    if (os.Type == AVMEDIA_TYPE_VIDEO && !Options.VstatsFile.empty()) WriteVstats(os, q, qualitySize);
    Lib.av_packet_rescale_ts(Encoded.get(), os.Encoder->time_base, os.Stream->time_base);
    WritePacket(os, Encoded.get());
    Lib.av_packet_unref(Encoded.get());
  }
}

// One line per encoded picture, before its packet leaves the encoder's time base.
void TTranscodeRun::WriteVstats(TOutputStream& os, const uint8_t* quality, size_t qualitySize) {
  if (!Vstats) {
    Vstats.reset(std::fopen(Options.VstatsFile.c_str(), "w"));
    if (!Vstats) throw EFFmpegError("fopen fail: " + Options.VstatsFile);
  }
  const AVCodecContext* enc = os.Encoder.get();
  const AVPacket* pkt = Encoded.get();
  VstatsBytes += pkt->size;
  std::string line = Format("frame= %5d q= %2.1f ", static_cast<int>(os.FramesWritten + 1),
                            os.LastQuality < 0 ? 0.0 : os.LastQuality / static_cast<double>(FF_QP2LAMBDA));
  // The side data holds the picture type at byte 4 and, with PSNR on, the squared error of
  // the luma plane from byte 8.
  if (Options.DoPsnr && quality && qualitySize >= 16) {
    uint64_t error = 0;
    for (int i = 0; i < 8; ++i) error |= static_cast<uint64_t>(quality[8 + i]) << (8 * i);
    const double samples = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
    line += Format("PSNR= %6.2f ", error > 0 ? -10.0 * std::log10(error / samples) : 99.99);
  }
  const double time = pkt->pts != AV_NOPTS_VALUE ? pkt->pts * av_q2d(enc->time_base) : 0.0;
  const double frameTime = enc->framerate.num > 0 ? av_q2d(AVRational{enc->framerate.den, enc->framerate.num}) : 0.04;
  line += Format("f_size= %6d s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", pkt->size,
                 VstatsBytes / 1024.0, time, pkt->size * 8 / frameTime / 1000.0,
                 time > 0 ? VstatsBytes * 8 / time / 1000.0 : 0.0);
  const int type = quality && qualitySize >= 5 ? quality[4] : static_cast<int>(AV_PICTURE_TYPE_NONE);
  line += Format("type= %c\n", Lib.av_get_picture_type_char(static_cast<AVPictureType>(type)));
  std::fputs(line.c_str(), Vstats.get());
}

void TTranscodeRun::Encode(TOutputStream& os, AVFrame* frame, TStageItem* item) {
  if (!item || !item->Encoded.valid()) {
    SendFrame(os, frame);
    return DrainEncoder(os);
  }
  for (TPacket& pkt : Pipeline->Collect(*item)) {
    Lib.av_packet_rescale_ts(pkt.get(), os.Encoder->time_base, os.Stream->time_base);
    WritePacket(os, pkt.get());
  }
}

// On a stream's own encoder thread: the frame (or the end) through the encoder, and the
// packets it gives promised to the encoding stage.
void TTranscodeRun::EncodeAheadItem(TStageItem& item) {
  try {
    TPacketList packets;
    SendFrame(*item.Output, item.Frame);
    for (;;) {
      TPacket pkt{Lib.av_packet_alloc()};
      if (!pkt) throw EFFmpegError("Out of memory");
      if (!ReceivePacket(*item.Output, pkt.get())) break;
      packets.push_back(std::move(pkt));
    }
    item.Encoding->set_value(std::move(packets));
  } catch (...) {
    item.Encoding->set_exception(std::current_exception());
  }
}

void TTranscodeRun::MaybePreview(const AVFrame* frame, int64_t timeUs) {
  const unsigned flags = Task.PreviewFlags();
  if (!(flags & 1)) Window.Close();
  const bool toHost = (flags & 2) && Task.OnPreviewBitmap;
  if (!toHost && !(flags & 1)) return;
  const int64_t now = Lib.av_gettime_relative();
  if (LastPreview != INT64_MIN && now - LastPreview < Task.MinimumPreviewGap) return;
  LastPreview = now;
  const TBitmap24* bitmap = Frames.ToPreviewBitmap(frame);
  if (!bitmap) {
    Log(llError, "Cannot initialize the toRGB conversion context");
    Task.SetPreviewFlags(flags & ~(toHost ? 2u : 1u));
    return;
  }
  if (!toHost) {
    // The floating window; once the user closes it, the task stops previewing.
    if (!Window.Show(*bitmap, timeUs)) Task.SetPreviewFlags(Task.PreviewFlags() & ~1u);
    return;
  }
  TPreviewInfo info;
  info.TaskIndex = Task.TaskIndex;
  info.Bitmap = bitmap;
  info.FrameNumber = FrameNumber;
  info.PTS = timeUs;
  Task.OnPreviewBitmap(info);
}

// Drops or repeats pictures so a constant-rate output keeps its clock.
// The filtered frame's time from the output's start, in µs; false when it lies before the
// start or past the recording time (which finishes the stream).
bool TTranscodeRun::OutputTime(TOutputStream& os, const AVFrame* frame, int64_t& timeUs) {
  const AVRational sinkBase = Lib.av_buffersink_get_time_base(os.Filter.Sink);
  timeUs = Lib.av_rescale_q(frame->pts, sinkBase, AV_TIME_BASE_Q) - os.Settings.StartTime;
  if (timeUs < 0) return false;
  if (os.Settings.RecordingTime != INT64_MAX && timeUs >= os.Settings.RecordingTime) {
    EndStream(os, stFilter);
    return false;
  }
  return true;
}

void TTranscodeRun::EncodeVideo(TOutputStream& os, AVFrame* frame) {
  AVCodecContext* enc = os.Encoder.get();
  int64_t timeUs = 0;
  if (!OutputTime(os, frame, timeUs)) return;
  const double ideal = timeUs / 1e6 / av_q2d(enc->time_base);
  const bool variable = Options.VideoSync == 2 ||
                        (Options.VideoSync < 0 && (os.File->Context->oformat->flags & AVFMT_VARIABLE_FPS));
  const double delta = ideal - os.NextPts;
  int copies = 1;
  if (variable ? delta <= -0.6 : delta < -1.1) {
    copies = 0;
  } else if (!variable && delta > 1.1) {
    copies = static_cast<int>(std::lrint(delta));
  }
  if (variable && delta > 0) os.NextPts = std::llrint(ideal);
  if (copies == 0) {
    ++os.Drops;
    if (Options.ShowDropDupNotes()) Log(llVerbose, "*** drop!");
    return;
  }
  if (copies > 1) {
    os.Dups += copies - 1;
    if (Options.ShowDropDupNotes()) Log(llVerbose, Format("*** %d dup!", copies - 1));
  }
  // The frame limit counts packets written: the encoding stage decides it, and this stage
  // learns of it as soon as it can.
  for (int i = 0; i < copies && !Task.StopRequested && !Ended(os, stFilter); ++i) {
    frame->pts = os.NextPts++;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // "top" names the first field of pictures that stay interlaced.
    if (Options.TopFieldFirst >= 0 && !Options.Deinterlace) frame->top_field_first = Options.TopFieldFirst;
    SendToEncoder(os, frame, timeUs);
    if (Ended(os, stFilter)) return;
    MaybePreview(frame, Lib.av_rescale_q(frame->pts, enc->time_base, AV_TIME_BASE_Q));
  }
}

void TTranscodeRun::EncodeAudio(TOutputStream& os, AVFrame* frame) {
  AVCodecContext* enc = os.Encoder.get();
  int64_t timeUs = 0;
  if (!OutputTime(os, frame, timeUs)) return;
  frame->pts = Lib.av_rescale_q(timeUs, AV_TIME_BASE_Q, enc->time_base);
  SendToEncoder(os, frame, timeUs);
}

void TTranscodeRun::SendToEncoder(TOutputStream& os, AVFrame* frame, int64_t timeUs) {
  Send(stFilter, {.Kind = TStageItem::kFrame, .Output = &os, .Frame = frame, .Time = timeUs});
}

// The encoding stage's part of a filtered frame, whose pts is already in the encoder's time
// base; timeUs: its time from the output's start.
void TTranscodeRun::EncodeFiltered(TStageItem& item) {
  TOutputStream& os = *item.Output;
  AVFrame* frame = item.Frame;
  const int64_t timeUs = item.Time;
  if (Ended(os, stEncode)) return;
  AVCodecContext* enc = os.Encoder.get();
  if (os.Type == AVMEDIA_TYPE_VIDEO) {
    if (os.FramesWritten >= os.FrameLimit) return EndStream(os, stEncode);
    os.SentEnd = Lib.av_rescale_q(frame->pts + 1, enc->time_base, AV_TIME_BASE_Q);
  } else {
    os.SentEnd = std::max(os.SentEnd, timeUs + Lib.av_rescale_q(frame->nb_samples, AVRational{1, enc->sample_rate},
                                                                AV_TIME_BASE_Q));
  }
  Encode(os, frame, &item);
}

void TTranscodeRun::PullFiltered(TOutputStream& os) {
  for (;;) {
    const int r = Lib.av_buffersink_get_frame(os.Filter.Sink, Filtered.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) throw EFFmpegError(ErrorText("filter graph", r));
    if (!Ended(os, stFilter)) {
      if (os.Type == AVMEDIA_TYPE_VIDEO)
        EncodeVideo(os, Filtered.get());
      else
        EncodeAudio(os, Filtered.get());
    }
    Lib.av_frame_unref(Filtered.get());
  }
}

void TTranscodeRun::FilterAndEncode(TOutputStream& os, AVFrame* frame) {
  if (Ended(os, stFilter)) return;
  RefilterIfChanged(os, frame);
  const int r = Lib.av_buffersrc_add_frame_flags(os.Filter.Source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (r < 0) throw EFFmpegError(ErrorText("filter graph", r));
  PullFiltered(os);
}

// The end of a stream on the filtering stage: what the graph still holds goes to the encoder.
void TTranscodeRun::FlushStream(TOutputStream& os) {
  if (os.Filter.Source && Lib.av_buffersrc_add_frame_flags(os.Filter.Source, nullptr, 0) >= 0) PullFiltered(os);
}

void TTranscodeRun::FilterItem(TStageItem& item) {
  switch (item.Kind) {
    case TStageItem::kFrame:
      return ProcessDecoded(*item.Input, item.Frame, item.Video);
    case TStageItem::kFinish:
      return EndStream(*item.Output, stFilter);
    case TStageItem::kFlush:
      FlushStream(*item.Output);
      break;
    default:
      break;
  }
  Send(stFilter, std::move(item));  // copies, subtitle packets, reports and flushes go on
}

void TTranscodeRun::EncodeItem(TStageItem& item) {
  switch (item.Kind) {
    case TStageItem::kFrame:
      return EncodeFiltered(item);
    case TStageItem::kCopy:
      return CopyPacket(*item.Input, *item.Output, item.Packet);
    case TStageItem::kWrite:
      AllFinished(stEncode);  // cues end with the pictures and the sound before them
      if (!Ended(*item.Output, stEncode)) WritePacket(*item.Output, item.Packet);
      return;
    case TStageItem::kFinish:
      return EndStream(*item.Output, stEncode);
    case TStageItem::kFlush:
      return Encode(*item.Output, nullptr, &item);
    case TStageItem::kTick:
      ReportFileIndex = item.FileIndex;
      ReportTotalDuration = item.Time;
      return Report(false);
    default:
      return;
  }
}
