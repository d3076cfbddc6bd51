// Opening a task's input and output files and creating its output streams.
#include <algorithm>

#include "engine/FFmpegInternal.h"
#include "media/CodecLock.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/Rotation.h"

// The engine is handed to its options twice. Through IFFmpegOptionsHost, options can reach the
// output count, add streams, add frame hooks and read input time bases.
TCustomFFmpeg::TCustomFFmpeg() : Options(this, this) {}

TCustomFFmpeg::~TCustomFFmpeg() {
  Outputs.clear();
  Inputs.clear();
}

void TCustomFFmpeg::Reset() {
  // Without the converter's libraries nothing is cleared, including the stop and finished flags.
  if (!TFFmpegLoader::Instance().Loaded(ConverterLibraries)) return;
  Outputs.clear();
  Inputs.clear();
  FrameHooks.Release();
  Options.Reset();
  JoinMode = false;
  // A stop asked before the reset is forgotten here.
  StopRequested = false;
  FinishedFlag = false;
  LastError.clear();
}

void TCustomFFmpeg::ApplyOption(const std::string& name, const std::string& value) {
  ApplyFFmpegOption(Options, name, value);
}

int TCustomFFmpeg::InputCount() const { return static_cast<int>(Inputs.size()); }
int TCustomFFmpeg::OutputCount() const { return static_cast<int>(Outputs.size()); }
int TCustomFFmpeg::OutputFileCount() const { return OutputCount(); }

TAVProbe* TCustomFFmpeg::InputProbe(int index) const {
  // An index outside the opened inputs gives null instead of an error.
  if (index < 0 || index >= InputCount()) return nullptr;
  return Inputs[index]->Probe.get();
}

std::vector<AVRational> TCustomFFmpeg::InputVideoTimeBases() const {
  std::vector<AVRational> result;
  // Inputs are walked in file order, then stream order. Streams discarded as disabled are
  // included.
  for (const auto& in : Inputs)
    for (const TInputStream& s : in->Streams)
      if (s.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) result.push_back(s.Stream->time_base);
  return result;
}

bool TCustomFFmpeg::AddFrameHook(const std::vector<std::string>& arguments) { return FrameHooks.Add(arguments); }

unsigned TCustomFFmpeg::PreviewFlags() const { return Preview; }
void TCustomFFmpeg::SetPreviewFlags(unsigned flags) { Preview = flags; }

void TCustomFFmpeg::SetPaused(bool paused) {
  {
    std::lock_guard lock(PauseMutex);
    // The flag is written under the mutex, so a waiter checking its predicate cannot miss the
    // change. The notify comes after the lock is released.
    Paused = paused;
  }
  PauseChanged.notify_all();
}

void TCustomFFmpeg::WaitWhilePaused() {
  std::unique_lock lock(PauseMutex);
  // The predicate is checked again on every wake, so a spurious wake does not end the pause; a
  // stop request ends the wait as well.
  PauseChanged.wait(lock, [&] { return !Paused || StopRequested; });
}

namespace {

void Note(TCustomFFmpeg* task, TLogLevel level, const std::string& text) {
  TFFLogger::Instance().Log(task, level, text);
}

// After a file is opened the per-file settings start again from the inputs' first video and
// audio streams, so an output without settings of its own follows its (first) source.
void TakeInputSettings(TFFmpegOptions& options, const std::vector<std::unique_ptr<TInputFile>>& inputs) {
  // The per-file settings are cleared first, so options given for the file just opened do not
  // carry over to the next one.
  options.ResetFileOptions();
  bool video = false, audio = false;
  for (const auto& in : inputs)
    for (const TInputStream& s : in->Streams) {
      const AVCodecParameters* par = s.Stream->codecpar;
      // Only the first audio stream with a positive sample rate counts, and discarded streams
      // count too. Its channel count is taken only when positive.
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && !audio && par->sample_rate > 0) {
        audio = true;
        options.File.AudioSampleRate = par->sample_rate;
        if (par->ch_layout.nb_channels > 0) options.File.AudioChannels = par->ch_layout.nb_channels;
      } else if (par->codec_type == AVMEDIA_TYPE_VIDEO && !video && par->width > 0 && par->height > 0) {
        video = true;
        // Sizes and crops name the picture as it is shown.
        const bool turned = SwapsSides(StreamRotation(s.Stream));
        // When SwapsSides holds for the stream's rotation, a 1920x1080 stream is given as
        // 1080x1920.
        options.SetSourceFrameSize(turned ? par->height : par->width, turned ? par->width : par->height);
      }
    }
}

