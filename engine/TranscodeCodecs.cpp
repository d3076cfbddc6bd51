// Opening the decoders and the audio and video encoders, stream copy and the bitstream filters.
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "engine/CodecLookup.h"
#include "engine/TranscodeRun.h"
#include "media/CodecLock.h"
#include "media/UnicodeProtocol.h"

// Throws on the first setting that needs decoded frames. A stream the container cannot hold is
// checked first, then the video-only demands, then an audio volume other than 256.
void TTranscodeRun::CheckCopyAllowed(const TOutputStream& os) {
  // Before the header: a stream the container cannot hold must not leave half a file.
  const std::string misfit = StreamCopyFitProblem(os.Source->Stream->codecpar->codec_id, os.File->Context->oformat,
                                                  DecodeFileName(os.File->Name));
  if (!misfit.empty()) throw EFFmpegError(misfit);
  if (os.Type == AVMEDIA_TYPE_VIDEO) {
    // A copied picture is never decoded: nothing can change it.
    const TFileOptions& s = os.Settings;
    if (s.CropTop || s.CropBottom || s.CropLeft || s.CropRight ||
        s.FrameWidth || s.FrameHeight || !s.VideoFilters.empty() || Options.Deinterlace)
      throw EFFmpegError("Video is copied, so it cannot be cropped, scaled, filtered or deinterlaced; "
                         "choose an encoder");
    if (Task.OnCustomHook) throw EFFmpegError("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
    if (!Options.FrameHooks.empty())
      throw EFFmpegError("-vcodec copy and -vhook are incompatible (frames are not decoded)");
    if (Task.PreviewFlags() != 0)
      throw EFFmpegError("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
  }
  if (os.Type == AVMEDIA_TYPE_AUDIO && Options.Volume != 256)
    throw EFFmpegError("-acodec copy and -vol are incompatible (frames are not decoded)");
}

void TTranscodeRun::SetUpCopy(TOutputStream& os) {
  CheckCopyAllowed(os);
  const AVStream* in = os.Source->Stream;
  CheckResult(Lib.avcodec_parameters_copy(os.Stream->codecpar, in->codecpar), "Out of memory");
  const AVOutputFormat* format = os.File->Context->oformat;
  unsigned tag = 0;
  // The source tag is kept only when the container's tag table maps this codec to that same tag,
  // and it is cleared otherwise so the muxer chooses one. A container with no tag table keeps the
  // source tag.
  if (format->codec_tag && in->codecpar->codec_tag &&
      !(Lib.av_codec_get_tag2(format->codec_tag, in->codecpar->codec_id, &tag) && tag == in->codecpar->codec_tag))
    os.Stream->codecpar->codec_tag = 0;
  // "vtag"/"atag" may relabel a copied stream, as long as the container knows the tag for
  // that very codec ("hvc1" for HEVC in MP4, which Apple's players ask for).
  const TStreamKindOptions& kind = os.Type == AVMEDIA_TYPE_VIDEO ? os.Settings.Video : os.Settings.Audio;
  // The user's tag is applied only if the container maps it back to the input's codec id, so a tag
  // naming another codec is ignored.
  if (kind.CodecTag != 0 && format->codec_tag &&
      Lib.av_codec_get_id(format->codec_tag, kind.CodecTag) == in->codecpar->codec_id)
    os.Stream->codecpar->codec_tag = kind.CodecTag;
  os.Stream->time_base = in->time_base;
  os.Stream->avg_frame_rate = in->avg_frame_rate;
  os.Stream->r_frame_rate = in->r_frame_rate;
  os.Stream->sample_aspect_ratio = in->sample_aspect_ratio;
  // With AV_DICT_DONT_OVERWRITE, keys already on the output stream keep their values and only
  // missing ones come from the input.
  Lib.av_dict_copy(&os.Stream->metadata, in->metadata, AV_DICT_DONT_OVERWRITE);
  // A copied picture is still stored turned: the rotation that shows it upright goes with it.
  size_t size = 0;
  // The side data is copied byte for byte at the input's size, so the output's matrix is
  // identical.
  if (const uint8_t* matrix = Lib.av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
    uint8_t* copy = Lib.av_stream_new_side_data(os.Stream, AV_PKT_DATA_DISPLAYMATRIX, size);
    if (!copy) throw EFFmpegError("Out of memory");
    std::memcpy(copy, matrix, size);
  }
}

// Returns early when the decoder is already open, so an input feeding several outputs is opened
// only once.
void TTranscodeRun::OpenDecoder(TInputStream& s) {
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
  // "vdt": the pictures the video decoder may skip (an AVDiscard level).
  if (par->codec_type == AVMEDIA_TYPE_VIDEO && Options.VideoDiscard > 0)
    s.Decoder->skip_frame = static_cast<AVDiscard>(Options.VideoDiscard);
  // The guard lives until the function returns, so CodecLock covers only avcodec_open2 and
  // serialises it with every other open that takes the same lock.
  std::lock_guard lock(CodecLock());
  if (Lib.avcodec_open2(s.Decoder.get(), codec, nullptr) < 0)
    throw EFFmpegError(Format("Error while opening decoder for input stream %s", label.c_str()));
}

// The rate is chosen in order: the user's rate, then the rate guessed from the input stream, then
// 25/1. It is then snapped to the encoder's own list and finally reduced. For example, 24/1
// against a list of {24000/1001, 24/1, 25/1} picks 24/1.
AVRational TTranscodeRun::OutputFrameRate(const TOutputStream& os) {
  AVRational rate = os.Settings.FrameRate;
  if (rate.den == 0 || rate.num <= 0) rate = Lib.av_guess_frame_rate(nullptr, os.Source->Stream, nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  // "force_fps" keeps the asked rate even where the encoder lists only a few of its own.
  if (os.Codec->supported_framerates && !Options.ForceFps) {
    const int best = Lib.av_find_nearest_q_idx(rate, os.Codec->supported_framerates);
    rate = os.Codec->supported_framerates[best];
  }
  // Encoders keep their time base denominators within 16 bits.
  Lib.av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
  return rate;
}

// Width, height, pixel format and aspect come from the filter sink, so this runs only after
// BuildFilter has configured the graph.
void TTranscodeRun::ConfigureVideoEncoder(TOutputStream& os) {
  AVCodecContext* enc = os.Encoder.get();
  enc->width = Lib.av_buffersink_get_w(os.Filter.Sink);
  enc->height = Lib.av_buffersink_get_h(os.Filter.Sink);
  enc->pix_fmt = static_cast<AVPixelFormat>(Lib.av_buffersink_get_format(os.Filter.Sink));
  enc->framerate = OutputFrameRate(os);
  // The time base is the inverse of the frame rate, so one tick is one frame. At 30000/1001 it is
  // 1001/30000, which is why EncodeVideo advances NextPts by 1 per picture.
  enc->time_base = AVRational{enc->framerate.den, enc->framerate.num};
  AVRational sar = Lib.av_buffersink_get_sample_aspect_ratio(os.Filter.Sink);
  // A display aspect is turned into a sample aspect as aspect × height / width. At 16:9 and
  // 720×576 that gives 1.4222, which av_d2q limited to 255 writes as 64/45.
  if (os.Settings.AspectRatio > 0 && enc->height > 0)
    sar = Lib.av_d2q(os.Settings.AspectRatio * enc->height / enc->width, 255);
  enc->sample_aspect_ratio = sar;
  os.Stream->sample_aspect_ratio = sar;
  // A positive quantiser switches to fixed quality with lambda = FF_QP2LAMBDA × q.
  if (os.Settings.VideoQuantiser > 0) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * os.Settings.VideoQuantiser);
  }
  if (Options.IntraOnly) enc->gop_size = 0;
  if (Options.DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;
  CarryColourProperties(os);
  const TFileOptions& s = os.Settings;
  // Precisions above 8 bits are stored as the excess, so 10 becomes 2.
  if (Options.IntraDcPrecision > 8) enc->intra_dc_precision = Options.IntraDcPrecision - 8;
  // A field order is set only while pictures stay interlaced.
  if (Options.TopFieldFirst >= 0 && !Options.Deinterlace)
    enc->field_order = Options.TopFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
  SetMatrix(enc->intra_matrix, s.IntraMatrix);
  SetMatrix(enc->inter_matrix, s.InterMatrix);
  if (!Options.RcOverride.empty()) SetRateControlOverride(os);
}

// Only a list of exactly 64 coefficients is used. Any other size leaves the target untouched.
void TTranscodeRun::SetMatrix(uint16_t*& target, const std::vector<uint16_t>& coefficients) {
  if (coefficients.size() != 64) return;
  // The codec context frees the matrix with the library's allocator.
  target = static_cast<uint16_t*>(Lib.av_malloc(64 * sizeof(uint16_t)));
  if (!target) throw EFFmpegError("Out of memory");
  std::memcpy(target, coefficients.data(), 64 * sizeof(uint16_t));
}

// "rc_override": start,end,q triples separated by "/"; a positive q is a fixed quantiser for
// those frames, a negative one a quality factor of -q/100.
void TTranscodeRun::SetRateControlOverride(TOutputStream& os) {
  std::vector<RcOverride> entries;
  const std::string& text = Options.RcOverride;
  // Each "/"-separated chunk is parsed in turn, and after the last one `at` becomes size + 1,
  // which ends the loop. "0,99,2/100,199,-150" gives frames 0–99 at qscale 2, then frames 100–199
  // with qscale 0 and quality factor 1.5. A trailing "/" leaves an empty chunk, which fails sscanf
  // and throws.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    int start = 0, stop = 0, q = 0;
    if (std::sscanf(text.substr(at, end - at).c_str(), "%d,%d,%d", &start, &stop, &q) != 3)
      throw EFFmpegError("error parsing rc_override");
    RcOverride entry{};
    entry.start_frame = start;
    entry.end_frame = stop;
    if (q > 0) {
      entry.qscale = q;
      entry.quality_factor = 1.0f;
    } else {
      entry.qscale = 0;
      entry.quality_factor = -q / 100.0f;
    }
    entries.push_back(entry);
    at = end + 1;
  }
  AVCodecContext* enc = os.Encoder.get();
  // The entries are moved into a buffer from the library's allocator, and the count is set to
  // match.
  enc->rc_override = static_cast<RcOverride*>(Lib.av_malloc(entries.size() * sizeof(RcOverride)));
  if (!enc->rc_override) throw EFFmpegError("Out of memory");
  std::memcpy(enc->rc_override, entries.data(), entries.size() * sizeof(RcOverride));
  enc->rc_override_count = static_cast<int>(entries.size());
}

// The converted picture keeps the colours it was made in: primaries, transfer and matrix are
// carried, not guessed anew, so a wide-gamut or HDR source is labelled as what it is. A
// full-range picture in a "j" format is turned into limited range by the scaler on its way to
// the encoder's format, and says so.
void TTranscodeRun::CarryColourProperties(TOutputStream& os) {
  const AVCodecContext* dec = os.Source->Decoder.get();
  AVCodecContext* enc = os.Encoder.get();
  // Without a decoder the encoder keeps its default colour fields.
  if (!dec) return;
  enc->color_primaries = dec->color_primaries;
  enc->color_trc = dec->color_trc;
  enc->colorspace = dec->colorspace;
  enc->chroma_sample_location = dec->chroma_sample_location;
  const AVPixFmtDescriptor* source = Lib.av_pix_fmt_desc_get(dec->pix_fmt);
  // Pixel format names starting with "yuvj" mark the full-range formats. A missing descriptor or
  // name counts as not "j".
  const bool jpegSource = source && source->name && std::strncmp(source->name, "yuvj", 4) == 0;
  const AVPixFmtDescriptor* target = Lib.av_pix_fmt_desc_get(enc->pix_fmt);
  const bool jpegTarget = target && target->name && std::strncmp(target->name, "yuvj", 4) == 0;
  // A yuvj420p source into a yuv420p encoder is labelled MPEG (limited) range. Every other pairing
  // keeps the decoder's range.
  enc->color_range = jpegSource && !jpegTarget ? AVCOL_RANGE_MPEG : dec->color_range;
}

void TTranscodeRun::ConfigureAudioEncoder(TOutputStream& os) {
  AVCodecContext* enc = os.Encoder.get();
  enc->sample_rate = Lib.av_buffersink_get_sample_rate(os.Filter.Sink);
  enc->sample_fmt = static_cast<AVSampleFormat>(Lib.av_buffersink_get_format(os.Filter.Sink));
  CheckResult(Lib.av_buffersink_get_ch_layout(os.Filter.Sink, &enc->ch_layout), "Out of memory");
  // The time base is one sample, so pts counts samples: 1/48000 at 48 kHz.
  enc->time_base = AVRational{1, enc->sample_rate};
  // Any quantiser other than -99999 turns on fixed quality.
  if (os.Settings.AudioQuantiser != -99999) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * os.Settings.AudioQuantiser);
  }
}

