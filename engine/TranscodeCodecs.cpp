// Opening the decoders and the audio and video encoders, stream copy and the bitstream filters.
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "engine/TranscodeRun.h"
#include "media/CodecLock.h"

void TTranscodeRun::CheckCopyAllowed(const TOutputStream& os) {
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

void TTranscodeRun::SetUpCopy(TOutputStream& os) {
  CheckCopyAllowed(os);
  const AVStream* in = os.Source->Stream;
  CheckResult(Lib.avcodec_parameters_copy(os.Stream->codecpar, in->codecpar), "Out of memory");
  const AVOutputFormat* format = os.File->Context->oformat;
  unsigned tag = 0;
  if (format->codec_tag && in->codecpar->codec_tag &&
      !(Lib.av_codec_get_tag2(format->codec_tag, in->codecpar->codec_id, &tag) && tag == in->codecpar->codec_tag))
    os.Stream->codecpar->codec_tag = 0;
  os.Stream->time_base = in->time_base;
  os.Stream->avg_frame_rate = in->avg_frame_rate;
  os.Stream->r_frame_rate = in->r_frame_rate;
  os.Stream->sample_aspect_ratio = in->sample_aspect_ratio;
  Lib.av_dict_copy(&os.Stream->metadata, in->metadata, AV_DICT_DONT_OVERWRITE);
}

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
  std::lock_guard lock(CodecLock());
  if (Lib.avcodec_open2(s.Decoder.get(), codec, nullptr) < 0)
    throw EFFmpegError(Format("Error while opening decoder for input stream %s", label.c_str()));
}

AVRational TTranscodeRun::OutputFrameRate(const TOutputStream& os) {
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

void TTranscodeRun::ConfigureVideoEncoder(TOutputStream& os) {
  AVCodecContext* enc = os.Encoder.get();
  enc->width = Lib.av_buffersink_get_w(os.Filter.Sink);
  enc->height = Lib.av_buffersink_get_h(os.Filter.Sink);
  enc->pix_fmt = static_cast<AVPixelFormat>(Lib.av_buffersink_get_format(os.Filter.Sink));
  enc->framerate = OutputFrameRate(os);
  enc->time_base = AVRational{enc->framerate.den, enc->framerate.num};
  AVRational sar = Lib.av_buffersink_get_sample_aspect_ratio(os.Filter.Sink);
  if (os.Settings.AspectRatio > 0 && enc->height > 0)
    sar = Lib.av_d2q(os.Settings.AspectRatio * enc->height / enc->width, 255);
  enc->sample_aspect_ratio = sar;
  os.Stream->sample_aspect_ratio = sar;
  if (os.Settings.VideoQuantiser > 0) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * os.Settings.VideoQuantiser);
  }
  if (Options.IntraOnly) enc->gop_size = 0;
  if (Options.DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;
}

void TTranscodeRun::ConfigureAudioEncoder(TOutputStream& os) {
  AVCodecContext* enc = os.Encoder.get();
  enc->sample_rate = Lib.av_buffersink_get_sample_rate(os.Filter.Sink);
  enc->sample_fmt = static_cast<AVSampleFormat>(Lib.av_buffersink_get_format(os.Filter.Sink));
  CheckResult(Lib.av_buffersink_get_ch_layout(os.Filter.Sink, &enc->ch_layout), "Out of memory");
  enc->time_base = AVRational{1, enc->sample_rate};
  if (os.Settings.AudioQuantiser != -99999) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * os.Settings.AudioQuantiser);
  }
}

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
    if (std::strcmp(os.Codec->name, "libx264") == 0) return;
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
  enc->stats_in = static_cast<char*>(Lib.av_malloc(stats.size() + 1));
  if (!enc->stats_in)
    throw EFFmpegError(Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding",
                              os.PassLogName.c_str()));
  std::memcpy(enc->stats_in, stats.c_str(), stats.size() + 1);
}

// libx264 looks 40 pictures ahead by default; above 720p those pictures alone take some
// 250 MB. Half of that keeps nearly all of the rate control's gain, and a 1080p conversion
// under 400 MB. A look-ahead the user or a preset chose stays.
void TTranscodeRun::LimitLookahead(TOutputStream& os) {
  if (std::strcmp(os.Codec->name, "libx264") != 0 || os.Encoder->width * os.Encoder->height <= 1280 * 720) return;
  for (const char* name : {"rc-lookahead", "rc_lookahead"})
    if (Lib.av_dict_get(os.EncoderOptions.Ptr, name, nullptr, 0)) return;
  Lib.av_dict_set(&os.EncoderOptions.Ptr, "rc-lookahead", "20", 0);
}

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
  LogUnusedOptions(Options, os.EncoderOptions.Ptr, Format("encoder '%s'", os.Codec->name));
  if (os.Type == AVMEDIA_TYPE_AUDIO && os.Encoder->frame_size > 0 &&
      !(os.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
    Lib.av_buffersink_set_frame_size(os.Filter.Sink, static_cast<unsigned>(os.Encoder->frame_size));
  CheckResult(Lib.avcodec_parameters_from_context(os.Stream->codecpar, os.Encoder.get()), "Out of memory");
  os.Stream->time_base = os.Encoder->time_base;
  if (os.Type == AVMEDIA_TYPE_VIDEO) os.Stream->avg_frame_rate = os.Encoder->framerate;
  for (const TBitstreamFilterSpec& spec : os.BitstreamFilterSpecs) AddBitstreamFilter(os, spec);
}

void TTranscodeRun::AddBitstreamFilter(TOutputStream& os, const TBitstreamFilterSpec& spec) {
  const AVBitStreamFilter* filter = Lib.av_bsf_get_by_name(spec.Name.c_str());
  if (!filter) throw EFFmpegError(Format("Unknown bitstream filter %s", spec.Name.c_str()));
  AVBSFContext* raw = nullptr;
  CheckResult(Lib.av_bsf_alloc(filter, &raw), "Out of memory");
  TBsfContext bsf(raw);
  const AVCodecParameters* in = os.BitstreamFilters.empty() ? os.Stream->codecpar : os.BitstreamFilters.back()->par_out;
  CheckResult(Lib.avcodec_parameters_copy(bsf->par_in, in), "Out of memory");
  bsf->time_base_in = os.Stream->time_base;
  if (!spec.Arguments.empty() && raw->filter->priv_class)
    Lib.av_opt_set(raw->priv_data, raw->filter->priv_class->option ? raw->filter->priv_class->option->name : "",
                   spec.Arguments.c_str(), 0);
  CheckResult(Lib.av_bsf_init(raw), Format("Error initializing bitstream filter: %s", spec.Name.c_str()));
  os.BitstreamFilters.push_back(std::move(bsf));
}