bool KindDisabled(const TFileOptions& file, AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return file.Video.Disabled;
    case AVMEDIA_TYPE_AUDIO: return file.Audio.Disabled;
    case AVMEDIA_TYPE_SUBTITLE: return file.Subtitle.Disabled;
    // Kinds other than video, audio and subtitle are never disabled.
    default: return false;
  }
}

}  // namespace

bool TCustomFFmpeg::OpenInput(const std::string& fileName) {
  // Every failure below is caught at the end of this function, which then returns false with
  // LastError set; no exception leaves OpenInput.
  try {
    if (InputCount() >= MaxFiles) throw EFFmpegError("Too many input files");
    auto in = std::make_unique<TInputFile>();
    in->Name = fileName;
    // A copy of the per-file settings, so this input keeps them after TakeInputSettings resets
    // Options.File.
    const TFileOptions file = Options.File;
    const AVInputFormat* format = nullptr;
    if (!file.ForcedFormat.empty()) {
      format = Lib.av_find_input_format(file.ForcedFormat.c_str());
      if (!format) throw EFFmpegError(Format("Unknown input format: \"%s\"", file.ForcedFormat.c_str()));
    }
    AVFormatContext* ctx = Lib.avformat_alloc_context();
    if (!ctx) throw EFFmpegError("avformat_alloc_context failed");
    // A stop request also ends a read that waits on a pipe or the network.
    ctx->interrupt_callback.callback = [](void* task) {
      return static_cast<TCustomFFmpeg*>(task)->StopRequestedFlag() ? 1 : 0;
    };
    ctx->interrupt_callback.opaque = this;
    TDictionary formatOptions;
    // The recorded options for inputs go into a dictionary; whatever the open leaves in it is
    // reported as unused afterwards.
    ApplyRecordedFormatOptions(Options, ctx, false, formatOptions);
    const int opened = OpenInputFile(&ctx, in->Io, ConvertFileName(fileName), format, &formatOptions.Ptr);
    if (opened < 0) throw EFFmpegError(ErrorText(fileName, opened));
    in->Context.reset(ctx);
    LogUnusedOptions(Options, formatOptions.Ptr, "input '" + fileName + "'");
    int found;
    {
      // Stream probing is done under the shared codec lock, which is held only for this call.
      std::lock_guard lock(CodecLock());
      found = Lib.avformat_find_stream_info(ctx, nullptr);
    }
    if (found < 0) throw EFFmpegError(Format("%s: could not find codec parameters", fileName.c_str()));
    if (file.StartTime != 0) {
      // The seek target adds the container's own start: a start of 2 s with start_time 1.4 s seeks
      // to 3 400 000 µs. A failed seek only warns, and only when Verbosity is positive.
      const int64_t target = file.StartTime + (ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0);
      if (Lib.avformat_seek_file(ctx, -1, INT64_MIN, target, target, 0) < 0 && Options.Verbosity > 0)
        Note(this, llWarning, Format("%s: could not seek to position %0.3f", fileName.c_str(), target / 1e6));
    }
    in->StartTime = file.StartTime;
    in->Streams.resize(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      TInputStream& s = in->Streams[i];
      s.Stream = ctx->streams[i];
      // The file is not pushed yet, so the current count is the index this input will have.
      s.FileIndex = InputCount();
      // Only the first MaxStreams streams can have a time scale from the settings; the rest use
      // 1.0.
      s.TimeScale = i < MaxStreams ? file.InputTimeScale[i] : 1.0;
      const AVMediaType type = s.Stream->codecpar->codec_type;
      if (type < AVMEDIA_TYPE_UNKNOWN || type >= AVMEDIA_TYPE_NB) throw EFFmpegError("invalid codec_type");
      // Discarded streams are dropped by the demuxer, and FirstInputStream skips them when
      // choosing output streams.
      if (KindDisabled(file, type)) s.Stream->discard = AVDISCARD_ALL;
    }
    // Timestamps are shifted so the output starts at 0, unless they are copied as they are.
    const int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    // Example: a start of 2 s with start_time 1.4 s gives an offset of -3 400 000 µs plus
    // InputTimeOffset; with CopyTimestamps only InputTimeOffset is used.
    in->TimeOffset = file.InputTimeOffset - (Options.CopyTimestamps ? 0 : start + file.StartTime);
    if (ctx->duration > 0)
      Options.ExpectedDuration = std::max(Options.ExpectedDuration, ctx->duration - file.StartTime);
    in->Probe = std::make_unique<TAVProbe>();
    in->Probe->AttachContext(ctx);
    Inputs.push_back(std::move(in));
    TakeInputSettings(Options, Inputs);
    return true;
  } catch (const std::exception& e) {
    LastError = e.what();
    return false;
  }
}