// Pass 0 is a single-pass run and sets nothing up. Otherwise the log is named base-index.log, for
// example "ffmpeg2pass-0.log" for stream 0.
void TTranscodeRun::SetUpPass(TOutputStream& os, int index) {
  if (Options.PassNumber == 0) return;
  const std::string base = Options.PassLogFile.empty() ? "ffmpeg2pass" : Options.PassLogFile;
  os.PassLogName = Format("%s-%d.log", base.c_str(), index);
  AVCodecContext* enc = os.Encoder.get();
  // libx264 keeps its statistics in a file of its own making.
  if (std::strcmp(os.Codec->name, "libx264") == 0)
    Lib.av_dict_set(&os.EncoderOptions.Ptr, "stats", os.PassLogName.c_str(), 0);
  if (Options.PassNumber == 1) {
    enc->flags |= AV_CODEC_FLAG_PASS1;
    // libx264 handles its own log through the "stats" option, so no file is opened here. In pass
    // 1, DrainEncoder writes each stats_out to this file.
    if (std::strcmp(os.Codec->name, "libx264") == 0) return;
    os.PassLog = std::fopen(os.PassLogName.c_str(), "wb");
    if (!os.PassLog)
      throw EFFmpegError(Format("Cannot write log file %s for pass-1 encoding", os.PassLogName.c_str()));
    return;
  }
  enc->flags |= AV_CODEC_FLAG_PASS2;
  if (std::strcmp(os.Codec->name, "libx264") == 0) return;
  // For pass 2 the whole log is read into memory. A missing file throws.
  std::ifstream file(os.PassLogName, std::ios::binary);
  if (!file)
    throw EFFmpegError(Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding",
                              os.PassLogName.c_str()));
  const std::string stats((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  enc->stats_in = static_cast<char*>(Lib.av_malloc(stats.size() + 1));
  if (!enc->stats_in)
    throw EFFmpegError(Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding",
                              os.PassLogName.c_str()));
  // size + 1 bytes copies the NUL from c_str(), so stats_in is terminated even when the log is
  // empty.
  std::memcpy(enc->stats_in, stats.c_str(), stats.size() + 1);
}

