// The filter graphs between the decoders and the encoders.
#include <cmath>
#include <utility>

#include "engine/TranscodeRun.h"
#include "media/Rotation.h"

// Builds the video filter text in a fixed order: deinterlace, rotation, crop, scale to the
// reference size, the user's filters, then the pixel format. Each piece ends with a comma, so the
// result is a comma-joined chain.
std::string TTranscodeRun::VideoChain(const TOutputStream& os, int width, int height) {
  const TFileOptions& s = os.Settings;
  std::string chain;
  // Fields belong to the picture as it was stored, so they are woven before anything turns
  // or cuts it. Only pictures coded as fields are touched; the field order is each picture's
  // own unless "top" sets it.
  if (Options.Deinterlace)
    chain += Format("yadif=mode=send_frame:parity=%s:deint=interlaced,",
                    Options.TopFieldFirst < 0 ? "auto" : Options.TopFieldFirst ? "tff" : "bff");
  // A picture stored turned is shown upright; crop margins and sizes refer to the upright one.
  const int rotation = StreamRotation(os.Source->Stream);
  if (rotation != 0) {
    chain += RotationFilters(rotation) + ",";
    // The width and height are swapped so that the crop sizes below are measured on the upright
    // picture.
    if (SwapsSides(rotation)) std::swap(width, height);
  }
  // The crop sizes are computed even when no crop is set; then they equal the picture size. For
  // example, 1920x1080 with a left crop of 100 and a right crop of 20 gives cw 1800.
  const int cw = width - s.CropLeft - s.CropRight, ch = height - s.CropTop - s.CropBottom;
  if (s.CropLeft || s.CropRight || s.CropTop || s.CropBottom) {
    // This check runs only when some margin is set. Margins that meet or overlap leave a size of
    // zero or less.
    if (cw <= 0 || ch <= 0) throw EFFmpegError("Error opening filters: the crop leaves no picture");
    chain += Format("crop=%d:%d:%d:%d,", cw, ch, s.CropLeft, s.CropTop);
  }
  // A reference size of zero or less means the cropped size is kept. With a crop to 1800x1080 and
  // a reference of 1920x1080, a scale to 1920:1080 is added.
  int ow = s.CropReferenceWidth > 0 ? s.CropReferenceWidth : cw;
  int oh = s.CropReferenceHeight > 0 ? s.CropReferenceHeight : ch;
  if (os.Type == AVMEDIA_TYPE_VIDEO && (ow != cw || oh != ch))
    chain += Format("scale=%d:%d:flags=0x%X,", ow, oh, static_cast<unsigned>(Options.ScalerFlags));
  // The user's filters come after the crop and the scaler but before the format, so the encoder
  // still gets a format it accepts.
  if (!s.VideoFilters.empty()) chain += s.VideoFilters + ",";
  const AVPixelFormat* formats = os.Codec->pix_fmts;
  AVPixelFormat wanted = s.PixelFormat;
  if (wanted != AV_PIX_FMT_NONE && formats) {
    // An encoder that cannot take the asked format gets the nearest one it can.
    bool supported = false;
    // The encoder's list ends at AV_PIX_FMT_NONE; the scan only asks whether the wanted format
    // appears in it.
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) supported = supported || *f == wanted;
    if (!supported) {
      const AVPixelFormat nearest = Lib.avcodec_find_best_pix_fmt_of_list(formats, wanted, 0, nullptr);
      Options.WarnOnce(Format("The encoder %s cannot take pixel format %s; %s is used", os.Codec->name,
                           Lib.av_get_pix_fmt_name(wanted), Lib.av_get_pix_fmt_name(nearest)));
      wanted = nearest;
    }
  }
  // The DV rule applies only when no pixel format was asked for.
  if (wanted == AV_PIX_FMT_NONE && os.Codec->id == AV_CODEC_ID_DVVIDEO) {
    // DV fixes the sampling by its norm: 4:1:1 for 480 lines, 4:2:0 for 576. A user filter
    // (letterbox bars) may change the height after the scaler; the NTSC rate tells then.
    const AVRational rate = OutputFrameRate(os);
    // The rate counts as NTSC only when it is valid and within 0.01 of 30000/1001.
    const bool ntscRate = rate.num > 0 && rate.den > 0 && std::abs(av_q2d(rate) - 30000.0 / 1001) < 0.01;
    // A height of 480 picks 4:1:1, and 576 picks 4:2:0. Any other height, such as 360, picks 4:1:1
    // only at the NTSC rate.
    const bool ntsc = oh == 480 || (oh != 576 && ntscRate);
    wanted = ntsc ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
  } else if (wanted == AV_PIX_FMT_NONE && formats) {
    // os.Filter.Format already holds the decoded format, because BuildFilter stores it before
    // calling this. The encoder's format closest to it is chosen.
    wanted = Lib.avcodec_find_best_pix_fmt_of_list(formats, static_cast<AVPixelFormat>(os.Filter.Format), 0, nullptr);
  }
  if (wanted != AV_PIX_FMT_NONE) chain += Format("format=pix_fmts=%s,", Lib.av_get_pix_fmt_name(wanted));
  // "null" passes frames through unchanged, so the graph still has a filter between source and
  // sink.
  if (chain.empty()) chain = "null,";
  // Removes the trailing comma of the last piece.
  chain.pop_back();
  return chain;
}