namespace {

const TStreamKindOptions& KindOptions(const TFileOptions& file, AVMediaType type) {
  // Every kind other than video and audio reads the subtitle settings.
  return type == AVMEDIA_TYPE_VIDEO ? file.Video : type == AVMEDIA_TYPE_AUDIO ? file.Audio : file.Subtitle;
}

AVCodecID DefaultCodec(const AVOutputFormat* format, AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return format->video_codec;
    case AVMEDIA_TYPE_AUDIO: return format->audio_codec;
    case AVMEDIA_TYPE_SUBTITLE: return format->subtitle_codec;
    default: return AV_CODEC_ID_NONE;
  }
}

// The first stream of the kind that is read; in join mode only the first input counts.
const AVStream* FirstInputStream(const std::vector<std::unique_ptr<TInputFile>>& inputs, AVMediaType type,
                                 bool firstInputOnly = false) {
  for (const auto& in : inputs) {
    for (const TInputStream& s : in->Streams)
      if (s.Stream->codecpar->codec_type == type && s.Stream->discard != AVDISCARD_ALL) return s.Stream;
    // In join mode only the first input's streams are considered.
    if (firstInputOnly) break;
  }
  return nullptr;
}

// The codec of a subtitle stream nobody chose: the container's default, or for text cues a
// container that takes timed text without naming a default (MP4, MOV, 3GP) gets mov_text,
// so a film's subtitles are not lost on the way to such a file.
AVCodecID ImplicitSubtitleCodec(const AVOutputFormat* format, const AVStream* source) {
  if (format->subtitle_codec != AV_CODEC_ID_NONE) return format->subtitle_codec;
  const AVCodecDescriptor* in = source ? Lib.avcodec_descriptor_get(source->codecpar->codec_id) : nullptr;
  // avformat_query_codec returns 1 only when the container accepts the codec. Bitmap subtitles, or
  // no source at all, give no codec.
  if (in && (in->props & AV_CODEC_PROP_TEXT_SUB) &&
      Lib.avformat_query_codec(format, AV_CODEC_ID_MOV_TEXT, FF_COMPLIANCE_NORMAL) == 1)
    return AV_CODEC_ID_MOV_TEXT;
  return AV_CODEC_ID_NONE;
}

const char* StreamKindName(AVMediaType type) {
  return type == AVMEDIA_TYPE_VIDEO ? "video" : type == AVMEDIA_TYPE_AUDIO ? "audio" : "subtitle";
}

}  // namespace

bool SubtitlesConvertible(const AVStream* source, AVCodecID target) {
  if (!source || target == AV_CODEC_ID_NONE) return false;
  const AVCodecDescriptor* in = Lib.avcodec_descriptor_get(source->codecpar->codec_id);
  const AVCodecDescriptor* out = Lib.avcodec_descriptor_get(target);
  constexpr int kinds = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
  // The source must be text or bitmap subtitles, and both descriptors must have exactly the same
  // text/bitmap bits: text to text passes, bitmap to text fails. A decoder for the source and an
  // encoder for the target must both exist.
  return in && out && (in->props & kinds) != 0 && (in->props & kinds) == (out->props & kinds) &&
         Lib.avcodec_find_decoder(source->codecpar->codec_id) && Lib.avcodec_find_encoder(target);
}

