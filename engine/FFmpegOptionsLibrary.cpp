// Library options: names the option language does not define, set on the task's default
// contexts (or kept for the encoders and muxers that have them as private options) and
// copied onto every context the pipeline creates.
#include <algorithm>
#include <ctime>

#include "engine/FFmpegOptionsInternal.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"

using FFmpegOptionsDetail::Log;

namespace {

constexpr AVMediaType CodecContextOrder[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                             AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};

// Data and attachment contexts have no media flag of their own; like the classic program they
// take every option the codec class knows (mask 0 matches any option).
int MediaFlag(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return AV_OPT_FLAG_VIDEO_PARAM;
    case AVMEDIA_TYPE_AUDIO: return AV_OPT_FLAG_AUDIO_PARAM;
    case AVMEDIA_TYPE_SUBTITLE: return AV_OPT_FLAG_SUBTITLE_PARAM;
    default: return 0;
  }
}

void LogInvalidValue(const std::string& name, const std::string& value) {
  Lib.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", value.c_str(), name.c_str());
}

unsigned TypeBit(AVMediaType type) { return 1u << type; }

// The encoder (or decoder) the task currently selects for `type`, if it is known here.
const AVCodec* SelectedCodec(TFFmpegOptions& task, AVMediaType type) {
  const TStreamKindOptions* kind = type == AVMEDIA_TYPE_VIDEO      ? &task.File.Video
                                   : type == AVMEDIA_TYPE_AUDIO    ? &task.File.Audio
                                   : type == AVMEDIA_TYPE_SUBTITLE ? &task.File.Subtitle
                                                                   : nullptr;
  if (!kind || kind->StreamCopy || kind->CodecName.empty()) return nullptr;
  const std::string name = BridgeCodecName(kind->CodecName, true, task.Strictness(type));
  if (const AVCodec* c = Lib.avcodec_find_encoder_by_name(name.c_str())) return c;
  return Lib.avcodec_find_decoder_by_name(kind->CodecName.c_str());
}

const AVOption* FindPrivate(const AVClass* const* cls, const std::string& name) {
  if (!*cls) return nullptr;
  const AVOption* o = Lib.av_opt_find2(const_cast<const AVClass**>(cls), name.c_str(), nullptr, 0,
                                       AV_OPT_SEARCH_FAKE_OBJ, nullptr);
  return o && o->type != AV_OPT_TYPE_CONST ? o : nullptr;
}

// Every codec whose private options know `name`, as a set of media types.
unsigned PrivateCodecOptionTypes(const std::string& name) {
  unsigned types = 0;
  void* it = nullptr;
  while (const AVCodec* c = Lib.av_codec_iterate(&it))
    if (c->type >= 0 && c->type < AVMEDIA_TYPE_NB && FindPrivate(&c->priv_class, name)) types |= TypeBit(c->type);
  return types;
}

bool AnyCodecHasPrivate(const std::string& name, bool encoder) {
  void* it = nullptr;
  while (const AVCodec* c = Lib.av_codec_iterate(&it))
    if ((encoder ? Lib.av_codec_is_encoder(c) : Lib.av_codec_is_decoder(c)) && FindPrivate(&c->priv_class, name))
      return true;
  return false;
}

bool AnyFormatHasPrivate(const std::string& name, bool muxer) {
  void* it = nullptr;
  if (muxer) {
    while (const AVOutputFormat* f = Lib.av_muxer_iterate(&it))
      if (FindPrivate(&f->priv_class, name)) return true;
  } else {
    while (const AVInputFormat* f = Lib.av_demuxer_iterate(&it))
      if (FindPrivate(&f->priv_class, name)) return true;
  }
  return false;
}

// A private option is checked against the codec the task selected, when that codec has it;
// any other encoder judges it when it is opened.
bool PrivateValueAccepted(TFFmpegOptions& task, AVMediaType type, const std::string& name, const std::string& value) {
  const AVCodec* codec = SelectedCodec(task, type);
  if (!codec || !FindPrivate(&codec->priv_class, name)) return true;
  TCodecContext probe(Lib.avcodec_alloc_context3(codec));
  if (!probe || !probe->priv_data) return true;
  return Lib.av_opt_set(probe->priv_data, name.c_str(), value.c_str(), 0) >= 0;
}