// libx264 looks 40 pictures ahead by default; above 720p those pictures alone take some
// 250 MB. Half of that keeps nearly all of the rate control's gain, and a 1080p conversion
// under 400 MB. A look-ahead the user or a preset chose stays.
void TTranscodeRun::LimitLookahead(TOutputStream& os) {
  // Only libx264 above 1280×720 pixels is limited. 1920×1080 (2,073,600 pixels) is capped, while
  // 1280×720 exactly is not.
  if (std::strcmp(os.Codec->name, "libx264") != 0 || os.Encoder->width * os.Encoder->height <= 1280 * 720) return;
  // The user may spell the option either way. If either spelling is present, the look-ahead is
  // left alone.
  for (const char* name : {"rc-lookahead", "rc_lookahead"})
    if (Lib.av_dict_get(os.EncoderOptions.Ptr, name, nullptr, 0)) return;
  Lib.av_dict_set(&os.EncoderOptions.Ptr, "rc-lookahead", "20", 0);
}

// The order matters. The filter graph must exist before the encoder is configured from its sink.
// The pass, look-ahead and tag options must be set before avcodec_open2. The stream parameters and
// the bitstream filters can only follow the opened encoder.
void TTranscodeRun::OpenEncoder(TOutputStream& os, int fileIndex) {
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
  // A container that wants global headers gets them for every encoded stream.
  if (os.File->Context->oformat->flags & AVFMT_GLOBALHEADER) os.Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // "vglobal" 1 asks for the global header whatever the container.
  if (os.Type == AVMEDIA_TYPE_VIDEO && (Options.VideoGlobalHeader & 1)) os.Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const TStreamKindOptions& kind = os.Type == AVMEDIA_TYPE_VIDEO ? os.Settings.Video : os.Settings.Audio;
  if (kind.CodecTag != 0) os.Encoder->codec_tag = kind.CodecTag;  // "vtag", "atag"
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
  // After opening, any entries left in the dictionary are the ones the encoder did not take, and
  // those are logged.
  LogUnusedOptions(Options, os.EncoderOptions.Ptr, Format("encoder '%s'", os.Codec->name));
  // An encoder with a fixed frame size, such as 1024 samples, is given frames of exactly that size
  // from the sink.
  if (os.Type == AVMEDIA_TYPE_AUDIO && os.Encoder->frame_size > 0 &&
      !(os.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
    Lib.av_buffersink_set_frame_size(os.Filter.Sink, static_cast<unsigned>(os.Encoder->frame_size));
  // The stream's parameters, including any global header the open produced, are copied from the
  // opened encoder.
  CheckResult(Lib.avcodec_parameters_from_context(os.Stream->codecpar, os.Encoder.get()), "Out of memory");
  os.Stream->time_base = os.Encoder->time_base;
  if (os.Type == AVMEDIA_TYPE_VIDEO) os.Stream->avg_frame_rate = os.Encoder->framerate;
  // Filters are added in spec order, after the stream's parameters are final, so the first filter
  // sees them.
  for (const TBitstreamFilterSpec& spec : os.BitstreamFilterSpecs) AddBitstreamFilter(os, spec);
}

void TTranscodeRun::AddBitstreamFilter(TOutputStream& os, const TBitstreamFilterSpec& spec) {
  const AVBitStreamFilter* filter = Lib.av_bsf_get_by_name(spec.Name.c_str());
  if (!filter) throw EFFmpegError(Format("Unknown bitstream filter %s", spec.Name.c_str()));
  AVBSFContext* raw = nullptr;
  CheckResult(Lib.av_bsf_alloc(filter, &raw), "Out of memory");
  TBsfContext bsf(raw);
  // Filters form a chain. The first reads the stream's parameters, and each later one reads the
  // previous filter's output parameters.
  const AVCodecParameters* in = os.BitstreamFilters.empty() ? os.Stream->codecpar : os.BitstreamFilters.back()->par_out;
  CheckResult(Lib.avcodec_parameters_copy(bsf->par_in, in), "Out of memory");
  // Packets reach the filters already rescaled to the stream's time base, as DrainEncoder does
  // before WritePacket.
  bsf->time_base_in = os.Stream->time_base;
  // The argument string is set as the value of the filter's first private option only.
  if (!spec.Arguments.empty() && raw->filter->priv_class)
    Lib.av_opt_set(raw->priv_data, raw->filter->priv_class->option ? raw->filter->priv_class->option->name : "",
                   spec.Arguments.c_str(), 0);
  CheckResult(Lib.av_bsf_init(raw), Format("Error initializing bitstream filter: %s", spec.Name.c_str()));
  os.BitstreamFilters.push_back(std::move(bsf));
}