void TCustomFFmpeg::AddOutputStream(TOutputFile& out, AVMediaType type) {
  auto os = std::make_unique<TOutputStream>();
  os->File = &out;
  os->Type = type;
  // Each stream keeps its own copy of the file's settings at the moment it is created.
  os->Settings = out.Settings;
  const TStreamKindOptions& kind = KindOptions(out.Settings, type);
  os->Copy = kind.StreamCopy;
  os->FrameLimit = kind.FrameLimit;
  os->BitstreamFilterSpecs = kind.BitstreamFilters;
  // A copied stream gets no codec.
  if (!os->Copy) {
    if (!kind.CodecName.empty()) {
      os->Codec = FindStreamCodec(Options, kind.CodecName, type, true);
    } else {
      const AVCodecID id = type == AVMEDIA_TYPE_SUBTITLE
                               ? ImplicitSubtitleCodec(out.Context->oformat, FirstInputStream(Inputs, type))
                               : Lib.av_guess_codec(out.Context->oformat, nullptr, out.Name.c_str(), nullptr, type);
      os->Codec = id != AV_CODEC_ID_NONE ? Lib.avcodec_find_encoder(id) : nullptr;
      // An unknown codec id raises an error that names it, and the stream is not added.
      if (!os->Codec) throw EFFmpegError(Format("Unknown encoder '%s'", Lib.avcodec_get_name(id)));
    }
  }
  os->Stream = Lib.avformat_new_stream(out.Context.get(), nullptr);
  if (!os->Stream) throw EFFmpegError("Could not alloc stream");
  const int index = os->Stream->index;
  // Only a non-zero id inside the first MaxStreams slots replaces the stream's default id.
  if (index < MaxStreams && out.Settings.StreamIds[index] != 0) os->Stream->id = out.Settings.StreamIds[index];
  if (!kind.Language.empty()) Lib.av_dict_set(&os->Stream->metadata, "language", kind.Language.c_str(), 0);
  out.Streams.push_back(std::move(os));
}

void TCustomFFmpeg::CreateOutputStreams(TOutputFile& out) {
  const AVOutputFormat* format = out.Context->oformat;
  // Video, then audio, then subtitle, so stream indexes follow this order.
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
    const TStreamKindOptions& kind = KindOptions(out.Settings, type);
    const bool chosen = !kind.CodecName.empty() || kind.StreamCopy;
    // A kind is skipped when it is disabled or when no undiscarded input stream of that kind
    // exists (only the first input counts in join mode).
    if (kind.Disabled || !FirstInputStream(Inputs, type, JoinMode)) continue;
    if (type == AVMEDIA_TYPE_SUBTITLE && !chosen) {
      // A subtitle track nobody asked for is converted only when it can be (text to text,
      // pictures to pictures): it must not make the conversion fail.
      const AVStream* source = FirstInputStream(Inputs, type, JoinMode);
      const AVCodecID codec = ImplicitSubtitleCodec(format, source);
      if (codec == AV_CODEC_ID_NONE) continue;
      if (!SubtitlesConvertible(source, codec)) {
        TFFLogger::Instance().Log(this, llInfo, "Subtitle stream left out: it cannot be converted for this container");
        continue;
      }
    } else if (!chosen && DefaultCodec(format, type) == AV_CODEC_ID_NONE) {
      continue;
    }
    try {
      AddOutputStream(out, type);
      // Only implicit subtitle streams are marked Optional.
      out.Streams.back()->Optional = type == AVMEDIA_TYPE_SUBTITLE && !chosen;
    } catch (const std::exception& e) {
      // Any error from creating the stream is wrapped with the stream kind, so the output open
      // fails.
      throw EFFmpegError(Format("new_%s_stream fail: %s", StreamKindName(type), e.what()));
    }
  }
}

void TCustomFFmpeg::AddStreamToLastOutput(AVMediaType kind) {
  if (Outputs.empty()) throw EFFmpegError("At least one output file must be specified");
  TOutputFile& out = *Outputs.back();
  // The last output's settings are replaced by the current per-file options before the stream
  // copies them.
  out.Settings = Options.File;
  AddOutputStream(out, kind);
}

