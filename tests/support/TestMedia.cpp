/*
 * Builds short test clips with the FFmpeg entry points reached through Lib, and reads clips back
 * for assertions. Generation gives each video and audio stream a TGenStream: a filter graph pulled
 * into an encoder whose packets go to one shared muxer. Subtitle cues are encoded and written
 * before any other packet. Generate interleaves video and audio by picking the stream whose next
 * frame is earlier. Any failure throws TGenError, and MakeTestMedia returns its text. DecodeAll,
 * InspectMedia and MarkedCorners check the results: frame and error counts, probe facts, and which
 * picture corners carry the red mark.
 */
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "media/Bitmap24.h"
#include "media/FFUtils.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegRAII.h"
#include "media/UnicodeProtocol.h"
#include "probe/AVProbe.h"

// ASSERT_TRUE returns only from this function. A caller that must stop on failure needs
// ASSERT_NO_FATAL_FAILURE or a HasFatalFailure check. The loader's message is printed when the
// load fails.
void RequireConverterLibraries() {
  TFFmpegLoader& loader = TFFmpegLoader::Instance();
  ASSERT_TRUE(loader.Load(ConverterLibraries)) << loader.LastErrorMessage();
}

namespace {

// Thrown for every failure while generating; MakeTestMedia catches it as a std::exception.
struct TGenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Only negative results are errors. av_strerror fills the buffer, and the message becomes `what`,
// a colon, then that text. Zero and positive results pass through untouched.
void Check(int result, const char* what) {
  if (result < 0) {
    char text[256] = {};
    Lib.av_strerror(result, text, sizeof text);
    throw TGenError(Format("%s: %s", what, text));
  }
}

// One generated stream: a filter source feeding an encoder feeding the muxer.
struct TGenStream {
  // INT64_MAX means no jump: no dts reaches it, so WritePackets shifts nothing.
  int64_t JumpAt = INT64_MAX;  // in the stream's time base
  // Added to both dts and pts of each packet at or past JumpAt, in the stream's time base.
  int64_t JumpBy = 0;
  TCodecContext Encoder;
  TFilterGraph Graph;
  // Lives inside Graph; Step pulls each frame from here.
  AVFilterContext* Sink = nullptr;
  AVStream* Stream = nullptr;
  // Set once the sink reports end of stream; NextStream then stops choosing this stream.
  bool SourceDone = false;
  // Set when the encoder answers end of file after its flush.
  bool EncoderDone = false;
};

// Throws instead of returning null, so callers can use the codec directly.
const AVCodec* FindEncoder(const std::string& name) {
  const AVCodec* codec = Lib.avcodec_find_encoder_by_name(name.c_str());
  if (!codec) throw TGenError("no encoder " + name);
  return codec;
}

// The sink is made first and offered to the parser under the "out" label, so the description's
// unlabelled output is wired into it.
void BuildGraph(TGenStream& s, const std::string& description, bool audio) {
  s.Graph.reset(Lib.avfilter_graph_alloc());
  if (!s.Graph) throw TGenError("avfilter_graph_alloc");
  const AVFilter* sink = Lib.avfilter_get_by_name(audio ? "abuffersink" : "buffersink");
  Check(Lib.avfilter_graph_create_filter(&s.Sink, sink, "out", nullptr, nullptr, s.Graph.get()),
        "create sink");
  TFilterInOut inputs(Lib.avfilter_inout_alloc());
  if (!inputs) throw TGenError("avfilter_inout_alloc");
  inputs->name = Lib.av_strdup("out");
  inputs->filter_ctx = s.Sink;
  // Released because avfilter_graph_parse_ptr takes the list and may replace it. Whatever is left
  // in `in` and `out` is freed below, before the result is checked, so a parse failure frees them
  // too.
  AVFilterInOut* in = inputs.release();
  AVFilterInOut* out = nullptr;
  const int parsed = Lib.avfilter_graph_parse_ptr(s.Graph.get(), description.c_str(), &in, &out, nullptr);
  Lib.avfilter_inout_free(&in);
  Lib.avfilter_inout_free(&out);
  Check(parsed, "parse graph");
  Check(Lib.avfilter_graph_config(s.Graph.get(), nullptr), "configure graph");
}

void OpenEncoder(TGenStream& s, const AVCodec* codec, AVFormatContext* oc) {
  // The global-header flag must be set before avcodec_open2 for the encoder to put its headers in
  // extradata. The muxer needs that for formats that ask for global headers.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) s.Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(Lib.avcodec_open2(s.Encoder.get(), codec, nullptr), "open encoder");
  s.Stream = Lib.avformat_new_stream(oc, nullptr);
  if (!s.Stream) throw TGenError("avformat_new_stream");
  // The stream starts with the encoder's time base, but avformat_write_header may change it. That
  // is why WritePackets rescales every packet and Generate computes the jump points only after the
  // header.
  s.Stream->time_base = s.Encoder->time_base;
  Check(Lib.avcodec_parameters_from_context(s.Stream->codecpar, s.Encoder.get()), "stream parameters");
}

void AddVideo(TGenStream& s, const TTestMediaSpec& spec, AVFormatContext* oc) {
  const AVCodec* codec = FindEncoder(spec.VideoCodec);
  s.Encoder.reset(Lib.avcodec_alloc_context3(codec));
  AVCodecContext* c = s.Encoder.get();
  c->width = spec.Width;
  c->height = spec.Height;
  // The time base is one frame period: 25/1 fps gives 1/25 s, so each frame's pts advances by one.
  c->time_base = AVRational{spec.FrameRateDen, spec.FrameRateNum};
  c->framerate = AVRational{spec.FrameRateNum, spec.FrameRateDen};
  // The encoder's first listed pixel format is the default. An unknown spec.PixelFormat makes
  // av_get_pix_fmt return AV_PIX_FMT_NONE, and the next line throws.
  c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
  if (!spec.PixelFormat.empty()) c->pix_fmt = Lib.av_get_pix_fmt(spec.PixelFormat.c_str());
  if (c->pix_fmt == AV_PIX_FMT_NONE) throw TGenError("no pixel format " + spec.PixelFormat);
  c->bit_rate = spec.VideoBitRate;
  c->gop_size = 12;
  c->thread_count = 1;
  // Zero in the spec means not described, so the encoder's own default stays. Any other value is
  // cast straight to the library enum.
  if (spec.ColourPrimaries) c->color_primaries = static_cast<AVColorPrimaries>(spec.ColourPrimaries);
  if (spec.ColourTransfer) c->color_trc = static_cast<AVColorTransferCharacteristic>(spec.ColourTransfer);
  if (spec.ColourMatrix) c->colorspace = static_cast<AVColorSpace>(spec.ColourMatrix);
  if (spec.ColourRange) c->color_range = static_cast<AVColorRange>(spec.ColourRange);
  // Only a positive numerator sets the aspect; the value is copied onto the stream after the
  // encoder opens.
  if (spec.SampleAspectNum > 0) c->sample_aspect_ratio = AVRational{spec.SampleAspectNum, spec.SampleAspectDen};
  if (spec.Interlaced) {
    c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    // Top field first, matching the interlace filter's scan=tff below.
    c->field_order = AV_FIELD_TT;
  }
  OpenEncoder(s, codec, oc);
  s.Stream->sample_aspect_ratio = c->sample_aspect_ratio;
  if (!spec.VideoLanguage.empty()) Lib.av_dict_set(&s.Stream->metadata, "language", spec.VideoLanguage.c_str(), 0);
  // A nonzero rotation goes either into the "rotate" metadata tag or, by default, into
  // display-matrix side data of nine 32-bit values.
  if (spec.Rotation != 0 && spec.RotationAsTag) {
    Lib.av_dict_set(&s.Stream->metadata, "rotate", std::to_string(spec.Rotation).c_str(), 0);
  } else if (spec.Rotation != 0) {
    auto* matrix = reinterpret_cast<int32_t*>(
        Lib.av_stream_new_side_data(s.Stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    if (!matrix) throw TGenError("av_stream_new_side_data");
    // Set takes the clockwise angle (a phone's portrait clip: 90), though get reads it back
    // counter-clockwise.
    Lib.av_display_rotation_set(matrix, spec.Rotation);
  }
  // An interlaced frame weaves two fields of a source at twice the rate.
  const int sourceRateNum = spec.Interlaced ? 2 * spec.FrameRateNum : spec.FrameRateNum;
  // Example: a 160x120 spec at 25/1 for 1 s gives testsrc=size=160x120:rate=25/1:duration=1.
  // Interlaced doubles the rate to 50/1.
  std::string chain = Format("testsrc=size=%dx%d:rate=%d/%d:duration=%g", spec.Width, spec.Height, sourceRateNum,
                             spec.FrameRateDen, spec.Duration);
  // The pattern scrolls a fiftieth of the width each field: the fields of a frame differ
  // plainly at every upright edge.
  if (spec.Interlaced) chain += ",scroll=horizontal=0.02";
  // Drawn after the scroll, so the mark stays fixed in the corner while the pattern behind it
  // moves.
  if (spec.MarkTopLeft) chain += ",drawbox=x=0:y=0:w=iw/8:h=ih/8:color=red:t=fill";
  // Weaves each pair of source fields into one frame, halving the rate back to the frame rate.
  if (spec.Interlaced) chain += ",interlace=scan=tff";
  // The graph's last filter converts to the encoder's pixel format, so frames reach the encoder in
  // the format it was opened with.
  chain += Format(",format=pix_fmts=%s", Lib.av_get_pix_fmt_name(c->pix_fmt));
  BuildGraph(s, chain, false);
}

void AddAudio(TGenStream& s, const TTestMediaSpec& spec, AVFormatContext* oc) {
  const AVCodec* codec = FindEncoder(spec.AudioCodec);
  s.Encoder.reset(Lib.avcodec_alloc_context3(codec));
  AVCodecContext* c = s.Encoder.get();
  // The codec's first listed sample format, or packed 16-bit when it lists none.
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  c->sample_rate = spec.SampleRate;
  // The channel count becomes the library's default layout for that count. The layout's
  // description is passed to aformat below, so the graph delivers exactly that layout.
  Lib.av_channel_layout_default(&c->ch_layout, spec.Channels);
  c->bit_rate = spec.AudioBitRate;
  // One tick per sample, so audio positions count samples.
  c->time_base = AVRational{1, spec.SampleRate};
  OpenEncoder(s, codec, oc);
  if (!spec.AudioLanguage.empty()) Lib.av_dict_set(&s.Stream->metadata, "language", spec.AudioLanguage.c_str(), 0);
  char layout[64] = {};
  Lib.av_channel_layout_describe(&c->ch_layout, layout, sizeof layout);
  BuildGraph(s,
             Format("sine=frequency=440:beep_factor=4:sample_rate=%d:duration=%g,"
                    "aformat=sample_fmts=%s:channel_layouts=%s",
                    spec.SampleRate, spec.Duration, Lib.av_get_sample_fmt_name(c->sample_fmt), layout),
             true);
  // Encoders with a fixed frame size need every frame to be that size, so the sink cuts its output
  // to it. Variable-size encoders take frames as the sink delivers them.
  if (c->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
    Lib.av_buffersink_set_frame_size(s.Sink, static_cast<unsigned>(c->frame_size));
}

// Enough of a style sheet for the text encoders, which take their styles from it.
constexpr const char* AssHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

void AddSubtitles(TGenStream& s, const TTestMediaSpec& spec, AVFormatContext* oc) {
  const AVCodec* codec = FindEncoder(spec.SubtitleCodec);
  s.Encoder.reset(Lib.avcodec_alloc_context3(codec));
  AVCodecContext* c = s.Encoder.get();
  // A microsecond time base, so cue times can be given in AV_TIME_BASE units.
  c->time_base = AV_TIME_BASE_Q;
  const size_t length = std::strlen(AssHeader);
  // Allocated from the library's allocator with one extra zeroed byte, so the header ends in a
  // NUL; the codec context holds it from here.
  c->subtitle_header = static_cast<uint8_t*>(Lib.av_mallocz(length + 1));
  if (!c->subtitle_header) throw TGenError("av_mallocz");
  std::memcpy(c->subtitle_header, AssHeader, length);
  c->subtitle_header_size = static_cast<int>(length);
  OpenEncoder(s, codec, oc);
}

// The cues go to the muxer first; its interleaving puts them among the other packets.
void WriteCues(TGenStream& s, const TTestMediaSpec& spec, AVFormatContext* oc, AVPacket* pkt) {
  // One cue per whole second below Duration: 1.0 gives one cue at 0, and 2.5 gives three, at 0, 1
  // and 2.
  for (int second = 0; second < spec.Duration; ++second) {
    AVSubtitle sub{};
    sub.num_rects = 1;
    // The rect array and rect come from av_mallocz, and the text from av_strdup, so
    // avsubtitle_free can release them all.
    sub.rects = static_cast<AVSubtitleRect**>(Lib.av_mallocz(sizeof(AVSubtitleRect*)));
    if (!sub.rects) throw TGenError("av_mallocz");
    sub.rects[0] = static_cast<AVSubtitleRect*>(Lib.av_mallocz(sizeof(AVSubtitleRect)));
    if (!sub.rects[0]) {
      Lib.avsubtitle_free(&sub);
      throw TGenError("av_mallocz");
    }
    sub.rects[0]->type = SUBTITLE_ASS;
    sub.rects[0]->ass = Lib.av_strdup(Format("%d,0,Default,,0,0,0,,Line %d", second, second).c_str());
    sub.pts = second * int64_t{AV_TIME_BASE};
    sub.end_display_time = 800;
    // A 64 KiB buffer. A negative result from av_new_packet passes through as size, so Check
    // reports it after the subtitle has been freed.
    const int made = Lib.av_new_packet(pkt, 64 * 1024);
    const int size = made < 0 ? made : Lib.avcodec_encode_subtitle(s.Encoder.get(), pkt->data, pkt->size, &sub);
    Lib.avsubtitle_free(&sub);
    Check(size, "encode subtitle");
    // Trims the packet to the bytes the encoder wrote.
    Lib.av_shrink_packet(pkt, size);
    // Start and 800 ms length are rescaled into the stream's time base, which the header may have
    // set.
    pkt->pts = pkt->dts = Lib.av_rescale_q(second * int64_t{AV_TIME_BASE}, AV_TIME_BASE_Q, s.Stream->time_base);
    pkt->duration = Lib.av_rescale_q(800, AVRational{1, 1000}, s.Stream->time_base);
    pkt->stream_index = s.Stream->index;
    Check(Lib.av_interleaved_write_frame(oc, pkt), "write subtitle");
  }
}

// Drains every packet the encoder has ready into the muxer.
void WritePackets(TGenStream& s, AVFormatContext* oc, AVPacket* pkt) {
  for (;;) {
    const int r = Lib.avcodec_receive_packet(s.Encoder.get(), pkt);
    // EAGAIN means the encoder wants more input. EOF means it has been flushed and emptied.
    if (r == AVERROR(EAGAIN)) return;
    if (r == AVERROR_EOF) {
      s.EncoderDone = true;
      return;
    }
    Check(r, "receive packet");
    // Encoder ticks go to the muxer's time base, which may differ after the header was written.
    Lib.av_packet_rescale_ts(pkt, s.Encoder->time_base, s.Stream->time_base);
    // Example in a 1/25 base with JumpAt 12 and JumpBy 50: a packet with dts 12 is written at 62,
    // while dts 11 stays at 11.
    if (pkt->dts != AV_NOPTS_VALUE && pkt->dts >= s.JumpAt) {
      pkt->dts += s.JumpBy;
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += s.JumpBy;
    }
    pkt->stream_index = s.Stream->index;
    Check(Lib.av_interleaved_write_frame(oc, pkt), "write packet");
  }
}

// Moves one frame (or the end of stream) from the source to the encoder.
void Step(TGenStream& s, AVFormatContext* oc, AVFrame* frame, AVPacket* pkt) {
  // Each call moves at most one frame. End of stream from the sink flushes the encoder with a null
  // frame, after which WritePackets sees EOF.
  const int r = Lib.av_buffersink_get_frame(s.Sink, frame);
  if (r == AVERROR_EOF) {
    s.SourceDone = true;
    Check(Lib.avcodec_send_frame(s.Encoder.get(), nullptr), "flush encoder");
  } else {
    Check(r, "pull frame");
    // From the sink's time base into the encoder's.
    frame->pts = Lib.av_rescale_q(frame->pts, Lib.av_buffersink_get_time_base(s.Sink),
                                  s.Encoder->time_base);
    // Clears any picture type the source set, so the encoder chooses frame types itself.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    const int sent = Lib.avcodec_send_frame(s.Encoder.get(), frame);
    // The frame is unreferenced before the check, so a failed send does not keep its buffers.
    Lib.av_frame_unref(frame);
    Check(sent, "send frame");
  }
  WritePackets(s, oc, pkt);
}

// The stream whose next frame is earliest, so the muxer gets packets in time order.
TGenStream* NextStream(TGenStream* a, TGenStream* b, const int64_t* next) {
  // A missing or finished stream yields the other one. Null means both are done, which ends
  // Generate's loop.
  if (!a || a->SourceDone) return (b && !b->SourceDone) ? b : nullptr;
  if (!b || b->SourceDone) return a;
  // next holds video frames and audio samples, each in its own time base; ties go to a. Example:
  // video at 3 of 1/25 (0.12 s) against audio at 4608 of 1/44100 (about 0.104 s) picks audio.
  return Lib.av_compare_ts(next[0], a->Encoder->time_base, next[1], b->Encoder->time_base) <= 0 ? a : b;
}

void Generate(const std::string& path, const TTestMediaSpec& spec) {
  AVFormatContext* raw = nullptr;
  // The decoded name is what the format is guessed from when spec.Container is empty; the raw path
  // goes to OpenOutputFile.
  const std::string display = DecodeFileName(path);
  Check(Lib.avformat_alloc_output_context2(&raw, nullptr,
                                           spec.Container.empty() ? nullptr : spec.Container.c_str(),
                                           display.c_str()),
        "output context");
  TOutputFormat oc(raw);
  TGenStream video, audio;
  if (!spec.VideoCodec.empty()) AddVideo(video, spec, oc.get());
  if (!spec.AudioCodec.empty()) AddAudio(audio, spec, oc.get());
  TGenStream subtitles;
  if (!spec.SubtitleCodec.empty()) AddSubtitles(subtitles, spec, oc.get());
  for (const auto& [key, value] : spec.Tags) Lib.av_dict_set(&oc->metadata, key.c_str(), value.c_str(), 0);
  for (const TTestChapter& c : spec.Chapters) {
    // Chapters are the muxer's to free, so they come from the library's allocator.
    auto* chapter = static_cast<AVChapter*>(Lib.av_mallocz(sizeof(AVChapter)));
    if (!chapter) throw TGenError("av_mallocz");
    // Ids run from 1 in the order of spec.Chapters, and times are in milliseconds, so Start 1.5
    // gives 1500.
    chapter->id = static_cast<int64_t>(oc->nb_chapters) + 1;
    chapter->time_base = AVRational{1, 1000};
    chapter->start = static_cast<int64_t>(c.Start * 1000);
    chapter->end = static_cast<int64_t>(c.End * 1000);
    Lib.av_dict_set(&chapter->metadata, "title", c.Title.c_str(), 0);
    // On failure the chapter is not in the array, so its dictionary and the chapter itself are
    // freed here before throwing.
    if (Lib.av_dynarray_add_nofree(&oc->chapters, reinterpret_cast<int*>(&oc->nb_chapters), chapter) < 0) {
      Lib.av_dict_free(&chapter->metadata);
      Lib.av_free(chapter);
      throw TGenError("av_dynarray_add_nofree");
    }
  }
  std::unique_ptr<TUnicodeFile> io;
  Check(OpenOutputFile(oc.get(), io, path, nullptr), "open output");
  // The header may change each stream's time base, so the jump points below are computed after it.
  Check(Lib.avformat_write_header(oc.get(), nullptr), "write header");
  for (TGenStream* s : {&video, &audio})
    if (s->Stream && spec.JumpAt >= 0) {
      // Example: JumpAt 0.4 s is 400000 µs, which becomes 10 in a 1/25 base. Only video and audio
      // are shifted; cues keep their times.
      s->JumpAt = Lib.av_rescale_q(static_cast<int64_t>(spec.JumpAt * AV_TIME_BASE), AV_TIME_BASE_Q, s->Stream->time_base);
      s->JumpBy = Lib.av_rescale_q(static_cast<int64_t>(spec.JumpBy * AV_TIME_BASE), AV_TIME_BASE_Q, s->Stream->time_base);
    }
  TFrame frame(Lib.av_frame_alloc());
  TPacket pkt(Lib.av_packet_alloc());
  // Cues go in before any video or audio packet; the muxer's interleaving queues them until their
  // time comes.
  if (subtitles.Encoder) WriteCues(subtitles, spec, oc.get(), pkt.get());
  TGenStream* v = video.Encoder ? &video : nullptr;
  TGenStream* a = audio.Encoder ? &audio : nullptr;
  // Each stream's position: frames for video, samples for audio. Both start at zero.
  int64_t next[2] = {0, 0};
  while (TGenStream* s = NextStream(v, a, next)) {
    Step(*s, oc.get(), frame.get(), pkt.get());
    // Video advances one frame per step. Audio advances by the encoder's frame size, so 1152 adds
    // 1152, or by 1024 when the encoder has none. The count only orders the two streams.
    const int64_t step = s == v ? 1 : (s->Encoder->frame_size > 0 ? s->Encoder->frame_size : 1024);
    next[s == v ? 0 : 1] += step;
  }
  Check(Lib.av_write_trailer(oc.get()), "write trailer");
  if (io) oc->pb = nullptr;
}

}  // namespace

// Every exception becomes the returned text, not only TGenError; success returns the empty string.
std::string MakeTestMedia(const std::string& path, const TTestMediaSpec& spec) {
  try {
    Generate(path, spec);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Same as passing no callback.
TDecodedCounts DecodeAll(const std::string& path) { return DecodeAll(path, nullptr); }

TDecodedCounts DecodeAll(const std::string& path, const std::function<void(const AVFrame&, double)>& onPicture) {
  TDecodedCounts counts;
  AVFormatContext* raw = nullptr;
  // A file that does not open, or whose stream info cannot be read, counts as one error with no
  // frames.
  if (Lib.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return {0, 0, 1};
  TInputFormat ctx(raw);
  if (Lib.avformat_find_stream_info(raw, nullptr) < 0) return {0, 0, 1};
  // One slot per stream, indexed by stream number. Slots stay empty for subtitles, other types and
  // streams with no decoder, and their packets are skipped.
  std::vector<TCodecContext> decoders(raw->nb_streams);
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    // Subtitle decoders do not take part in the send/receive interface.
    const AVMediaType type = raw->streams[i]->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodec* codec = Lib.avcodec_find_decoder(raw->streams[i]->codecpar->codec_id);
    if (!codec) continue;
    decoders[i].reset(Lib.avcodec_alloc_context3(codec));
    Lib.avcodec_parameters_to_context(decoders[i].get(), raw->streams[i]->codecpar);
    // A decoder that fails to open adds one error but keeps its slot.
    if (Lib.avcodec_open2(decoders[i].get(), codec, nullptr) < 0) ++counts.Errors;
  }
  TPacket pkt(Lib.av_packet_alloc());
  TFrame frame(Lib.av_frame_alloc());
  // Takes every frame the decoder has ready. For video with a known best-effort timestamp, the
  // callback gets seconds: 50 in a 1/25 base gives 2.0.
  auto drain = [&](unsigned i) {
    while (Lib.avcodec_receive_frame(decoders[i].get(), frame.get()) >= 0) {
      const bool video = decoders[i]->codec_type == AVMEDIA_TYPE_VIDEO;
      (video ? counts.VideoFrames : counts.AudioFrames)++;
      if (video && onPicture && frame->best_effort_timestamp != AV_NOPTS_VALUE)
        onPicture(*frame, frame->best_effort_timestamp * av_q2d(raw->streams[i]->time_base));
      Lib.av_frame_unref(frame.get());
    }
  };
  while (Lib.av_read_frame(raw, pkt.get()) >= 0) {
    const unsigned i = static_cast<unsigned>(pkt->stream_index);
    if (decoders[i]) {
      if (Lib.avcodec_send_packet(decoders[i].get(), pkt.get()) < 0) ++counts.Errors;
      drain(i);
    }
    Lib.av_packet_unref(pkt.get());
  }
  // A null packet puts each decoder into flush mode, then its last frames are drained. Flush
  // errors are not counted.
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (decoders[i]) {
      Lib.avcodec_send_packet(decoders[i].get(), nullptr);
      drain(i);
    }
  return counts;
}

TMediaFacts InspectMedia(const std::string& path) {
  TMediaFacts facts;
  TAVProbe probe;
  // A file the probe cannot load leaves every fact at its default, with Opened false.
  if (!probe.LoadFile(path)) return facts;
  facts.Opened = true;
  facts.VideoStreams = probe.VideoStreamCount();
  facts.AudioStreams = probe.AudioStreamCount();
  TFileStreamInfo file;
  // The probe's duration is taken as microseconds.
  if (probe.GetFileStreamInfo(file)) facts.Seconds = file.Duration / 1e6;
  TVideoStreamInfo video;
  if (probe.GetVideoStreamInfo(-1, video)) {
    facts.VideoCodec = Lib.avcodec_get_name(probe.FormatContext()->streams[probe.FirstVideoStream()]->codecpar->codec_id);
    facts.Width = video.Width;
    facts.Height = video.Height;
  }
  return facts;
}

namespace {

struct TRgb {
  double R = 0, G = 0, B = 0;
};

// The mark is an eighth of each side: a patch well inside it, at each corner, is looked at.
template <typename Sample>
std::string CornersOf(int width, int height, Sample sample) {
  // Bit 0 of c picks the right side and bit 1 the bottom, so the names follow c: 0 tl, 1 tr, 2 bl,
  // 3 br.
  static constexpr const char* Names[] = {"tl", "tr", "bl", "br"};
  std::string corners;
  // Patches are a 24th of each side, at least one pixel, set in by a 16th from each edge. For
  // 160x120 that is 6x5 pixels starting at (10, 7) for the top left, inside the 20x15 mark.
  const int pw = std::max(width / 24, 1), ph = std::max(height / 24, 1);
  for (int c = 0; c < 4; ++c) {
    const int x0 = (c & 1) ? width - width / 16 - pw : width / 16, y0 = (c & 2) ? height - height / 16 - ph : height / 16;
    TRgb sum;
    for (int y = y0; y < y0 + ph; ++y)
      for (int x = x0; x < x0 + pw; ++x) {
        const TRgb p = sample(x, y);
        sum.R += p.R, sum.G += p.G, sum.B += p.B;
      }
    const double n = double(pw) * ph;
    // A corner counts as red when its average R is above 150 and its G and B are below 100. Names
    // are joined by single spaces in tl, tr, bl, br order.
    if (sum.R / n > 150 && sum.G / n < 100 && sum.B / n < 100) corners += std::string(corners.empty() ? "" : " ") + Names[c];
  }
  return corners;
}

}  // namespace

std::string MarkedCorners(const AVFrame& picture) {
  const AVPixFmtDescriptor* d = Lib.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
  // Only planar formats with at least three components, an 8-bit first component and no RGB or
  // palette flag pass. The sampler below reads their three planes as Y, U and V.
  if (!d || d->nb_components < 3 || d->comp[0].depth != 8 || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) ||
      !(d->flags & AV_PIX_FMT_FLAG_PLANAR))
    return "not 8-bit YUV";
  // Full range comes either from the colour range or from the YUVJ formats.
  const bool full = picture.color_range == AVCOL_RANGE_JPEG || picture.format == AV_PIX_FMT_YUVJ420P ||
                    picture.format == AV_PIX_FMT_YUVJ422P || picture.format == AV_PIX_FMT_YUVJ444P;
  return CornersOf(picture.width, picture.height, [&](int x, int y) {
    // Chroma coordinates shift by the subsampling; in 4:2:0 both halve, so pixel (10, 7) reads
    // chroma (5, 3).
    const int cx = x >> d->log2_chroma_w, cy = y >> d->log2_chroma_h;
    const double yy = picture.data[0][y * picture.linesize[0] + x];
    const double u = picture.data[1][cy * picture.linesize[1] + cx] - 128.0;
    const double v = picture.data[2][cy * picture.linesize[2] + cx] - 128.0;
    // Limited range stretches luma from 16..235 by 1.164 (255/219), and chroma by 1.138 (255/224),
    // before the BT.601 coefficients are applied.
    const double l = full ? yy : 1.164 * (yy - 16);
    const double k = full ? 1.0 : 1.138;  // chroma of limited range spans 224 of 255
    return TRgb{l + k * 1.402 * v, l - k * (0.344 * u + 0.714 * v), l + k * 1.772 * u};
  });
}

std::string MarkedCorners(const TBitmap24& picture) {
  return CornersOf(picture.Width, picture.Height, [&](int x, int y) {
    const uint8_t* p = picture.Row(y) + 3 * x;
    // The three bytes of a pixel are taken in blue, green, red order, so p[2] is red.
    return TRgb{double(p[2]), double(p[1]), double(p[0])};
  });
}