// Builds the audio chain: an optional resampler for sync, an optional volume change, and always a
// final aformat with no trailing comma.
std::string TTranscodeRun::AudioChain(const TOutputStream& os) {
  const TFileOptions& s = os.Settings;
  std::string chain;
  // "adrift_threshold": the drift beyond which samples are dropped or padded at once rather
  // than stretched.
  if (Options.AudioSync > 1)
    chain += Format("aresample=async=%d:min_hard_comp=%g:first_pts=0,", Options.AudioSync, Options.AudioDriftThreshold);
  // 256 is unity gain. For example, 512 gives volume=2 and 128 gives volume=0.5.
  if (Options.Volume != 256) chain += Format("volume=%g,", Options.Volume / 256.0);
  const AVCodec* codec = os.Codec;
  // The encoder's first listed sample format is used, or S16 when it lists none. A format set by
  // the user overrides both.
  AVSampleFormat format = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (s.SampleFormat != AV_SAMPLE_FMT_NONE) format = s.SampleFormat;
  const int rate = ClosestSampleRate(codec, s.AudioSampleRate);
  AVChannelLayout layout{};
  // With no channel count set, two channels are used. Only the layout's name is needed, so the
  // layout is freed once described.
  Lib.av_channel_layout_default(&layout, s.AudioChannels > 0 ? s.AudioChannels : 2);
  char layoutName[64] = {};
  Lib.av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
  Lib.av_channel_layout_uninit(&layout);
  chain += Format("aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=%s", Lib.av_get_sample_fmt_name(format),
                  rate, layoutName);
  return chain;
}

