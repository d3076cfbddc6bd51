// The transcode step of a task: stream mapping, codec opening, the packet loop, flushing and
// the final report.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "engine/FFmpegFrames.h"
#include "engine/FFmpegInternal.h"
#include "engine/Previewer.h"
#include "media/CodecLock.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/FFmpegLogger.h"

namespace {

// av_get_media_type_string gives null for a type it does not know, and that would reach a %s of
// Format.
const char* KindName(AVMediaType type) {
  const char* name = Lib.av_get_media_type_string(type);
  return name ? name : "unknown";
}

// For example StreamLabel(0, 1, "audio") gives "#0.1 (audio)". Callers often pass the media kind
// rather than a codec name.
std::string StreamLabel(int file, int stream, const char* codec) {
  return Format("#%d.%d (%s)", file, stream, codec);
}

}  // namespace

// One run of Transcode(): everything here lives only while the task converts.
struct TTranscodeRun {
  TCustomFFmpeg& Task;
  TFFmpegOptions& Options;
  // Turns frames into 24-bit bitmaps and back, for the custom hook and the preview.
  TFrameConverter Frames;
  TPreviewer Window;
  // Packet receives each demuxed packet, Decoded the decoder's output and Filtered the
  // buffersink's output. Encoded carries encoder output, copied packets and subtitle packets in
  // turn, never two at once.
  TPacket Packet{Lib.av_packet_alloc()};
  TFrame Decoded{Lib.av_frame_alloc()};
  TFrame Filtered{Lib.av_frame_alloc()};
  TPacket Encoded{Lib.av_packet_alloc()};
  // Microseconds from av_gettime_relative. Report divides the frames written by the time since
  // this moment to get FPS.
  int64_t StartTime = Lib.av_gettime_relative();
  int64_t LastReport = StartTime;
  // INT64_MIN means no preview has been shown yet, so the first frame is never held back by the
  // minimum gap.
  int64_t LastPreview = INT64_MIN;
  int FrameNumber = 0;  // video frames pre-processed so far
  // Opened on the first encoded video packet that needs a statistics line.
  std::unique_ptr<FILE, int (*)(FILE*)> Vstats{nullptr, std::fclose};  // per-frame statistics
  int64_t VstatsBytes = 0;  // video bytes written, for the statistics' averages
  // The input read last, which is passed to OnProgress in every report except the final one.
  int LastFileIndex = 0;
  int64_t LastDuration = 0;  // the last CurrentDuration reported
  int JoinIndex = 0;         // join mode: the input being written
  // True only when a custom hook exists. Cleared when the hook cannot get a bitmap or asks to
  // stop.
  bool HookActive = false;
  bool FrameHooksActive = true;

  explicit TTranscodeRun(TCustomFFmpeg& task) : Task(task), Options(task.Options) {
    // All four buffers are checked together, so any failed allocation aborts before a single
    // stream is touched.
    if (!Packet || !Decoded || !Filtered || !Encoded) throw EFFmpegError("Out of memory");
    HookActive = static_cast<bool>(Task.OnCustomHook);
  }

  void Log(TLogLevel level, const std::string& text) { TFFLogger::Instance().Log(&Task, level, text); }

  // File order, then stream order: the order in which stream maps are consumed.
  std::vector<TOutputStream*> AllOutputStreams() {
    std::vector<TOutputStream*> all;
    for (auto& out : Task.Outputs)
      for (auto& os : out->Streams) all.push_back(os.get());
    return all;
  }

  // --- stream mapping -----------------------------------------------------------------

  TInputStream* FindSource(TOutputStream& os, int outputIndex) {
    (void)outputIndex;
    // The best stream of the kind among the unused ones; in join mode the first input's.
    for (auto& in : Task.Inputs) {
      // The stream av_find_best_stream prefers is tried first, then the rest in index order. A
      // stream qualifies when it has the wanted type, is not discarded and feeds no output yet.
      // Later join inputs are discarded in MapStreams, so only the first input can match in join
      // mode.
      const int best = Lib.av_find_best_stream(in->Context.get(), os.Type, -1, -1, nullptr, 0);
      std::vector<int> order;
      if (best >= 0) order.push_back(best);
      for (int i = 0; i < static_cast<int>(in->Streams.size()); ++i)
        if (i != best) order.push_back(i);
      for (int i : order) {
        TInputStream& s = in->Streams[i];
        if (s.Stream->codecpar->codec_type == os.Type && s.Stream->discard != AVDISCARD_ALL && s.Outputs.empty())
          return &s;
      }
      if (Task.JoinMode) break;
    }
    // None unused: share the last one of the kind.
    TInputStream* last = nullptr;
    // The fallback lets several output streams share the last stream of their kind. A null result
    // makes MapStreams throw.
    for (auto& in : Task.Inputs) {
      for (TInputStream& s : in->Streams)
        if (s.Stream->codecpar->codec_type == os.Type && s.Stream->discard != AVDISCARD_ALL) last = &s;
      if (Task.JoinMode) break;
    }
    return last;
  }