// Sets `name` on `object` when the object's class has that option (for the media `flags`).
// Unknown: it has not; Rejected: it refused the value, logged under `given`, the name as the
// user gave it.
TLibraryOptionResult SetIfKnown(void* object, int flags, const std::string& name, const std::string& value,
                                const std::string& given) {
  if (!Lib.av_opt_find(object, name.c_str(), nullptr, flags, 0)) return TLibraryOptionResult::Unknown;
  if (Lib.av_opt_set(object, name.c_str(), value.c_str(), 0) < 0) {
    LogInvalidValue(given, value);
    return TLibraryOptionResult::Rejected;
  }
  return TLibraryOptionResult::Accepted;
}

// An option the default contexts took is recorded for them; "debug" also opens the log.
TLibraryOptionResult Keep(TFFmpegOptions& task, const std::string& name, unsigned targets) {
  task.Record(name, targets);
  if (name == "debug") TFFLogger::Instance().SetLogLevel(llDebug);
  return TLibraryOptionResult::Accepted;
}

// Looks for `name` on the codec contexts (of the types in `mediaMask`; 0: all), then the
// format context, then the scaler, then among private options, and last without a media
// letter. The contexts are created only when the search reaches them.
TLibraryOptionResult SetGenericOrPrivate(TFFmpegOptions& task, const std::string& name, const std::string& value,
                                         unsigned mediaMask, bool searchPrivate) {
  using R = TLibraryOptionResult;
  unsigned accepted = 0;
  for (AVMediaType type : CodecContextOrder) {
    if (mediaMask && !(mediaMask & TypeBit(type))) continue;
    const R r = SetIfKnown(task.DefaultCodecContext(type), MediaFlag(type), name, value, name);
    if (r == R::Rejected) return r;
    if (r == R::Accepted) accepted |= TypeBit(type);
  }
  if (accepted) return Keep(task, name, accepted);
  if (const R r = SetIfKnown(task.DefaultFormatContext(), 0, name, value, name); r != R::Unknown)
    return r == R::Accepted ? Keep(task, name, TRecordedOption::FormatTarget) : r;
  SwsContext* sws = task.DefaultScalerContext();
  if (const R r = SetIfKnown(sws, 0, name, value, name); r != R::Unknown) {
    if (r == R::Accepted) {
      Keep(task, name, TRecordedOption::ScalerTarget);
      int64_t flags = 0;
      if (Lib.av_opt_get_int(sws, "sws_flags", 0, &flags) >= 0) task.ScalerFlags = static_cast<int>(flags);
    }
    return r;
  }
  if (searchPrivate) {
    // This generation moved many encoder settings into the encoders' own option tables.
    if (const unsigned types = PrivateCodecOptionTypes(name)) {
      for (AVMediaType type : CodecContextOrder)
        if ((types & TypeBit(type)) && !PrivateValueAccepted(task, type, name, value)) {
          LogInvalidValue(name, value);
          return R::Rejected;
        }
      for (AVMediaType type : CodecContextOrder)
        if (types & TypeBit(type)) task.AddPendingCodecOption(type, {name, value, false}, false);
      return R::Accepted;
    }
    if (AnyFormatHasPrivate(name, true) || AnyFormatHasPrivate(name, false)) {
      task.AddPendingFormatOption(name, value);
      return R::Accepted;
    }
  }
  // "vb", "ab", "sfoo": the option without its media letter on that media's context.
  if (name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
    const AVMediaType type = name[0] == 'a'   ? AVMEDIA_TYPE_AUDIO
                             : name[0] == 'v' ? AVMEDIA_TYPE_VIDEO
                                              : AVMEDIA_TYPE_SUBTITLE;
    const std::string rest = name.substr(1);
    const R r = SetIfKnown(task.DefaultCodecContext(type), MediaFlag(type), rest, value, name);
    if (r != R::Unknown) return r == R::Accepted ? Keep(task, rest, TypeBit(type)) : r;
  }
  return R::Unknown;
}