// Returns the wanted rate when the codec lists no rates or lists it exactly. Otherwise it returns
// the nearest listed rate, and on a tie the earlier one stays. For example, 44100 and 48000 with
// 32000 wanted give 44100.
int TTranscodeRun::ClosestSampleRate(const AVCodec* codec, int wanted) {
  if (!codec->supported_samplerates) return wanted;
  int best = 0;
  for (const int* r = codec->supported_samplerates; *r; ++r) {
    if (*r == wanted) return wanted;
    if (!best || std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
  }
  Log(llWarning, Format("Requested sampling rate unsupported using closest supported (%d)", best));
  return best;
}

// Records the decoded shape in os.Filter, which RefilterIfChanged later compares against and
// VideoChain reads for the format. It then builds the chain, allocates a new graph and configures
// it; any failure throws.
void TTranscodeRun::BuildFilter(TOutputStream& os, const AVCodecContext* dec) {
  TStreamFilter& f = os.Filter;
  std::string sourceArgs;
  const bool video = os.Type == AVMEDIA_TYPE_VIDEO;
  if (video) {
    f.Width = dec->width;
    f.Height = dec->height;
    f.Format = dec->pix_fmt;
    // An unknown aspect ratio is passed as 0/1.
    const AVRational sar = dec->sample_aspect_ratio.num > 0 ? dec->sample_aspect_ratio : AVRational{0, 1};
    // The source's time base is 1/AV_TIME_BASE, so the frames fed to it must carry times in those
    // units.
    sourceArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", dec->width, dec->height,
                        dec->pix_fmt, AV_TIME_BASE, sar.num, sar.den);
  } else {
    f.SampleRate = dec->sample_rate;
    f.Format = dec->sample_fmt;
    // Frees the layout left from an earlier build before the copy replaces it.
    Lib.av_channel_layout_uninit(&f.Layout);
    CheckResult(Lib.av_channel_layout_copy(&f.Layout, &dec->ch_layout), "Out of memory");
    // A layout with only a channel count gets the default layout for that count, so the
    // description names real channels.
    if (f.Layout.order == AV_CHANNEL_ORDER_UNSPEC) Lib.av_channel_layout_default(&f.Layout, f.Layout.nb_channels);
    char layout[64] = {};
    Lib.av_channel_layout_describe(&f.Layout, layout, sizeof layout);
    sourceArgs = Format("time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", AV_TIME_BASE,
                        dec->sample_rate, Lib.av_get_sample_fmt_name(dec->sample_fmt), layout);
  }
  const std::string chain = video ? VideoChain(os, dec->width, dec->height) : AudioChain(os);
  f.Graph.reset(Lib.avfilter_graph_alloc());
  if (!f.Graph) throw EFFmpegError("Error opening filters!");
  f.Graph->nb_threads = 1;
  // ConfigureGraph returns an empty string on success and an error text otherwise.
  const std::string detail = ConfigureGraph(f, video, sourceArgs, chain);
  if (!detail.empty()) throw EFFmpegError("Error opening filters: " + detail);
}

// Creates the source named "in" and the sink named "out". It then parses the chain between them
// and configures the graph. Every failure returns text and never throws.
std::string TTranscodeRun::ConfigureGraph(TStreamFilter& f, bool video, const std::string& sourceArgs,
                                          const std::string& chain) {
  AVFilterGraph* graph = f.Graph.get();
  if (Lib.avfilter_graph_create_filter(&f.Source, Lib.avfilter_get_by_name(video ? "buffer" : "abuffer"), "in",
                                       sourceArgs.c_str(), nullptr, graph) < 0)
    return "cannot create the source (" + sourceArgs + ")";
  if (Lib.avfilter_graph_create_filter(&f.Sink, Lib.avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                       "out", nullptr, nullptr, graph) < 0)
    return "cannot create the sink";
  // Scalers the graph inserts by itself use the same scaler flags as the explicit scale filter.
  if (video) graph->scale_sws_opts = Lib.av_strdup(Format("flags=0x%X", static_cast<unsigned>(Options.ScalerFlags)).c_str());
  TFilterInOut outputs(Lib.avfilter_inout_alloc()), inputs(Lib.avfilter_inout_alloc());
  if (!outputs || !inputs) return "out of memory";
  // The "in" label joins the start of the chain to the source and the "out" label joins its end to
  // the sink.
  outputs->name = Lib.av_strdup("in");
  outputs->filter_ctx = f.Source;
  inputs->name = Lib.av_strdup("out");
  inputs->filter_ctx = f.Sink;
  // Parsing may change or consume these lists, so ownership moves to plain pointers, which are
  // freed afterwards whether or not parsing worked.
  AVFilterInOut* in = inputs.release();
  AVFilterInOut* out = outputs.release();
  const int parsed = Lib.avfilter_graph_parse_ptr(graph, chain.c_str(), &in, &out, nullptr);
  Lib.avfilter_inout_free(&in);
  Lib.avfilter_inout_free(&out);
  if (parsed < 0) return ErrorText(chain, parsed);
  const int configured = Lib.avfilter_graph_config(graph, nullptr);
  if (configured < 0) return ErrorText(chain, configured);
  return {};
}