  TInputStream* MappedSource(const TStreamMap& map, AVMediaType type, int fileIndex, int streamIndex) {
    // Both indexes are range-checked before Inputs or Streams are indexed. A mapped stream must
    // also have the same media type as the output stream it feeds.
    if (map.File < 0 || map.File >= Task.InputCount() || map.Stream < 0 ||
        map.Stream >= static_cast<int>(Task.Inputs[map.File]->Streams.size()))
      throw EFFmpegError(Format("Could not find input stream #%d.%d", map.File, map.Stream));
    TInputStream& s = Task.Inputs[map.File]->Streams[map.Stream];
    if (s.Stream->codecpar->codec_type != type)
      throw EFFmpegError(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.File,
                                map.Stream, KindName(s.Stream->codecpar->codec_type), fileIndex, streamIndex,
                                KindName(type)));
    return &s;
  }

  // Each output stream gets a source, either in order from the stream maps or by searching. The
  // source records the output, stops being discarded and, unless the output copies, is marked for
  // decoding. Afterwards every input stream that is still marked Discard is hidden from the
  // demuxer.
  void MapStreams() {
    const auto all = AllOutputStreams();
    // Join mode reads the first input first; the others wait their turn.
    if (Task.JoinMode)
      for (int i = 1; i < Task.InputCount(); ++i)
        for (TInputStream& s : Task.Inputs[i]->Streams) s.Stream->discard = AVDISCARD_ALL;
    // Example: two outputs with two streams and one stream need exactly three maps, taken in the
    // order of AllOutputStreams.
    if (!Options.StreamMaps.empty() && Options.StreamMaps.size() != all.size())
      throw EFFmpegError("Number of stream maps must match number of output streams");
    size_t next = 0;
    for (int f = 0; f < Task.OutputCount(); ++f) {
      TOutputFile& out = *Task.Outputs[f];
      if (out.Streams.empty()) throw EFFmpegError(Format("Output file #%d does not contain any stream", f));
      for (auto& os : out.Streams) {
        const int index = os->Stream->index;
        os->Source = Options.StreamMaps.empty() ? FindSource(*os, f)
                                                : MappedSource(Options.StreamMaps[next++], os->Type, f, index);
        if (!os->Source)
          throw EFFmpegError(Format("Could not find input stream matching output stream #%d.%d (%s)", f, index,
                                    KindName(os->Type)));
        os->Source->Outputs.push_back(os.get());
        os->Source->Discard = false;
        if (!os->Copy) os->Source->DecodingNeeded = true;
      }
    }
    // AVDISCARD_ALL makes the demuxer drop those packets, and with them the cost of reading
    // streams no output uses.
    for (auto& in : Task.Inputs)
      for (TInputStream& s : in->Streams)
        if (s.Discard) s.Stream->discard = AVDISCARD_ALL;
  }

  // --- codecs -------------------------------------------------------------------------

  void CheckCopyAllowed(const TOutputStream& os) {
    // Stream copy never decodes. Anything that needs decoded frames is refused: a custom hook,
    // frame hooks or previews for video, and any volume other than 256 for audio. AudioChain
    // scales by Volume/256, so 256 leaves the sound unchanged.
    if (os.Type == AVMEDIA_TYPE_VIDEO) {
      if (Task.OnCustomHook) throw EFFmpegError("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
      if (!Options.FrameHooks.empty())
        throw EFFmpegError("-vcodec copy and -vhook are incompatible (frames are not decoded)");
      if (Task.PreviewFlags() != 0)
        throw EFFmpegError("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
    }
    if (os.Type == AVMEDIA_TYPE_AUDIO && Options.Volume != 256)
      throw EFFmpegError("-acodec copy and -vol are incompatible (frames are not decoded)");
  }

  // Codec parameters, timing and aspect come from the input stream. Metadata is merged without
  // overwriting keys the output already holds.
  void SetUpCopy(TOutputStream& os) {
    CheckCopyAllowed(os);
    const AVStream* in = os.Source->Stream;
    CheckResult(Lib.avcodec_parameters_copy(os.Stream->codecpar, in->codecpar), "Out of memory");
    const AVOutputFormat* format = os.File->Context->oformat;
    unsigned tag = 0;
    // The codec tag is cleared when the output format has a tag table and that table does not give
    // the input's tag for this codec. The muxer then chooses the tag itself.
    if (format->codec_tag && in->codecpar->codec_tag &&
        !(Lib.av_codec_get_tag2(format->codec_tag, in->codecpar->codec_id, &tag) && tag == in->codecpar->codec_tag))
      os.Stream->codecpar->codec_tag = 0;
    // Only a starting value. The muxer may change the time base when the header is written, and
    // CopyPacket reads the stream's time base again for every packet.
    os.Stream->time_base = in->time_base;
    os.Stream->avg_frame_rate = in->avg_frame_rate;
    os.Stream->r_frame_rate = in->r_frame_rate;
    os.Stream->sample_aspect_ratio = in->sample_aspect_ratio;
    Lib.av_dict_copy(&os.Stream->metadata, in->metadata, AV_DICT_DONT_OVERWRITE);
  }

  // Returns at once if the decoder is already open, since join mode can bind a stream a second
  // time. pkt_timebase tells the decoder what time base its packets' timestamps use.
  void OpenDecoder(TInputStream& s) {
    if (s.Decoder) return;
    const AVCodecParameters* par = s.Stream->codecpar;
    const AVCodec* codec = Lib.avcodec_find_decoder(par->codec_id);
    const std::string label = StreamLabel(s.FileIndex, s.Stream->index, KindName(par->codec_type));
    if (!codec) throw EFFmpegError(Format("Decoder (codec id %d) not found for input stream %s", par->codec_id, label.c_str()));
    s.Decoder.reset(Lib.avcodec_alloc_context3(codec));
    if (!s.Decoder) throw EFFmpegError("Out of memory");
    CheckResult(Lib.avcodec_parameters_to_context(s.Decoder.get(), par), "Out of memory");
    s.Decoder->pkt_timebase = s.Stream->time_base;
    s.Decoder->thread_count = Options.ThreadCount;
    // Opening happens under the shared codec lock, as do the encoder opens and CloseCodecs.
    std::lock_guard lock(CodecLock());
    if (Lib.avcodec_open2(s.Decoder.get(), codec, nullptr) < 0)
      throw EFFmpegError(Format("Error while opening decoder for input stream %s", label.c_str()));
  }

  // Takes the rate set for the stream if it is valid, otherwise the rate guessed from the source
  // stream, and otherwise 25/1. If the codec lists supported rates, the nearest of them is used.
  AVRational OutputFrameRate(const TOutputStream& os) {
    AVRational rate = os.Settings.FrameRate;
    if (rate.den == 0 || rate.num <= 0) rate = Lib.av_guess_frame_rate(nullptr, os.Source->Stream, nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    if (os.Codec->supported_framerates) {
      const int best = Lib.av_find_nearest_q_idx(rate, os.Codec->supported_framerates);
      rate = os.Codec->supported_framerates[best];
    }
    // Encoders keep their time base denominators within 16 bits.
    Lib.av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
    return rate;
  }

  // Size, pixel format and aspect start from the buffersink, so BuildFilter must run first. The
  // time base is the inverse of the frame rate, 25/1 giving 1/25, so one pts step is one frame;
  // EncodeVideo counts NextPts in these steps.
  void ConfigureVideoEncoder(TOutputStream& os) {
    AVCodecContext* enc = os.Encoder.get();
    enc->width = Lib.av_buffersink_get_w(os.Filter.Sink);
    enc->height = Lib.av_buffersink_get_h(os.Filter.Sink);
    enc->pix_fmt = static_cast<AVPixelFormat>(Lib.av_buffersink_get_format(os.Filter.Sink));
    enc->framerate = OutputFrameRate(os);
    enc->time_base = AVRational{enc->framerate.den, enc->framerate.num};
    AVRational sar = Lib.av_buffersink_get_sample_aspect_ratio(os.Filter.Sink);
    // Sample aspect is the display aspect times height over width. Example: 4:3 at 352x288 gives
    // 1.333 × 288 / 352 = 1.0909, which av_d2q with a limit of 255 turns into 12/11.
    if (os.Settings.AspectRatio > 0 && enc->height > 0)
      sar = Lib.av_d2q(os.Settings.AspectRatio * enc->height / enc->width, 255);
    enc->sample_aspect_ratio = sar;
    os.Stream->sample_aspect_ratio = sar;
    // A quantiser above zero asks for constant quality; the value is turned into a lambda through
    // FF_QP2LAMBDA.
    if (os.Settings.VideoQuantiser > 0) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(FF_QP2LAMBDA * os.Settings.VideoQuantiser);
    }
    // A GOP size of 0 makes every picture a keyframe.
    if (Options.IntraOnly) enc->gop_size = 0;
    if (Options.DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;
  }

  // The time base 1/sample_rate makes one pts step one sample. EncodeAudio rescales each frame's
  // time into it.
  void ConfigureAudioEncoder(TOutputStream& os) {
    AVCodecContext* enc = os.Encoder.get();
    enc->sample_rate = Lib.av_buffersink_get_sample_rate(os.Filter.Sink);
    enc->sample_fmt = static_cast<AVSampleFormat>(Lib.av_buffersink_get_format(os.Filter.Sink));
    CheckResult(Lib.av_buffersink_get_ch_layout(os.Filter.Sink, &enc->ch_layout), "Out of memory");
    enc->time_base = AVRational{1, enc->sample_rate};
    // Any value other than -99999 selects constant quality for audio.
    if (os.Settings.AudioQuantiser != -99999) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(FF_QP2LAMBDA * os.Settings.AudioQuantiser);
    }
  }

  // Nothing happens when PassNumber is 0. Any value other than 0 and 1 runs as pass 2. The log is
  // named "<base>-<output stream index>.log", for example "ffmpeg2pass-0.log" without a pass log
  // file option.
  void SetUpPass(TOutputStream& os, int index) {
    if (Options.PassNumber == 0) return;
    const std::string base = Options.PassLogFile.empty() ? "ffmpeg2pass" : Options.PassLogFile;
    os.PassLogName = Format("%s-%d.log", base.c_str(), index);
    AVCodecContext* enc = os.Encoder.get();
    // libx264 keeps its statistics in a file of its own making.
    if (std::strcmp(os.Codec->name, "libx264") == 0)
      Lib.av_dict_set(&os.EncoderOptions.Ptr, "stats", os.PassLogName.c_str(), 0);
    if (Options.PassNumber == 1) {
      enc->flags |= AV_CODEC_FLAG_PASS1;
      if (std::strcmp(os.Codec->name, "libx264") == 0) return;
      // DrainEncoder appends the encoder's stats_out here after each packet; CloseCodecs closes
      // the file.
      os.PassLog = std::fopen(os.PassLogName.c_str(), "wb");
      if (!os.PassLog)
        throw EFFmpegError(Format("Cannot write log file %s for pass-1 encoding", os.PassLogName.c_str()));
      return;
    }
    enc->flags |= AV_CODEC_FLAG_PASS2;
    if (std::strcmp(os.Codec->name, "libx264") == 0) return;
    std::ifstream file(os.PassLogName, std::ios::binary);
    if (!file)
      throw EFFmpegError(Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding",
                                os.PassLogName.c_str()));
    const std::string stats((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // av_malloc is used because CloseCodecs frees this buffer with av_freep. The extra byte
    // carries the terminating NUL that the memcpy copies from c_str().
    enc->stats_in = static_cast<char*>(Lib.av_malloc(stats.size() + 1));
    if (!enc->stats_in)
      throw EFFmpegError(Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding",
                                os.PassLogName.c_str()));
    std::memcpy(enc->stats_in, stats.c_str(), stats.size() + 1);
  }

  // libx264 looks 40 pictures ahead by default; above 720p those pictures alone take some
  // 250 MB. Half of that keeps nearly all of the rate control's gain, and a 1080p conversion
  // under 400 MB. A look-ahead the user or a preset chose stays.
  void LimitLookahead(TOutputStream& os) {
    // The threshold is 1280 × 720 = 921600 pixels. 1280x720 itself keeps libx264's default, while
    // 1920x1080 (2073600 pixels) gets 20. Either spelling of the option counts as a user choice.
    if (std::strcmp(os.Codec->name, "libx264") != 0 || os.Encoder->width * os.Encoder->height <= 1280 * 720) return;
    for (const char* name : {"rc-lookahead", "rc_lookahead"})
      if (Lib.av_dict_get(os.EncoderOptions.Ptr, name, nullptr, 0)) return;
    Lib.av_dict_set(&os.EncoderOptions.Ptr, "rc-lookahead", "20", 0);
  }

  // The order matters. BuildFilter needs the source's decoder, the encoder settings come from the
  // built sink, and the pass and look-ahead options must be in the dictionary before
  // avcodec_open2. The stream parameters and time base are set after opening, and the bitstream
  // filters last, because they copy those stream parameters.
  void OpenEncoder(TOutputStream& os, int fileIndex) {
    const int index = os.Stream->index;
    const std::string label = StreamLabel(fileIndex, index, KindName(os.Type));
    os.Encoder.reset(Lib.avcodec_alloc_context3(os.Codec));
    if (!os.Encoder) throw EFFmpegError("Out of memory");
    ApplyRecordedCodecOptions(Options, os.Encoder.get(), os.Codec, os.EncoderOptions);
    BuildFilter(os, os.Source->Decoder.get());
    if (os.Type == AVMEDIA_TYPE_VIDEO)
      ConfigureVideoEncoder(os);
    else
      ConfigureAudioEncoder(os);
    // Muxers that take global headers need the codec's extradata out of band rather than in the
    // first packets.
    if (os.File->Context->oformat->flags & AVFMT_GLOBALHEADER) os.Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    SetUpPass(os, index);
    LimitLookahead(os);
    {
      std::lock_guard lock(CodecLock());
      if (Lib.avcodec_open2(os.Encoder.get(), os.Codec, &os.EncoderOptions.Ptr) < 0)
        throw EFFmpegError(Format("Error while opening encoder for output stream %s - maybe incorrect parameters such "
                                  "as bit_rate, rate, width or height. Please check error log message to find out "
                                  "more detail information.",
                                  label.c_str()));
    }
    // Entries still in the dictionary after opening were not consumed by the encoder.
    LogUnusedOptions(Options, os.EncoderOptions.Ptr, Format("encoder '%s'", os.Codec->name));
    // An encoder with a fixed frame size and no variable-size capability needs exactly frame_size
    // samples per frame, so the sink is told to cut frames to that size. RefilterIfChanged repeats
    // this because a rebuilt sink loses it.
    if (os.Type == AVMEDIA_TYPE_AUDIO && os.Encoder->frame_size > 0 &&
        !(os.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
      Lib.av_buffersink_set_frame_size(os.Filter.Sink, static_cast<unsigned>(os.Encoder->frame_size));
    CheckResult(Lib.avcodec_parameters_from_context(os.Stream->codecpar, os.Encoder.get()), "Out of memory");
    // DrainEncoder rescales every packet from the encoder's time base to the stream's, whatever
    // the muxer makes of the stream's time base when the header is written.
    os.Stream->time_base = os.Encoder->time_base;
    if (os.Type == AVMEDIA_TYPE_VIDEO) os.Stream->avg_frame_rate = os.Encoder->framerate;
    for (const TBitstreamFilterSpec& spec : os.BitstreamFilterSpecs) AddBitstreamFilter(os, spec);
  }

  // Subtitles bypass the filter graph. The encoder counts in microseconds, matching the pts
  // DecodeSubtitle sets, and its frame size comes straight from the decoder.
  void OpenSubtitleEncoder(TOutputStream& os, int fileIndex) {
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
      // av_mallocz plus one byte leaves a zero after the copied header, so text headers end in a
      // terminator.
      enc->subtitle_header = static_cast<uint8_t*>(Lib.av_mallocz(dec->subtitle_header_size + 1));
      if (!enc->subtitle_header) throw EFFmpegError("Out of memory");
      std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
      enc->subtitle_header_size = dec->subtitle_header_size;
    }
    if (os.File->Context->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    {
      std::lock_guard lock(CodecLock());
      if (Lib.avcodec_open2(enc, os.Codec, &os.EncoderOptions.Ptr) < 0)
        throw EFFmpegError(Format("Error while opening encoder for output stream %s", label.c_str()));
    }
    LogUnusedOptions(Options, os.EncoderOptions.Ptr, Format("encoder '%s'", os.Codec->name));
    CheckResult(Lib.avcodec_parameters_from_context(os.Stream->codecpar, enc), "Out of memory");
    // The stream counts in milliseconds, and DecodeSubtitle rescales each packet's time and
    // duration into it.
    os.Stream->time_base = AVRational{1, 1000};
    for (const TBitstreamFilterSpec& spec : os.BitstreamFilterSpecs) AddBitstreamFilter(os, spec);
  }

  // Filters form a chain in spec order. The first one takes the stream's parameters and each later
  // one the previous filter's output parameters. WritePacket feeds packets in the stream's time
  // base, hence time_base_in.
  void AddBitstreamFilter(TOutputStream& os, const TBitstreamFilterSpec& spec) {
    const AVBitStreamFilter* filter = Lib.av_bsf_get_by_name(spec.Name.c_str());
    if (!filter) throw EFFmpegError(Format("Unknown bitstream filter %s", spec.Name.c_str()));
    AVBSFContext* raw = nullptr;
    CheckResult(Lib.av_bsf_alloc(filter, &raw), "Out of memory");
    TBsfContext bsf(raw);
    const AVCodecParameters* in = os.BitstreamFilters.empty() ? os.Stream->codecpar : os.BitstreamFilters.back()->par_out;
    CheckResult(Lib.avcodec_parameters_copy(bsf->par_in, in), "Out of memory");
    bsf->time_base_in = os.Stream->time_base;
    // The arguments go to the first option of the filter's private class. A filter without a
    // private class ignores them.
    if (!spec.Arguments.empty() && raw->filter->priv_class)
      Lib.av_opt_set(raw->priv_data, raw->filter->priv_class->option ? raw->filter->priv_class->option->name : "",
                     spec.Arguments.c_str(), 0);
    CheckResult(Lib.av_bsf_init(raw), Format("Error initializing bitstream filter: %s", spec.Name.c_str()));
    os.BitstreamFilters.push_back(std::move(bsf));
  }

  // --- filters ------------------------------------------------------------------------

  std::string VideoChain(const TOutputStream& os, int width, int height) {
    // Builds a comma-separated chain: crop, scale to the reference size, the user's filters, then
    // a pixel format. Example: 720x576 with top and bottom crops of 16 and no reference size gives
    // "crop=720:544:0:16" followed by the format step.
    const TFileOptions& s = os.Settings;
    std::string chain;
    const int cw = width - s.CropLeft - s.CropRight, ch = height - s.CropTop - s.CropBottom;
    if (s.CropLeft || s.CropRight || s.CropTop || s.CropBottom) {
      if (cw <= 0 || ch <= 0) throw EFFmpegError("Error opening filters: the crop leaves no picture");
      chain += Format("crop=%d:%d:%d:%d,", cw, ch, s.CropLeft, s.CropTop);
    }
    // A reference of 0 means no size was set, so the cropped size is the output size and no scaler
    // is added.
    int ow = s.CropReferenceWidth > 0 ? s.CropReferenceWidth : cw;
    int oh = s.CropReferenceHeight > 0 ? s.CropReferenceHeight : ch;
    if (os.Type == AVMEDIA_TYPE_VIDEO && (ow != cw || oh != ch))
      chain += Format("scale=%d:%d:flags=0x%X,", ow, oh, static_cast<unsigned>(Options.ScalerFlags));
    if (!s.VideoFilters.empty()) chain += s.VideoFilters + ",";
    const AVPixelFormat* formats = os.Codec->pix_fmts;
    // The option's format wins. Without one, DV gets its norm's format. Any other codec that lists
    // formats gets the best match for the decoder's format, and a codec without a list gets no
    // format step.
    AVPixelFormat wanted = s.PixelFormat;
    if (wanted == AV_PIX_FMT_NONE && os.Codec->id == AV_CODEC_ID_DVVIDEO) {
      // DV fixes the sampling by its norm: 4:1:1 for 480 lines, 4:2:0 for 576. A user filter
      // (letterbox bars) may change the height after the scaler; the NTSC rate tells then.
      const AVRational rate = OutputFrameRate(os);
      const bool ntscRate = rate.num > 0 && rate.den > 0 && std::abs(av_q2d(rate) - 30000.0 / 1001) < 0.01;
      // Examples: 480 lines give 4:1:1 and 576 give 4:2:0. 500 lines at 30000/1001 give 4:1:1, and
      // 500 lines at 25 fps give 4:2:0.
      const bool ntsc = oh == 480 || (oh != 576 && ntscRate);
      wanted = ntsc ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
    } else if (wanted == AV_PIX_FMT_NONE && formats) {
      wanted = Lib.avcodec_find_best_pix_fmt_of_list(formats, static_cast<AVPixelFormat>(os.Filter.Format), 0, nullptr);
    }
    if (wanted != AV_PIX_FMT_NONE) chain += Format("format=pix_fmts=%s,", Lib.av_get_pix_fmt_name(wanted));
    // "null" passes frames through unchanged, so the graph always gets at least one filter.
    // pop_back drops the trailing comma.
    if (chain.empty()) chain = "null,";
    chain.pop_back();
    return chain;
  }

  // Example: Volume 128 adds "volume=0.5". aformat always comes last. Its sample format is the
  // option's, otherwise the codec's first, otherwise S16, and 0 channels are treated as 2.
  std::string AudioChain(const TOutputStream& os) {
    const TFileOptions& s = os.Settings;
    std::string chain;
    if (Options.AudioSync > 1) chain += Format("aresample=async=%d:first_pts=0,", Options.AudioSync);
    if (Options.Volume != 256) chain += Format("volume=%g,", Options.Volume / 256.0);
    const AVCodec* codec = os.Codec;
    AVSampleFormat format = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (s.SampleFormat != AV_SAMPLE_FMT_NONE) format = s.SampleFormat;
    const int rate = ClosestSampleRate(codec, s.AudioSampleRate);
    AVChannelLayout layout{};
    Lib.av_channel_layout_default(&layout, s.AudioChannels > 0 ? s.AudioChannels : 2);
    char layoutName[64] = {};
    // av_channel_layout_default gives the default layout for the count, whose description, such as
    // "stereo" for 2, is what aformat is given.
    Lib.av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    Lib.av_channel_layout_uninit(&layout);
    chain += Format("aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=%s", Lib.av_get_sample_fmt_name(format),
                    rate, layoutName);
    return chain;
  }

  // A codec without a list gets the wanted rate unchanged. Otherwise an exact match is returned,
  // or else the nearest rate, with the earlier entry winning a tie. Example: 44100 against {48000,
  // 32000} gives 48000, since 3900 is less than 12100.
  int ClosestSampleRate(const AVCodec* codec, int wanted) {
    if (!codec->supported_samplerates) return wanted;
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
      if (*r == wanted) return wanted;
      if (!best || std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
    }
    Log(llWarning, Format("Requested sampling rate unsupported using closest supported (%d)", best));
    return best;
  }

  // The source shape is stored in the filter so RefilterIfChanged can compare later frames with
  // it. The source's time base is 1/AV_TIME_BASE because HandleDecoded sets frame pts in
  // microseconds.
  void BuildFilter(TOutputStream& os, const AVCodecContext* dec) {
    TStreamFilter& f = os.Filter;
    std::string sourceArgs;
    const bool video = os.Type == AVMEDIA_TYPE_VIDEO;
    if (video) {
      f.Width = dec->width;
      f.Height = dec->height;
      f.Format = dec->pix_fmt;
      // An unknown sample aspect is passed as 0/1.
      const AVRational sar = dec->sample_aspect_ratio.num > 0 ? dec->sample_aspect_ratio : AVRational{0, 1};
      sourceArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", dec->width, dec->height,
                          dec->pix_fmt, AV_TIME_BASE, sar.num, sar.den);
    } else {
      f.SampleRate = dec->sample_rate;
      f.Format = dec->sample_fmt;
      // The old layout is released first, so a rebuild does not leak the layout of the previous
      // graph.
      Lib.av_channel_layout_uninit(&f.Layout);
      CheckResult(Lib.av_channel_layout_copy(&f.Layout, &dec->ch_layout), "Out of memory");
      // A layout with unspecified order is replaced by the default layout for its channel count,
      // so it has a name to describe.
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
    // ConfigureGraph returns an empty string on success and the reason for failure otherwise.
    const std::string detail = ConfigureGraph(f, video, sourceArgs, chain);
    if (!detail.empty()) throw EFFmpegError("Error opening filters: " + detail);
  }

  // The buffer source is named "in" and the sink "out". The chain's unlabelled input links to the
  // source's open output and its unlabelled output to the sink's open input. Ownership of both
  // lists passes to avfilter_graph_parse_ptr, and whatever it leaves in them is freed here whether
  // parsing worked or not.
  std::string ConfigureGraph(TStreamFilter& f, bool video, const std::string& sourceArgs, const std::string& chain) {
    AVFilterGraph* graph = f.Graph.get();
    if (Lib.avfilter_graph_create_filter(&f.Source, Lib.avfilter_get_by_name(video ? "buffer" : "abuffer"), "in",
                                         sourceArgs.c_str(), nullptr, graph) < 0)
      return "cannot create the source (" + sourceArgs + ")";
    if (Lib.avfilter_graph_create_filter(&f.Sink, Lib.avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                         "out", nullptr, nullptr, graph) < 0)
      return "cannot create the sink";
    // scale_sws_opts makes any scaler the graph inserts by itself use the same flags as the
    // explicit scale filter. The string is av_strdup'd because the graph frees it.
    if (video) graph->scale_sws_opts = Lib.av_strdup(Format("flags=0x%X", static_cast<unsigned>(Options.ScalerFlags)).c_str());
    TFilterInOut outputs(Lib.avfilter_inout_alloc()), inputs(Lib.avfilter_inout_alloc());
    if (!outputs || !inputs) return "out of memory";
    outputs->name = Lib.av_strdup("in");
    outputs->filter_ctx = f.Source;
    inputs->name = Lib.av_strdup("out");
    inputs->filter_ctx = f.Sink;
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
  void RefilterIfChanged(TOutputStream& os, const AVFrame* frame) {
    // Video compares size and pixel format. Audio compares rate, sample format and channel count,
    // but not channel order.
    TStreamFilter& f = os.Filter;
    bool changed;
    if (os.Type == AVMEDIA_TYPE_VIDEO) {
      changed = frame->width != f.Width || frame->height != f.Height || frame->format != f.Format;
      if (changed)
        Log(llQuiet, Format("Input Stream #%d.%d frame size changed to %dx%d, %s", os.Source->FileIndex,
                            os.Source->Stream->index, frame->width, frame->height,
                            Lib.av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format))));
    } else {
      changed = frame->sample_rate != f.SampleRate || frame->format != f.Format ||
                frame->ch_layout.nb_channels != f.Layout.nb_channels;
    }
    if (!changed) return;
    // BuildFilter reads the source shape from a codec context, so the frame's shape is copied into
    // an empty one. Both format fields get frame->format, and BuildFilter reads only the one for
    // the stream's kind.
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
      // Example: a top crop of 16 on 576 lines becomes 16 × 288 / 576 = 8 when the input drops to
      // 288 lines. A left crop of 10 on 720 columns becomes 6 at 480, since 6.67 is truncated and
      // already even. A previous size of 0 keeps the amount.
      auto scale = [](int amount, int now, int before) { return before > 0 ? (amount * now / before) & ~1 : amount; };
      s.CropTop = scale(s.CropTop, frame->height, f.Height);
      s.CropBottom = scale(s.CropBottom, frame->height, f.Height);
      s.CropLeft = scale(s.CropLeft, frame->width, f.Width);
      s.CropRight = scale(s.CropRight, frame->width, f.Width);
      // The reference and pixel format are pinned to the encoder, so the new graph scales and
      // converts back to what the already opened encoder expects.
      s.CropReferenceWidth = os.Encoder->width;
      s.CropReferenceHeight = os.Encoder->height;
      s.PixelFormat = os.Encoder->pix_fmt;
      s.VideoFilters.clear();  // the user's graph already shaped the encoder's size
    }
    BuildFilter(os, shape.get());
    // The rebuilt sink has lost the fixed audio frame size that OpenEncoder set, so it is set
    // again.
    if (os.Type == AVMEDIA_TYPE_AUDIO && os.Encoder->frame_size > 0 &&
        !(os.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
      Lib.av_buffersink_set_frame_size(os.Filter.Sink, static_cast<unsigned>(os.Encoder->frame_size));
  }

  // --- setup --------------------------------------------------------------------------

  void Setup() {
    // Decoders are opened before encoders because BuildFilter reads their shape. Each file's
    // header is written only after all of its streams are ready. HeaderWritten tells Run and the
    // error path which files need a trailer.
    MapStreams();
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
      // Format options left over after the header was written were not used by the muxer.
      LogUnusedOptions(Options, out.FormatOptions.Ptr, "output '" + out.Name + "'");
      out.HeaderWritten = true;
    }
    LogSessionDescription();
    LogMapping();
  }

  // Outputs that are all RTP streams need their session description to be played at all.
  void LogSessionDescription() {
    // Returns at the first output that is not RTP or has no header, so a description is logged
    // only when every output is an RTP stream.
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

  void LogMapping() {
    Log(llVerbose, "Stream mapping:");
    for (int f = 0; f < Task.OutputCount(); ++f)
      for (auto& os : Task.Outputs[f]->Streams)
        Log(llVerbose, Format("  Stream #%d.%d -> #%d.%d (%s)", os->Source->FileIndex, os->Source->Stream->index, f,
                              os->Stream->index, os->Copy ? "copy" : os->Codec->name));
  }

  // --- writing ------------------------------------------------------------------------

  void WritePacket(TOutputStream& os, AVPacket* pkt) {
    // The stream index is set before the bitstream filters. Each filter gets one send and one
    // receive. EAGAIN means the filter is holding the packet, so nothing is written this time.
    pkt->stream_index = os.Stream->index;
    for (auto& bsf : os.BitstreamFilters) {
      const int sent = Lib.av_bsf_send_packet(bsf.get(), pkt);
      if (sent < 0) return BitstreamFilterFailed(os, *bsf, sent);
      const int received = Lib.av_bsf_receive_packet(bsf.get(), pkt);
      if (received == AVERROR(EAGAIN)) return;
      if (received < 0) return BitstreamFilterFailed(os, *bsf, received);
    }
    if (pkt->dts != AV_NOPTS_VALUE) {
      // LastTime is the latest end time in microseconds. Example: dts 90 with duration 1 in 1/25
      // gives 91/25 s = 3640000. ChooseInput and Report both rely on it.
      const int64_t t = Lib.av_rescale_q(pkt->dts + pkt->duration, os.Stream->time_base, AV_TIME_BASE_Q);
      os.LastTime = std::max(os.LastTime, t);
    }
    // The muxer takes the packet's contents, so the caller's later unref finds it empty.
    const int written = Lib.av_interleaved_write_frame(os.File->Context.get(), pkt);
    if (written < 0) throw EFFmpegError(ErrorText("av_interleaved_write_frame()", written));
    // This counts packets, and it is the frame count used by the frame limit, the statistics and
    // the reports.
    ++os.FramesWritten;
  }

  // With ExitOnError the run stops. Otherwise the error is logged, Encoded is released and
  // conversion goes on without that packet.
  void BitstreamFilterFailed(TOutputStream& os, const AVBSFContext& bsf, int error) {
    const std::string text = Format("%s failed for stream %d, codec %s", bsf.filter->name, os.Stream->index,
                                    os.Copy ? "copy" : os.Codec->name) +
                             ": " + ErrorCodeText(error);
    Lib.av_packet_unref(Encoded.get());
    if (Options.ExitOnError) throw EFFmpegError(text);
    Log(llError, text);
  }

  // Receives until the encoder wants more input (EAGAIN) or is drained (EOF). Each packet updates
  // the quality, the pass log and the statistics, then is rescaled to the stream's time base and
  // written.
  void DrainEncoder(TOutputStream& os) {
    for (;;) {
      const int r = Lib.avcodec_receive_packet(os.Encoder.get(), Encoded.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) throw EFFmpegError(os.Type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
      size_t qualitySize = 0;
      const uint8_t* q = Lib.av_packet_get_side_data(Encoded.get(), AV_PKT_DATA_QUALITY_STATS, &qualitySize);
      // Bytes 0 to 3 of the quality side data are read as a little-endian lambda.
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
  void WriteVstats(TOutputStream& os, const uint8_t* quality, size_t qualitySize) {
    if (!Vstats) {
      Vstats.reset(std::fopen(Options.VstatsFile.c_str(), "w"));
      if (!Vstats) throw EFFmpegError("fopen fail: " + Options.VstatsFile);
    }
    const AVCodecContext* enc = os.Encoder.get();
    const AVPacket* pkt = Encoded.get();
    // The byte total is cumulative, for both s_size and the average bit rate.
    VstatsBytes += pkt->size;
    std::string line = Format("frame= %5d q= %2.1f ", static_cast<int>(os.FramesWritten + 1),
                              os.LastQuality < 0 ? 0.0 : os.LastQuality / static_cast<double>(FF_QP2LAMBDA));
    // The side data holds the picture type at byte 4 and, with PSNR on, the squared error of
    // the luma plane from byte 8.
    if (Options.DoPsnr && quality && qualitySize >= 16) {
      uint64_t error = 0;
      // Bytes 8 to 15 are read as a little-endian 64-bit error sum.
      for (int i = 0; i < 8; ++i) error |= static_cast<uint64_t>(quality[8 + i]) << (8 * i);
      // PSNR is -10·log10(error / (w·h·255²)). An error of one hundredth of w·h·255² gives 20 dB,
      // and an error of zero is shown as 99.99.
      const double samples = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
      line += Format("PSNR= %6.2f ", error > 0 ? -10.0 * std::log10(error / samples) : 99.99);
    }
    // The pts is still in the encoder's time base: pts 50 at 1/25 is 2 s.
    const double time = pkt->pts != AV_NOPTS_VALUE ? pkt->pts * av_q2d(enc->time_base) : 0.0;
    // Without a frame rate, 0.04 s (25 fps) is used. br is this packet's bits over one frame time:
    // 5000 bytes at 25 fps gives 5000 × 8 / 0.04 / 1000 = 1000 kbit/s.
    const double frameTime = enc->framerate.num > 0 ? av_q2d(AVRational{enc->framerate.den, enc->framerate.num}) : 0.04;
    line += Format("f_size= %6d s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", pkt->size,
                   VstatsBytes / 1024.0, time, pkt->size * 8 / frameTime / 1000.0,
                   time > 0 ? VstatsBytes * 8 / time / 1000.0 : 0.0);
    // Byte 4, when present, holds the picture type.
    const int type = quality && qualitySize >= 5 ? quality[4] : static_cast<int>(AV_PICTURE_TYPE_NONE);
    line += Format("type= %c\n", Lib.av_get_picture_type_char(static_cast<AVPictureType>(type)));
    std::fputs(line.c_str(), Vstats.get());
  }

  // A null frame starts the encoder's flush. AVERROR_EOF from a repeated flush is accepted, and
  // the packets are drained either way.
  void Encode(TOutputStream& os, AVFrame* frame) {
    const int sent = Lib.avcodec_send_frame(os.Encoder.get(), frame);
    if (sent < 0 && sent != AVERROR_EOF)
      throw EFFmpegError(os.Type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
    DrainEncoder(os);
  }

  // --- video --------------------------------------------------------------------------

  void RunCustomHook(TInputStream& s, AVFrame* frame) {
    // The hook gets the frame as a bitmap. An exception from the hook is logged and its changes
    // are discarded. When Update is set, the bitmap is written back into the frame before
    // filtering, so every output of the stream sees it.
    THookInfo info;
    info.TaskIndex = Task.TaskIndex;
    info.FrameNumber = FrameNumber;
    info.PTS = s.CurrentTime;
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

  // Value 1 in the flags is the floating window and value 2 the host callback, which counts only
  // if OnPreviewBitmap is set. When both are on, only the host gets pictures. The window is closed
  // whenever its flag is off. Pictures are at least MinimumPreviewGap microseconds apart.
  void MaybePreview(const AVFrame* frame, int64_t timeUs) {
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
      // A failed conversion clears the flag of whichever path was in use, so that path is not
      // retried on every frame.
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
  bool OutputTime(TOutputStream& os, const AVFrame* frame, int64_t& timeUs) {
    // The frame's pts is in the sink's time base. RecordingTime INT64_MAX means no limit, and
    // frames before the output's start are dropped without finishing the stream.
    const AVRational sinkBase = Lib.av_buffersink_get_time_base(os.Filter.Sink);
    timeUs = Lib.av_rescale_q(frame->pts, sinkBase, AV_TIME_BASE_Q) - os.Settings.StartTime;
    if (timeUs < 0) return false;
    if (os.Settings.RecordingTime != INT64_MAX && timeUs >= os.Settings.RecordingTime) {
      os.Finished = true;
      return false;
    }
    return true;
  }

  void EncodeVideo(TOutputStream& os, AVFrame* frame) {
    AVCodecContext* enc = os.Encoder.get();
    int64_t timeUs = 0;
    if (!OutputTime(os, frame, timeUs)) return;
    // ideal is the frame's time in encoder steps: 2000000 µs at 1/25 gives 50.
    const double ideal = timeUs / 1e6 / av_q2d(enc->time_base);
    // Variable timing comes from VideoSync 2, or from a negative VideoSync when the muxer accepts
    // variable frame rates.
    const bool variable = Options.VideoSync == 2 ||
                          (Options.VideoSync < 0 && (os.File->Context->oformat->flags & AVFMT_VARIABLE_FPS));
    const double delta = ideal - os.NextPts;
    int copies = 1;
    // Constant timing drops a frame more than 1.1 steps early and repeats one more than 1.1 steps
    // late. With NextPts 48 and ideal 50, delta 2 sends two copies, one of them a duplicate; with
    // NextPts 52 it drops. Variable timing drops at -0.6 or below and never repeats.
    if (variable ? delta <= -0.6 : delta < -1.1) {
      copies = 0;
    } else if (!variable && delta > 1.1) {
      copies = static_cast<int>(std::lrint(delta));
    }
    // In variable mode NextPts jumps ahead to the frame's own time instead of repeating frames.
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
    for (int i = 0; i < copies && !Task.StopRequested; ++i) {
      // The frame limit is checked before every copy, so duplicates count against it too.
      if (os.FramesWritten >= os.FrameLimit) {
        os.Finished = true;
        return;
      }
      // SentEnd is the end of everything sent, in microseconds; NextJoinedInput uses it to place
      // the next input.
      frame->pts = os.NextPts++;
      os.SentEnd = Lib.av_rescale_q(os.NextPts, enc->time_base, AV_TIME_BASE_Q);
      // Clearing the decoder's picture type lets the encoder choose its own.
      frame->pict_type = AV_PICTURE_TYPE_NONE;
      Encode(os, frame);
      MaybePreview(frame, Lib.av_rescale_q(frame->pts, enc->time_base, AV_TIME_BASE_Q));
    }
  }

  void EncodeAudio(TOutputStream& os, AVFrame* frame) {
    AVCodecContext* enc = os.Encoder.get();
    int64_t timeUs = 0;
    if (!OutputTime(os, frame, timeUs)) return;
    // Example: 1000000 µs at 1/48000 gives pts 48000. A frame of 1152 samples at 48000 Hz then
    // moves SentEnd to 1024000.
    frame->pts = Lib.av_rescale_q(timeUs, AV_TIME_BASE_Q, enc->time_base);
    os.SentEnd = std::max(os.SentEnd, timeUs + Lib.av_rescale_q(frame->nb_samples, AVRational{1, enc->sample_rate},
                                                                AV_TIME_BASE_Q));
    Encode(os, frame);
  }

  // Frames are still pulled after the stream has finished, without encoding, so the graph is
  // emptied.
  void PullFiltered(TOutputStream& os) {
    for (;;) {
      const int r = Lib.av_buffersink_get_frame(os.Filter.Sink, Filtered.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) throw EFFmpegError(ErrorText("filter graph", r));
      if (!os.Finished) {
        if (os.Type == AVMEDIA_TYPE_VIDEO)
          EncodeVideo(os, Filtered.get());
        else
          EncodeAudio(os, Filtered.get());
      }
      Lib.av_frame_unref(Filtered.get());
    }
  }

  void FilterAndEncode(TOutputStream& os, AVFrame* frame) {
    if (os.Finished) return;
    RefilterIfChanged(os, frame);
    // KEEP_REF leaves the frame with the caller, because HandleDecoded hands the same frame to
    // every output of the stream.
    const int r = Lib.av_buffersrc_add_frame_flags(os.Filter.Source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (r < 0) throw EFFmpegError(ErrorText("filter graph", r));
    PullFiltered(os);
  }

  // --- decoding -----------------------------------------------------------------------

  void HandleDecoded(TInputStream& s, AVFrame* frame) {
    const TInputFile& in = *Task.Inputs[s.FileIndex];
    // best_effort_timestamp is preferred, then pts. With neither, the last time is reused.
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    int64_t timeUs = ts != AV_NOPTS_VALUE ? Lib.av_rescale_q(ts, s.Stream->time_base, AV_TIME_BASE_Q) : s.CurrentTime;
    // Time is scaled by the stream's time scale, then shifted by the input's offset, which join
    // mode sets. Example: ts 900 at 1/90000 is 10000 µs, and a scale of 2 makes it 20000.
    timeUs = static_cast<int64_t>(timeUs * s.TimeScale) + in.TimeOffset;
    s.CurrentTime = timeUs;
    frame->pts = timeUs;
    // Hooks see only video, and the custom hook takes the place of the frame hooks. Both run
    // before filtering, so their changes reach every output.
    if (s.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++FrameNumber;
      if (HookActive)
        RunCustomHook(s, frame);
      else if (FrameHooksActive)
        Task.FrameHooks.Process(frame, timeUs);
    }
    for (TOutputStream* os : s.Outputs) FilterAndEncode(*os, frame);
  }

  // A null packet flushes the decoder. A send error goes to DecodingError, which throws only with
  // ExitOnError, so normally the packet is just skipped.
  void Decode(TInputStream& s, const AVPacket* pkt) {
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
      // frames == 1 is the second frame that one packet produced.
      if (frames == 1 && countable) NoteMultipleFrames(s);
      HandleDecoded(s, Decoded.get());
      Lib.av_frame_unref(Decoded.get());
    }
  }

  void NoteMultipleFrames(TInputStream& s) {
    // Nothing is logged at verbosity 0 or below. At 1 it is logged once per stream, and above 1
    // every time.
    if (Options.Verbosity <= 0 || (s.MultipleFramesNoted && Options.Verbosity <= 1)) return;
    s.MultipleFramesNoted = true;
    Log(llError, Format("Multiple frames in a packet from stream %d", s.Stream->index));
  }

  void DecodeSubtitle(TInputStream& s, const AVPacket* pkt) {
    AVSubtitle sub{};
    int got = 0;
    // On success with got set, `release` frees the subtitle on every later return.
    const int r = Lib.avcodec_decode_subtitle2(s.Decoder.get(), &sub, &got, const_cast<AVPacket*>(pkt));
    if (r < 0) return DecodingError(s);
    if (!got) return;
    struct TSubtitleFree {
      AVSubtitle* Sub;
      ~TSubtitleFree() { Lib.avsubtitle_free(Sub); }
    } release{&sub};
    if (sub.num_rects == 0) return;  // nothing to show
    if (sub.pts == AV_NOPTS_VALUE) {
      if (Options.ExitOnError) throw EFFmpegError("Subtitle packets must have a pts");
      Log(llError, "Subtitle packets must have a pts");
      return;
    }
    const TInputFile& in = *Task.Inputs[s.FileIndex];
    // One shown span per packet: the start moves into pts, the end becomes the duration.
    const int64_t shown = static_cast<int64_t>(sub.pts * s.TimeScale) + in.TimeOffset + sub.start_display_time * 1000LL;
    s.CurrentTime = shown;
    // An end that is not after the start gives length 0. The encoder then sees a span that starts
    // at its pts.
    const uint32_t length = sub.end_display_time > sub.start_display_time ? sub.end_display_time - sub.start_display_time : 0;
    sub.end_display_time = length;
    sub.start_display_time = 0;
    for (TOutputStream* os : s.Outputs) {
      if (os->Copy || os->Finished || !os->Encoder) continue;
      const int64_t t = shown - os->Settings.StartTime;
      if (t < 0) continue;
      if (os->Settings.RecordingTime != INT64_MAX && t >= os->Settings.RecordingTime) {
        os->Finished = true;
        continue;
      }
      sub.pts = t;
      // Each subtitle gets a 1 MiB buffer, cut to the encoded size afterwards.
      constexpr int MaxSubtitleSize = 1024 * 1024;
      CheckResult(Lib.av_new_packet(Encoded.get(), MaxSubtitleSize), "Out of memory");
      const int size = Lib.avcodec_encode_subtitle(os->Encoder.get(), Encoded->data, MaxSubtitleSize, &sub);
      if (size < 0) {
        Lib.av_packet_unref(Encoded.get());
        if (!os->Optional) throw EFFmpegError("Subtitle encoding failed");
        // A track nobody asked for must not cost the conversion: it ends here.
        Log(llWarning, Format("Subtitle encoding failed; output stream #%d of the subtitles ends here", os->Stream->index));
        os->Finished = true;
        continue;
      }
      Lib.av_shrink_packet(Encoded.get(), size);
      // Microseconds become stream time: 5500000 µs at 1/1000 gives 5500.
      Encoded->pts = Encoded->dts = Lib.av_rescale_q(t, AV_TIME_BASE_Q, os->Stream->time_base);
      Encoded->duration = Lib.av_rescale_q(length, AVRational{1, 1000}, os->Stream->time_base);
      WritePacket(*os, Encoded.get());
      Lib.av_packet_unref(Encoded.get());
    }
  }

  void DecodingError(const TInputStream& s) {
    const std::string text = Format("Error while decoding stream #%d.%d (%s)", s.FileIndex, s.Stream->index,
                                    KindName(s.Stream->codecpar->codec_type));
    if (Options.ExitOnError) throw EFFmpegError(text);
    // Without ExitOnError the stream goes on with its next packet.
    if (Options.Verbosity >= 0) Log(llVerbose, text);
  }

  void CopyPacket(TInputStream& s, TOutputStream& os, const AVPacket* pkt) {
    const TInputFile& in = *Task.Inputs[s.FileIndex];
    // The offset moves the output's start time to zero and places a joined input after the
    // previous one. Example: start 10 s and a packet at 12 s give 2 s in the output.
    const int64_t offset = Lib.av_rescale_q(in.TimeOffset - os.Settings.StartTime, AV_TIME_BASE_Q, s.Stream->time_base);
    // Packets without a pts skip the time checks and are always copied.
    if (pkt->pts != AV_NOPTS_VALUE) {
      const int64_t t = Lib.av_rescale_q(pkt->pts, s.Stream->time_base, AV_TIME_BASE_Q) + in.TimeOffset;
      if (t < os.Settings.StartTime) return;
      if (os.Settings.RecordingTime != INT64_MAX && t - os.Settings.StartTime >= os.Settings.RecordingTime) {
        os.Finished = true;
        return;
      }
    }
    if (os.FramesWritten >= os.FrameLimit) {
      os.Finished = true;
      return;
    }
    // The packet is referenced, not copied, and Encoded is empty again after the write.
    CheckResult(Lib.av_packet_ref(Encoded.get(), pkt), "Out of memory");
    if (Encoded->pts != AV_NOPTS_VALUE) Encoded->pts += offset;
    if (Encoded->dts != AV_NOPTS_VALUE) Encoded->dts += offset;
    Lib.av_packet_rescale_ts(Encoded.get(), s.Stream->time_base, os.Stream->time_base);
    WritePacket(os, Encoded.get());
    Lib.av_packet_unref(Encoded.get());
  }

  void ProcessPacket(TInputFile& in, AVPacket* pkt) {
    // Packets of streams the input list does not hold are ignored.
    if (pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(in.Streams.size())) return;
    TInputStream& s = in.Streams[pkt->stream_index];
    if (s.Discard) return;
    // Copy outputs are served first; decoding then serves the others.
    for (TOutputStream* os : s.Outputs)
      if (os->Copy && !os->Finished) CopyPacket(s, *os, pkt);
    if (!s.DecodingNeeded) return;
    if (s.Stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
      DecodeSubtitle(s, pkt);
    else
      Decode(s, pkt);
  }

  // --- the loop -----------------------------------------------------------------------

  bool AllFinished() {
    // A file's subtitle streams are marked finished once all of its other streams are. A file
    // holding only subtitles waits for its own streams.
    for (auto& out : Task.Outputs) {
      // Cues after the picture and the sound have ended are of no use; without this a trimmed
      // job would read on to the next cue, perhaps the end of the film.
      bool othersFinished = true, hasOthers = false;
      for (auto& os : out->Streams)
        if (os->Type != AVMEDIA_TYPE_SUBTITLE) {
          hasOthers = true;
          othersFinished = othersFinished && os->Finished;
        }
      for (auto& os : out->Streams) {
        if (os->Finished) continue;
        if (os->Type == AVMEDIA_TYPE_SUBTITLE && hasOthers && othersFinished) {
          os->Finished = true;
          continue;
        }
        return false;
      }
    }
    return true;
  }

  // The input whose output streams lag most, so the outputs grow evenly. In join mode the
  // inputs are read one after the other.
  TInputFile* ChooseInput() {
    // Join mode returns null after the last input, which ends the loop.
    if (Task.JoinMode) return JoinIndex < Task.InputCount() ? Task.Inputs[JoinIndex].get() : nullptr;
    // Subtitle streams have long gaps; they lead the choice only when nothing else is left.
    for (const bool subtitles : {false, true}) {
      TInputFile* chosen = nullptr;
      int64_t least = INT64_MAX;
      for (auto& out : Task.Outputs)
        for (auto& os : out->Streams) {
          // Two rounds: non-subtitle streams first, subtitle streams only when none of those is
          // left. Within a round, the unfinished stream with the smallest LastTime whose input has
          // not ended wins, and the first one seen wins a tie.
          if (os->Finished || (os->Type == AVMEDIA_TYPE_SUBTITLE) != subtitles) continue;
          TInputFile* in = Task.Inputs[os->Source->FileIndex].get();
          if (in->Eof) continue;
          if (os->LastTime < least) {
            least = os->LastTime;
            chosen = in;
          }
        }
      if (chosen) return chosen;
    }
    return nullptr;
  }

  bool SizeLimitReached() {
    // Only the first output's limit counts, measured against its current write position. A limit
    // of 0 or less means none.
    const int64_t limit = Task.Outputs.empty() ? 0 : Task.Outputs[0]->Settings.SizeLimit;
    if (limit <= 0) return false;
    AVIOContext* pb = Task.Outputs[0]->Context->pb;
    return pb && Lib.avio_seek(pb, 0, SEEK_CUR) >= limit;
  }

  // Subtitle decoders hold nothing back that a flush would give.
  void FlushDecoder(TInputStream& s) {
    // DecoderFlushed makes sure each decoder is flushed only once.
    if (!s.DecodingNeeded || s.DecoderFlushed) return;
    s.DecoderFlushed = true;
    if (s.Stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) Decode(s, nullptr);
  }

  // Flushing pushes each decoder's last frames through its outputs. After that, copy outputs of
  // this input are finished. With Shortest, every output stream of the task is finished by the end
  // of any input.
  void FinishInput(TInputFile& in) {
    in.Eof = true;
    for (TInputStream& s : in.Streams) FlushDecoder(s);
    for (TInputStream& s : in.Streams)
      for (TOutputStream* os : s.Outputs)
        if (os->Copy || Options.Shortest) os->Finished = true;
    if (Options.Shortest)
      for (auto& out : Task.Outputs)
        for (auto& os : out->Streams) os->Finished = true;
  }

  // Each turn waits out a pause, then stops on a stop request, when every stream is finished or
  // when the size limit is reached. Otherwise it reads one packet from the chosen input.
  void Loop() {
    while (!Task.StopRequested) {
      Task.WaitWhilePaused();
      if (Task.StopRequested || AllFinished() || SizeLimitReached()) break;
      TInputFile* in = ChooseInput();
      if (!in) break;
      const int r = Lib.av_read_frame(in->Context.get(), Packet.get());
      // EAGAIN from a live source waits 10 ms and tries again.
      if (r == AVERROR(EAGAIN)) {
        Lib.av_usleep(10000);
        continue;
      }
      // The index is noted before the error checks, so a report names the input read last even
      // when that read failed.
      LastFileIndex = FileIndexOf(in);
      // A stop ends reads through the interrupt callback; that is no end of the input.
      if (r < 0 && Task.StopRequested) break;
      if (r < 0) {
        if (Task.JoinMode)
          NextJoinedInput();
        else
          FinishInput(*in);
        continue;
      }
      ProcessPacket(*in, Packet.get());
      // Released after processing; CopyPacket holds its own reference while it writes.
      Lib.av_packet_unref(Packet.get());
      if (Lib.av_gettime_relative() - LastReport >= Task.ReportInterval) Report(false);
    }
  }

  // Join mode: the current input has ended; the next one continues the same output streams
  // where this one stopped.
  void NextJoinedInput() {
    // Flushes the ended input's decoders. The next input's offset is the largest SentEnd minus its
    // start time, so its first timestamp lands where the output ended. Example: SentEnd 60000000
    // µs with start 0 shifts the next input by 60 s.
    TInputFile& done = *Task.Inputs[JoinIndex];
    done.Eof = true;
    for (TInputStream& s : done.Streams)
      if (s.DecodingNeeded && !s.DecoderFlushed) {
        s.DecoderFlushed = true;
        Decode(s, nullptr);
      }
    if (++JoinIndex >= Task.InputCount()) return;
    TInputFile& next = *Task.Inputs[JoinIndex];
    int64_t end = 0;
    for (TOutputStream* os : AllOutputStreams()) end = std::max(end, os->SentEnd);
    const int64_t start = next.Context->start_time != AV_NOPTS_VALUE ? next.Context->start_time : 0;
    next.TimeOffset = end - start;
    for (TOutputStream* os : AllOutputStreams()) {
      TInputStream* source = FindJoinSource(next, os->Type);
      // An output stream without a match in the next input keeps its old source, which has already
      // ended.
      if (!source) continue;
      // The old source must no longer feed this output, or two streams would write to it.
      std::erase(os->Source->Outputs, os);
      os->Source = source;
      source->Outputs.push_back(os);
      source->Discard = false;
      if (!os->Copy) {
        source->DecodingNeeded = true;
        OpenDecoder(*source);
      }
    }
    // Lifts the discard that MapStreams set for join inputs, but only for streams that now feed an
    // output.
    for (TInputStream& s : next.Streams) s.Stream->discard = s.Discard ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
  }

  // Only the stream av_find_best_stream picks is considered; no other stream of the kind is tried.
  TInputStream* FindJoinSource(TInputFile& in, AVMediaType type) {
    const int best = Lib.av_find_best_stream(in.Context.get(), type, -1, -1, nullptr, 0);
    return best >= 0 ? &in.Streams[best] : nullptr;
  }

  int FileIndexOf(const TInputFile* in) {
    for (int i = 0; i < Task.InputCount(); ++i)
      if (Task.Inputs[i].get() == in) return i;
    return -1;
  }

  // Decoders are flushed first so their last frames reach the filters. Then a null frame tells
  // each graph it has ended, the sink is drained, and only then is the encoder flushed. Copy and
  // subtitle streams have nothing to flush.
  void FlushAll() {
    for (auto& in : Task.Inputs)
      for (TInputStream& s : in->Streams) FlushDecoder(s);
    for (auto& out : Task.Outputs)
      for (auto& os : out->Streams) {
        if (os->Copy || os->EncoderFlushed || !os->Encoder || os->Type == AVMEDIA_TYPE_SUBTITLE) continue;
        if (os->Filter.Source && Lib.av_buffersrc_add_frame_flags(os->Filter.Source, nullptr, 0) >= 0)
          PullFiltered(*os);
        os->EncoderFlushed = true;
        Encode(*os, nullptr);
      }
  }

  // --- progress -----------------------------------------------------------------------

  void Report(bool final) {
    // Total size is the output's size, or its write position when the size is unknown, and never
    // negative.
    LastReport = Lib.av_gettime_relative();
    TProgressInfo info;
    info.TaskIndex = Task.TaskIndex;
    info.FileIndex = final ? -1 : LastFileIndex;
    info.TotalDuration = Options.ExpectedDuration;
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
        // The time shown is the smallest LastTime among non-subtitle streams that have written
        // anything.
        if (os->LastTime > 0 && os->Type != AVMEDIA_TYPE_SUBTITLE) smallest = std::min(smallest, os->LastTime);
      }
    if (video) {
      // Before the first picture nothing is reported, not even the final report.
      if (video->FramesWritten == 0) return;  // nothing to show before the first picture
      const double seconds = (LastReport - StartTime) / 1e6;
      info.FrameNumber = static_cast<int>(video->FramesWritten);
      // FPS stays 0 during the first second and is rounded after that.
      info.FPS = seconds > 1 ? static_cast<int>(video->FramesWritten / seconds + 0.5) : 0;
      info.Quality = video->Copy || video->LastQuality < 0 ? -1.0f : video->LastQuality / 118.0f;
    }
    // The figure is at least 10000 µs and never below the last one shown, which also keeps the bit
    // rate division away from zero.
    info.CurrentDuration = smallest == INT64_MAX ? 10000000000LL * 1000000 : smallest;
    // Streams start at different moments; the figure the user sees never runs backwards.
    info.CurrentDuration = std::max<int64_t>({info.CurrentDuration, 10000, LastDuration});
    // LastDuration moves only when a real stream time existed.
    if (smallest != INT64_MAX) LastDuration = info.CurrentDuration;
    // kbit/s is bytes × 8 / seconds / 1000: 1000000 bytes over 8 s gives 1000.
    info.BitRate = static_cast<float>(info.TotalSize * 8.0 / (info.CurrentDuration / 1e6) / 1000.0);
    // A host callback replaces the log line.
    if (Task.OnProgress) {
      Task.OnProgress(info);
    } else if (Options.Verbosity >= 0) {
      Log(llVerbose, Format("frame=%5d fps=%3d q=%3.1f size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", info.FrameNumber,
                            info.FPS, info.Quality, info.TotalSize / 1024.0, info.CurrentDuration / 1e6,
                            info.BitRate));
    }
  }

  // --- the run ------------------------------------------------------------------------

  void Run() {
    // A stop skips flushing but still writes the trailer of every file whose header was written.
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

  // Runs under the codec lock. stats_in is freed before the context is released, and pass logs are
  // closed here on both the normal and the error path.
  void CloseCodecs() {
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
};

void TCustomFFmpeg::Transcode() {
  // Reset first, so a failed run or a stopped one leaves it false.
  FinishedFlag = false;
  // At least one input and one output are required, though the message names only the output.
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
