// Subtitles: their encoders, and each packet decoded and encoded again.
#include <cstring>

#include "engine/TranscodeRun.h"
#include "media/CodecLock.h"

// Needs the source's decoder already open, since its size and header are read. Opens the encoder
// in microseconds, copies its parameters to the stream, then attaches any bitstream filters.
void TTranscodeRun::OpenSubtitleEncoder(TOutputStream& os, int fileIndex) {
  const std::string label = StreamLabel(fileIndex, os.Stream->index, KindName(os.Type));
  const AVCodecContext* dec = os.Source->Decoder.get();
  if (!SubtitlesConvertible(os.Source->Stream, os.Codec->id))
    throw EFFmpegError(Format("Cannot convert the subtitles of input stream #%d.%d (%s) to %s for output stream %s",
                              os.Source->FileIndex, os.Source->Stream->index, Lib.avcodec_get_name(dec->codec_id),
                              os.Codec->name, label.c_str()));
  os.Encoder.reset(Lib.avcodec_alloc_context3(os.Codec));
  if (!os.Encoder) throw EFFmpegError("Out of memory");
  AVCodecContext* enc = os.Encoder.get();
  ApplyRecordedCodecOptions(Options, enc, os.Codec, os.EncoderOptions);
  enc->time_base = AV_TIME_BASE_Q;
  enc->width = dec->width;
  enc->height = dec->height;
  // Text encoders take their styles from the decoder's header.
  if (dec->subtitle_header && dec->subtitle_header_size > 0) {
    // One byte more than the header: av_mallocz zeroes it, so the copied header stays terminated
    // as a string.
    enc->subtitle_header = static_cast<uint8_t*>(Lib.av_mallocz(dec->subtitle_header_size + 1));
    if (!enc->subtitle_header) throw EFFmpegError("Out of memory");
    std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
    enc->subtitle_header_size = dec->subtitle_header_size;
  }
  if (os.File->Context->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  {
    // Opening codecs is serialised across tasks and threads by the process-wide codec lock.
    std::lock_guard lock(CodecLock());
    if (Lib.avcodec_open2(enc, os.Codec, &os.EncoderOptions.Ptr) < 0)
      throw EFFmpegError(Format("Error while opening encoder for output stream %s", label.c_str()));
  }
  LogUnusedOptions(Options, os.EncoderOptions.Ptr, Format("encoder '%s'", os.Codec->name));
  CheckResult(Lib.avcodec_parameters_from_context(os.Stream->codecpar, enc), "Out of memory");
  // The packets' pts and duration below are rescaled to this millisecond base.
  os.Stream->time_base = AVRational{1, 1000};
  for (const TBitstreamFilterSpec& spec : os.BitstreamFilterSpecs) AddBitstreamFilter(os, spec);
}

// Decodes one packet. Each output that still takes these subtitles gets the result encoded at once
// and sent to be written. Copied outputs, outputs without an encoder and ended outputs are
// skipped.
void TTranscodeRun::DecodeSubtitle(TInputStream& s, const AVPacket* pkt) {
  AVSubtitle sub{};
  int got = 0;
  const int r = Lib.avcodec_decode_subtitle2(s.Decoder.get(), &sub, &got, const_cast<AVPacket*>(pkt));
  if (r < 0) return DecodingError(s);
  if (!got) return;
  // The guard frees the decoded subtitle on every return below, thrown errors included.
  struct TSubtitleFree {
    AVSubtitle* Sub;
    ~TSubtitleFree() { Lib.avsubtitle_free(Sub); }
  } release{&sub};
  if (sub.num_rects == 0) return;  // nothing to show
  // Counted once it has at least one rect, even if it then fails the pts check.
  ++Task.Inputs[s.FileIndex]->Delivered;
  if (sub.pts == AV_NOPTS_VALUE) {
    if (Options.ExitOnError) throw EFFmpegError("Subtitle packets must have a pts");
    Log(llError, "Subtitle packets must have a pts");
    return;
  }
  const TInputFile& in = *Task.Inputs[s.FileIndex];
  // One shown span per packet: the start moves into pts, the end becomes the duration.
  const int64_t shown = static_cast<int64_t>(sub.pts * s.TimeScale) + in.TimeOffset + sub.start_display_time * 1000LL;
  s.CurrentTime = shown;
  // An end at or before the start gives length 0, rather than an unsigned wrap.
  const uint32_t length = sub.end_display_time > sub.start_display_time ? sub.end_display_time - sub.start_display_time : 0;
  sub.end_display_time = length;
  sub.start_display_time = 0;
  for (TOutputStream* os : s.Outputs) {
    if (os->Copy || Ended(*os, stRead) || !os->Encoder) continue;
    // Time relative to the output's start. Earlier subtitles are dropped; one at or past
    // RecordingTime ends the stream instead.
    const int64_t t = shown - os->Settings.StartTime;
    if (t < 0) continue;
    if (os->Settings.RecordingTime != INT64_MAX && t >= os->Settings.RecordingTime) {
      EndStream(*os, stRead);
      continue;
    }
    sub.pts = t;
    // Encoded here, on the reading stage; the packet is written in its turn on the encoding one.
    constexpr int MaxSubtitleSize = 1024 * 1024;
    // A 1 MiB buffer is filled by the encoder and then shrunk to the encoded size.
    TPacket packet(Lib.av_packet_alloc());
    if (!packet) throw EFFmpegError("Out of memory");
    CheckResult(Lib.av_new_packet(packet.get(), MaxSubtitleSize), "Out of memory");
    const int size = Lib.avcodec_encode_subtitle(os->Encoder.get(), packet->data, MaxSubtitleSize, &sub);
    if (size < 0) {
      if (!os->Optional) throw EFFmpegError("Subtitle encoding failed");
      // A track nobody asked for must not cost the conversion: it ends here.
      Log(llWarning, Format("Subtitle encoding failed; output stream #%d of the subtitles ends here", os->Stream->index));
      EndStream(*os, stRead);
      continue;
    }
    Lib.av_shrink_packet(packet.get(), size);
    // t is in µs and length in ms; both are rescaled to the stream's time base.
    packet->pts = packet->dts = Lib.av_rescale_q(t, AV_TIME_BASE_Q, os->Stream->time_base);
    packet->duration = Lib.av_rescale_q(length, AVRational{1, 1000}, os->Stream->time_base);
    // Designated initialisers run in order, so .Packet takes the raw pointer before OwnedPacket
    // takes ownership of the packet.
    Send(stRead, {.Kind = TStageItem::kWrite, .Output = os, .Packet = packet.get(), .OwnedPacket = std::move(packet)});
  }
}