void CopyOption(void* from, void* to, const std::string& name, TFFmpegOptions& task, const char* owner) {
  uint8_t* text = nullptr;
  if (Lib.av_opt_get(from, name.c_str(), 0, &text) < 0 || !text) return;
  if (Lib.av_opt_set(to, name.c_str(), reinterpret_cast<const char*>(text), 0) < 0)
    Log(task, llWarning, Format("Option '%s' could not be set on %s", name.c_str(), owner));
  Lib.av_free(text);
}

void SetDict(TDictionary& dict, const std::string& name, const std::string& value) {
  Lib.av_dict_set(&dict.Ptr, name.c_str(), value.c_str(), 0);
}

std::string CreationTimeText(int64_t microseconds) {
  const std::time_t seconds = static_cast<std::time_t>(microseconds / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return Format("%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, static_cast<int>(microseconds % 1000000));
}

}  // namespace

void TFFmpegOptions::Record(const std::string& name, unsigned targets) {
  for (TRecordedOption& r : Recorded)
    if (r.Name == name) {
      r.Targets |= targets;
      return;
    }
  Recorded.push_back({name, targets});
}

void TFFmpegOptions::AddPendingCodecOption(AVMediaType type, const TDeferredOption& option, bool bridged) {
  std::vector<TPendingOption>& list = PendingCodec[type];
  // A private option given twice keeps its last value; bridged flag constants accumulate.
  if (!bridged)
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const TPendingOption& p) { return !p.Bridged && p.Option.Name == option.Name; }),
               list.end());
  list.push_back({option, bridged});
}

void TFFmpegOptions::AddPendingFormatOption(const std::string& name, const std::string& value) {
  for (TOptionPair& p : PendingFormat)
    if (p.Name == name) {
      p.Value = value;
      return;
    }
  PendingFormat.push_back({name, value});
}

TLibraryOptionResult ApplyLibraryOption(TFFmpegOptions& task, const std::string& name, const std::string& value) {
  const TBridgedOption bridged = BridgeOption(name, value);
  TLibraryOptionResult result = TLibraryOptionResult::Unknown;
  for (const std::string& text : bridged.Dropped) task.WarnOnce(text);
  if (!bridged.Dropped.empty() || !bridged.Deferred.empty()) result = TLibraryOptionResult::Accepted;
  // What the bridge keeps for the encoder is not looked up again among private options.
  const bool searchPrivate = bridged.Deferred.empty();
  for (const TOptionPair& g : bridged.Generic) {
    const TLibraryOptionResult r = SetGenericOrPrivate(task, g.Name, g.Value, bridged.CodecMediaMask, searchPrivate);
    if (r == TLibraryOptionResult::Rejected) return r;
    if (r == TLibraryOptionResult::Accepted) result = r;
  }
  for (const auto& [type, option] : bridged.Deferred) task.AddPendingCodecOption(type, option, true);
  return result;
}

void ApplyRecordedCodecOptions(TFFmpegOptions& task, AVCodecContext* ctx, const AVCodec* codec,
                               TDictionary& privateOptions) {
  const AVMediaType type = codec->type;
  if (type < 0 || type >= AVMEDIA_TYPE_NB) return;
  AVCodecContext* defaults = task.DefaultCodecContext(type);
  const std::string owner = Format("%s '%s'", Lib.av_codec_is_encoder(codec) ? "encoder" : "decoder", codec->name);
  for (const TRecordedOption& r : task.RecordedOptions())
    if ((r.Targets & TypeBit(type)) && Lib.av_opt_find(defaults, r.Name.c_str(), nullptr, MediaFlag(type), 0))
      CopyOption(defaults, ctx, r.Name, task, owner.c_str());
  ctx->thread_count = task.ThreadCount;

  // A private option goes to the side that has it: "crf" is no business of a decoder, and
  // only a decoder's own options would tell it anything.
  const bool encoder = Lib.av_codec_is_encoder(codec);
  std::vector<TDeferredOption> deferred;
  for (const TPendingOption& p : task.PendingCodecOptions(type)) {
    if (p.Bridged)
      deferred.push_back(p.Option);
    else if (AnyCodecHasPrivate(p.Option.Name, encoder))
      SetDict(privateOptions, p.Option.Name, p.Option.Value);
  }
  if (!encoder) return;  // the bridge speaks of encoder settings
  const TEncoderTranslation translated = TranslateForEncoder(codec, ctx, deferred);
  for (const TOptionPair& p : translated.Private) {
    const AVDictionaryEntry* existing = Lib.av_dict_get(privateOptions.Ptr, p.Name.c_str(), nullptr, 0);
    if (p.Name == "x264-params" && existing)
      SetDict(privateOptions, p.Name, std::string(existing->value) + ":" + p.Value);
    else
      SetDict(privateOptions, p.Name, p.Value);
  }
  for (const std::string& text : translated.Dropped) task.WarnOnce(text);
  if (type == AVMEDIA_TYPE_VIDEO && task.MeThreshold != 0)
    task.WarnOnce(DroppedOptionText("me_threshold", "the encoders no longer skip motion search below a threshold"));
}