namespace {

void SetOutputMetadata(AVFormatContext* ctx, const TFileOptions& file) {
  for (const TOptionPair& pair : file.Metadata)
    Lib.av_dict_set(&ctx->metadata, pair.Name.c_str(), pair.Value.c_str(), 0);
}

// Notes which file an output's name led to when it was opened. Only a regular file is
// watched: devices, pipes and network addresses have no file to lose.
void RememberOutputFile(TOutputFile& out) {
  if (out.Context->oformat->flags & AVFMT_NOFILE) return;
  std::string path = DecodeFileName(out.Name);
  // A "file:" prefix is stripped. Any other "://" form is a protocol and is not recorded.
  if (path.starts_with("file:")) path.erase(0, 5);
  if (path.find("://") != std::string::npos) return;
  const TFileIdentity identity = FileIdentityOf(path);
  if (!identity.Regular) return;
  out.LocalPath = path;
  out.Identity = identity;
}

}  // namespace

int TCustomFFmpeg::OpenOutput(const std::string& fileName, bool join) {
  try {
    // Once an output has been opened in join mode, no further output is accepted.
    if (JoinMode) throw EFFmpegError("Cannot join more than one output file.");
    if (OutputCount() >= MaxFiles) throw EFFmpegError("Too many output files");
    auto out = std::make_unique<TOutputFile>();
    out->Name = fileName;
    out->Settings = Options.File;
    const std::string& forced = out->Settings.ForcedFormat;
    const std::string display = DecodeFileName(fileName);
    // A forced format is looked up by name; otherwise the format is guessed from the decoded file
    // name.
    const AVOutputFormat* format = Lib.av_guess_format(forced.empty() ? nullptr : forced.c_str(),
                                                       forced.empty() ? display.c_str() : nullptr, nullptr);
    if (!format) {
      if (!forced.empty())
        throw EFFmpegError(Format("Requested output format '%s' is not a suitable output format", forced.c_str()));
      throw EFFmpegError(Format("Unable to find a suitable output format for '%s'", fileName.c_str()));
    }
    AVFormatContext* ctx = nullptr;
    CheckResult(Lib.avformat_alloc_output_context2(&ctx, format, nullptr, display.c_str()), "Out of memory");
    out->Context.reset(ctx);
    // Join mode needs more than one input; joining a single input opens the output normally.
    JoinMode = join && InputCount() > 1;
    try {
      CreateOutputStreams(*out);
    } catch (...) {
      // Join mode is cleared when stream creation fails, so the failed output does not block the
      // next one.
      JoinMode = false;
      throw;
    }
    SetOutputMetadata(ctx, out->Settings);
    // Formats that need a numbered name are rejected with EDOM when the name has no number
    // pattern.
    if ((format->flags & AVFMT_NEEDNUMBER) && !Lib.av_filename_number_test(display.c_str()))
      throw EFFmpegError(ErrorText(fileName, AVERROR(EDOM)));
    const int opened = OpenOutputFile(ctx, out->Io, ConvertFileName(fileName), nullptr);
    if (opened < 0) throw EFFmpegError(ErrorText(fileName, opened));
    RememberOutputFile(*out);
    // The recorded options for outputs are kept in the output's own dictionary, not applied to an
    // input.
    ApplyRecordedFormatOptions(Options, ctx, true, out->FormatOptions);
    if (JoinMode) {
      int64_t total = 0;
      for (const auto& in : Inputs)
        if (in->Context->duration > 0) total += in->Context->duration;
      // In join mode the expectation is the sum of the known input durations: 30 s plus 45 s gives
      // 75 s. With no known durations it is -1.
      Options.ExpectedDuration = total > 0 ? total : -1;
    }
    // A recording time limit replaces any duration worked out above.
    if (out->Settings.RecordingTime != INT64_MAX) Options.ExpectedDuration = out->Settings.RecordingTime;
    Outputs.push_back(std::move(out));
    TakeInputSettings(Options, Inputs);
    // The count after the push is this output's 1-based number.
    return OutputCount();
  } catch (const std::exception& e) {
    LastError = e.what();
    return -1;
  }
}