// Rebuilds a stream's graph when the decoded pictures or sound change shape, keeping the
// encoder's size and format.
void TTranscodeRun::RefilterIfChanged(TOutputStream& os, const AVFrame* frame) {
  TStreamFilter& f = os.Filter;
  bool changed;
  if (os.Type == AVMEDIA_TYPE_VIDEO) {
    // The shape recorded by the last BuildFilter is compared with this frame.
    changed = frame->width != f.Width || frame->height != f.Height || frame->format != f.Format;
    if (changed)
      Log(llQuiet, Format("Input Stream #%d.%d frame size changed to %dx%d, %s", os.Source->FileIndex,
                          os.Source->Stream->index, frame->width, frame->height,
                          Lib.av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format))));
  } else {
    // For sound, only the channel count is compared, not the channel order.
    changed = frame->sample_rate != f.SampleRate || frame->format != f.Format ||
              frame->ch_layout.nb_channels != f.Layout.nb_channels;
  }
  if (!changed) return;
  // A scratch codec context carries the frame's shape into BuildFilter in place of a decoder. It
  // gets both the picture and the sample format from frame->format, and BuildFilter reads only the
  // fields of the stream's type.
  TCodecContext shape(Lib.avcodec_alloc_context3(nullptr));
  if (!shape) throw EFFmpegError("Out of memory");
  shape->width = frame->width;
  shape->height = frame->height;
  shape->pix_fmt = static_cast<AVPixelFormat>(frame->format);
  shape->sample_fmt = static_cast<AVSampleFormat>(frame->format);
  shape->sample_aspect_ratio = frame->sample_aspect_ratio;
  shape->sample_rate = frame->sample_rate;
  CheckResult(Lib.av_channel_layout_copy(&shape->ch_layout, &frame->ch_layout), "Out of memory");
  if (os.Type == AVMEDIA_TYPE_VIDEO) {
    // Crops follow the new size in proportion, in even amounts.
    TFileOptions& s = os.Settings;
    // Crops are scaled by the size ratio and rounded down to even. For example, 101 at 1920
    // becoming 1280 gives 67, then 66. With no earlier size the amount is kept.
    auto scale = [](int amount, int now, int before) { return before > 0 ? (amount * now / before) & ~1 : amount; };
    // The margins are those of the upright picture.
    int nowW = frame->width, nowH = frame->height, wasW = f.Width, wasH = f.Height;
    // Both sizes are swapped so that the ratios match the margins of the upright picture.
    if (SwapsSides(StreamRotation(os.Source->Stream))) std::swap(nowW, nowH), std::swap(wasW, wasH);
    // These assignments change os.Settings itself, so each later size change scales the crops
    // already rescaled.
    s.CropTop = scale(s.CropTop, nowH, wasH);
    s.CropBottom = scale(s.CropBottom, nowH, wasH);
    s.CropLeft = scale(s.CropLeft, nowW, wasW);
    s.CropRight = scale(s.CropRight, nowW, wasW);
    // The new graph must end at the size and format the encoder was opened with, so those become
    // the reference and the asked format.
    s.CropReferenceWidth = os.Encoder->width;
    s.CropReferenceHeight = os.Encoder->height;
    s.PixelFormat = os.Encoder->pix_fmt;
    s.VideoFilters.clear();  // the user's graph already shaped the encoder's size
  }
  // BuildFilter overwrites the recorded shape with the frame's shape, so the next frame compares
  // against it.
  BuildFilter(os, shape.get());
  // The sink was just recreated, so the encoder's fixed frame size is set on it again. Encoders
  // that accept variable frame sizes are skipped.
  if (os.Type == AVMEDIA_TYPE_AUDIO && os.Encoder->frame_size > 0 &&
      !(os.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
    Lib.av_buffersink_set_frame_size(os.Filter.Sink, static_cast<unsigned>(os.Encoder->frame_size));
}