void ApplyRecordedFormatOptions(TFFmpegOptions& task, AVFormatContext* ctx, bool output, TDictionary& privateOptions) {
  AVFormatContext* defaults = task.DefaultFormatContext();
  for (const TRecordedOption& r : task.RecordedOptions())
    if ((r.Targets & TRecordedOption::FormatTarget) && Lib.av_opt_find(defaults, r.Name.c_str(), nullptr, 0, 0))
      CopyOption(defaults, ctx, r.Name, task, "the format context");
  for (const TOptionPair& p : task.PendingFormatOptions())
    if (AnyFormatHasPrivate(p.Name, output)) SetDict(privateOptions, p.Name, p.Value);
  if (!output) {
    if (task.LoopInput && !Lib.av_dict_get(privateOptions.Ptr, "loop", nullptr, 0))
      SetDict(privateOptions, "loop", "1");
    return;
  }
  ctx->max_delay = static_cast<int>(task.MuxMaxDelay * AV_TIME_BASE);
  const AVClass* const* muxerClass = ctx->oformat ? &ctx->oformat->priv_class : nullptr;
  // The preload and the loop count left the format context for the muxers that use them.
  if (muxerClass && FindPrivate(muxerClass, "preload") && !Lib.av_dict_get(privateOptions.Ptr, "preload", nullptr, 0))
    SetDict(privateOptions, "preload", std::to_string(static_cast<int64_t>(task.MuxPreload * AV_TIME_BASE)));
  if (muxerClass && FindPrivate(muxerClass, "loop") && !Lib.av_dict_get(privateOptions.Ptr, "loop", nullptr, 0))
    SetDict(privateOptions, "loop", std::to_string(task.LoopOutput));
  if (task.File.RecordingTimestamp)
    Lib.av_dict_set(&ctx->metadata, "creation_time", CreationTimeText(*task.File.RecordingTimestamp).c_str(), 0);
}

void ApplyRecordedScalerOptions(TFFmpegOptions& task, SwsContext* ctx) {
  SwsContext* defaults = task.DefaultScalerContext();
  for (const TRecordedOption& r : task.RecordedOptions())
    if (r.Targets & TRecordedOption::ScalerTarget) CopyOption(defaults, ctx, r.Name, task, "the scaler");
}

void LogUnusedOptions(TFFmpegOptions& task, const AVDictionary* leftover, const std::string& owner) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = Lib.av_dict_get(leftover, "", e, AV_DICT_IGNORE_SUFFIX)))
    task.WarnOnce(Format("Option '%s' (value '%s') was not used by %s; ignored", e->key, e->value, owner.c_str()));
}

void WarnIneffectiveSettings(TFFmpegOptions& task, const TFileOptions& output) {
  const auto warn = [&](bool given, const char* name, const char* reason) {
    if (given) task.WarnOnce(DroppedOptionText(name, reason));
  };
  warn(output.DataFrameLimit != INT32_MAX, "dframes", "data streams are not converted");
  warn(task.ProgramId != 0, "programid", "choose a program's streams with \"map\"");
  warn(task.SameQuant, "sameq", "the encoders cannot take the source's quantisers; use \"qscale\"");
  warn(task.QpHistogram, "qphist", "the encoders no longer report their quantisers");
  warn(task.VideoChannel != 0, "vc", "there are no capture devices to read");
  warn(!task.TvStandard.empty(), "tvstd", "there are no capture devices to read");
  warn((task.VideoGlobalHeader & ~1) != 0, "vglobal", "only 1 (a global header) is supported");
}
