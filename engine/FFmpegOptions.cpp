// The option table of the language and the task's settings object. Reading values is in
// FFmpegOptionsValues.cpp, library options in FFmpegOptionsLibrary.cpp, the disc targets in
// FFmpegOptionsTargets.cpp and the preset options in FFmpegOptionsPresets.cpp.
#include "engine/FFmpegOptions.h"

#include <ctime>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "engine/CodecLookup.h"
#include "engine/FFmpegOptionsInternal.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/FFmpegLogger.h"
#include "platform/Platform.h"

using namespace FFmpegOptionsDetail;

// Every message goes through the shared logger under the task's sender, which the constructor sets
// to the task itself when none is given.
void FFmpegOptionsDetail::Log(const TFFmpegOptions& task, TLogLevel level, const std::string& text) {
  TFFLogger::Instance().Log(task.LogSender(), level, text);
}

namespace {

// Reads the bit rate already applied to the default context of that media type. A value from 1 to
// 999 (for example "-b 800", which means 800 bit/s) draws the warning.
void CheckBitRate(TFFmpegOptions& task, AVMediaType type) {
  int64_t rate = 0;
  // 0 is no bit rate at all (constant quality), not one given in kbit/s.
  if (Lib.av_opt_get_int(task.DefaultCodecContext(type), "b", 0, &rate) >= 0 && rate > 0 && rate < 1000)
    Log(task, llWarning,
        "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

// The stream goes to the output file added last, so the new* options only work once the host has
// at least one output; otherwise the task fails.
void AddStream(TFFmpegOptions& task, AVMediaType kind) {
  if (!task.Host() || task.Host()->OutputFileCount() <= 0)
    throw EFFmpegError("At least one output file must be specified");
  task.Host()->AddStreamToLastOutput(kind);
}

void AddFrameHook(TFFmpegOptions& task, const std::string& value) {
  // A '|' anywhere makes it the only separator, so "hook.so|a b" gives the pieces "hook.so" and "a
  // b"; otherwise spaces split.
  const char separator = value.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> pieces;
  std::string piece;
  std::istringstream in(value);
  // Empty pieces from repeated separators are dropped, and anything past 254 pieces is ignored.
  while (pieces.size() < 254 && std::getline(in, piece, separator))
    if (!piece.empty()) pieces.push_back(piece);
  // The task records the hook only after the host has accepted it; an empty value or a rejected
  // hook fails the option.
  if (pieces.empty() || !task.Host() || !task.Host()->AddFrameHook(pieces))
    throw EFFmpegError("Failed to add video hook function: " + value);
  task.FrameHooks.push_back(std::move(pieces));
}

// Names the statistics file after the local clock time in the program folder: at 14:05:09 it is
// vstats_140509.log.
void SetVstats(TFFmpegOptions& task) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string stamp = Format("%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  task.VstatsFile = Format("%svstats_%s.log", Platform().ProgramFolder().c_str(), stamp.c_str());
}

// ---- the option table -------------------------------------------------------------------

using THandler = void (*)(TFFmpegOptions& task, const std::string& name, const std::string& value);

// Accepts the option and logs it; the value is ignored.
void DoNothing(TFFmpegOptions& task, const std::string& name, const std::string&) {
  Log(task, llInfo, "Do nothing: option - " + name);
}
// Pad options are refused outright, pointing to the filter option instead.
void UsePadFilter(TFFmpegOptions&, const std::string&, const std::string&) {
  throw EFFmpegError("Please use vfilters=pad");
}

// A handler body; t: the task, n: the option name, v: the value.
#define ONDREL_OPT(...) [](TFFmpegOptions & t, const std::string& n, const std::string& v) { \
  (void)t; (void)n; (void)v; __VA_ARGS__; }

// Built once, on the first call. The string_view keys refer to string literals, so they stay valid
// for the program's life. Names match exactly; any name not found here is passed on to the library
// options by ApplyFFmpegOption.
const std::unordered_map<std::string_view, THandler>& OptionTable() {
  static const std::unordered_map<std::string_view, THandler> table = {
      {"L", DoNothing}, {"h", DoNothing}, {"version", DoNothing}, {"formats", DoNothing},
      {"codecs", DoNothing}, {"bsfs", DoNothing}, {"protocols", DoNothing}, {"filters", DoNothing},
      {"loglevel", ONDREL_OPT(TFFLogger::Instance().SetLevelFromText(v))},
      {"f", ONDREL_OPT(if (v == "pgmyuv") {
         // The deprecated format is read as image2, with PgmYuv set so the old meaning is kept.
         t.PgmYuv = true;
         t.File.ForcedFormat = "image2";
         Log(t, llInfo, "pgmyuv format is deprecated, use image2");
       } else t.File.ForcedFormat = v)},
      {"i", DoNothing}, {"y", DoNothing},
      {"map", ONDREL_OPT(AddMap(t, v))},
      {"map_meta_data", ONDREL_OPT(AddMetadataMap(t, v))},
      {"t", ONDREL_OPT(t.File.RecordingTime = ParseTime(n, v, true); t.ExpectedDuration = t.File.RecordingTime)},
      {"fs", ONDREL_OPT(t.File.SizeLimit = ParseInt64(v))},
      {"ss", ONDREL_OPT(t.File.StartTime = ParseTime(n, v, true))},
      {"itsoffset", ONDREL_OPT(t.File.InputTimeOffset = ParseTime(n, v, true))},
      {"itsscale", ONDREL_OPT(SetItsScale(t, v))},
      {"timestamp", ONDREL_OPT(t.File.RecordingTimestamp = ParseTime(n, v, false))},
      {"metadata", ONDREL_OPT(const size_t eq = v.find('=');
                              if (eq == std::string::npos) throw EFFmpegError("Missing =");
                              t.File.Metadata.push_back({v.substr(0, eq), v.substr(eq + 1)}))},
      {"dframes", ONDREL_OPT(t.File.DataFrameLimit = ParseInt(v))},
      {"benchmark", DoNothing},
      // The old text named Windows; the option is just as absent here.
      {"timelimit", ONDREL_OPT(Log(t, llWarning, "Warning: -timelimit not implemented"))},
      {"dump", ONDREL_OPT(t.DumpPackets = ParseBool(v))},
      {"hex", ONDREL_OPT(t.HexDump = ParseBool(v))},
      {"re", ONDREL_OPT(t.RateEmulation = ParseBool(v))},
      {"pipeline", ONDREL_OPT(t.Pipeline = ParseBool(v))},
      {"loop_input", ONDREL_OPT(t.LoopInput = ParseBool(v))},
      {"loop_output", ONDREL_OPT(t.LoopOutput = ParseInt(v))},
      {"v", ONDREL_OPT(t.Verbosity = ParseInt(v))},
      {"target", ONDREL_OPT(SetTargetOption(t, v))},
      {"threads", ONDREL_OPT(const int threads = ParseInt(v);
                             if (threads < 0) throw EFFmpegError(Format("Invalid thread count '%s'", v.c_str()));
                             t.ThreadCount = threads)},
      {"vsync", ONDREL_OPT(t.VideoSync = ParseInt(v))},
      {"async", ONDREL_OPT(t.AudioSync = ParseInt(v))},
      {"adrift_threshold", ONDREL_OPT(t.AudioDriftThreshold = ParseDouble(v))},
      {"vglobal", ONDREL_OPT(t.VideoGlobalHeader = ParseInt(v))},
      {"copyts", ONDREL_OPT(t.CopyTimestamps = true)},
      {"shortest", ONDREL_OPT(t.Shortest = ParseBool(v))},
      {"dts_delta_threshold", ONDREL_OPT(t.DtsDeltaThreshold = ParseDouble(v))},
      {"programid", ONDREL_OPT(t.ProgramId = ParseInt(v))},
      {"xerror", ONDREL_OPT(t.ExitOnError = true)},
      {"copyinkf", ONDREL_OPT(t.CopyInitialNonKeyframes = ParseInt(v))},
      {"b", ONDREL_OPT(if (ApplyLibraryOption(t, n, v) == TLibraryOptionResult::Accepted)
                         CheckBitRate(t, AVMEDIA_TYPE_VIDEO))},
      {"vb", ONDREL_OPT(if (ApplyLibraryOption(t, n, v) == TLibraryOptionResult::Accepted)
                          CheckBitRate(t, AVMEDIA_TYPE_VIDEO))},
      {"vframes", ONDREL_OPT(t.File.Video.FrameLimit = ParseInt(v))},
      {"r", ONDREL_OPT(SetFrameRate(t, v))},
      {"s", ONDREL_OPT(SetFrameSize(t, v))},
      {"aspect", ONDREL_OPT(SetAspect(t, v))},
      {"pix_fmt", ONDREL_OPT(SetPixelFormat(t, v))},
      {"croptop", ONDREL_OPT(SetCrop(t, v, &TFileOptions::CropTop, true, "Top"))},
      {"cropbottom", ONDREL_OPT(SetCrop(t, v, &TFileOptions::CropBottom, true, "Bottom"))},
      {"cropleft", ONDREL_OPT(SetCrop(t, v, &TFileOptions::CropLeft, false, "Left"))},
      {"cropright", ONDREL_OPT(SetCrop(t, v, &TFileOptions::CropRight, false, "Right"))},
      {"padtop", UsePadFilter}, {"padbottom", UsePadFilter}, {"padleft", UsePadFilter},
      {"padright", UsePadFilter}, {"padcolor", UsePadFilter},
      {"intra", ONDREL_OPT(t.IntraOnly = ParseBool(v))},
      {"vn", ONDREL_OPT(t.File.Video.Disabled = ParseBool(v))},
      {"vdt", ONDREL_OPT(t.VideoDiscard = ParseInt(v))},
      {"qscale", ONDREL_OPT(const double q = ParseDouble(v);
                            if (!(q > 0 && q <= 255)) throw EFFmpegError("qscale must be > 0.0 and <= 255");
                            t.File.VideoQuantiser = q)},
      {"rc_override", ONDREL_OPT(t.RcOverride = v)},
      {"vcodec", ONDREL_OPT(SetCodec(t, 'v', v))},
      {"me_threshold", ONDREL_OPT(t.MeThreshold = ParseInt(v))},
      {"sameq", ONDREL_OPT(t.SameQuant = ParseBool(v))},
      {"pass", ONDREL_OPT(const int pass = ParseInt(v);
                          if (pass != 1 && pass != 2) throw EFFmpegError("pass number can be only 1 or 2");
                          t.PassNumber = pass)},
      {"passlogfile", ONDREL_OPT(t.PassLogFile = v)},
      {"deinterlace", ONDREL_OPT(t.Deinterlace = ParseBool(v))},
      {"psnr", ONDREL_OPT(t.DoPsnr = ParseBool(v))},
      {"vstats", ONDREL_OPT(SetVstats(t))},
      {"vstats_file", ONDREL_OPT(t.VstatsFile = v)},
      {"vhook", ONDREL_OPT(AddFrameHook(t, v))},
      {"vfilters", ONDREL_OPT(t.File.VideoFilters = v)},
      {"vf", ONDREL_OPT(t.File.VideoFilters = v)},
      {"intra_matrix", ONDREL_OPT(SetMatrix(t.File.IntraMatrix, v))},
      {"inter_matrix", ONDREL_OPT(SetMatrix(t.File.InterMatrix, v))},
      {"top", ONDREL_OPT(t.TopFieldFirst = ParseInt(v))},
      {"dc", ONDREL_OPT(t.IntraDcPrecision = ParseInt(v))},
      {"vtag", ONDREL_OPT(SetTag(t, 'v', v))},
      {"newvideo", ONDREL_OPT(AddStream(t, AVMEDIA_TYPE_VIDEO))},
      {"vlang", ONDREL_OPT(t.File.Video.Language = v)},
      {"qphist", ONDREL_OPT(t.QpHistogram = ParseBool(v))},
      {"force_fps", ONDREL_OPT(t.ForceFps = ParseBool(v))},
      {"streamid", ONDREL_OPT(SetStreamId(t, n, v))},
      {"ab", ONDREL_OPT(if (ApplyLibraryOption(t, n, v) == TLibraryOptionResult::Accepted)
                          CheckBitRate(t, AVMEDIA_TYPE_AUDIO))},
      {"aframes", ONDREL_OPT(t.File.Audio.FrameLimit = ParseInt(v))},
      {"aq", ONDREL_OPT(t.File.AudioQuantiser = ParseDouble(v))},
      {"ar", ONDREL_OPT(if (const int rate = ParseInt(v); rate > 0) t.File.AudioSampleRate = rate)},
      {"ac", ONDREL_OPT(if (const int channels = ParseInt(v); channels > 0) t.File.AudioChannels = channels)},
      {"an", ONDREL_OPT(t.File.Audio.Disabled = ParseBool(v))},
      {"acodec", ONDREL_OPT(SetCodec(t, 'a', v))},
      {"atag", ONDREL_OPT(SetTag(t, 'a', v))},
      {"vol", ONDREL_OPT(t.Volume = ParseInt(v))},
      {"newaudio", ONDREL_OPT(AddStream(t, AVMEDIA_TYPE_AUDIO))},
      {"alang", ONDREL_OPT(t.File.Audio.Language = v)},
      {"sample_fmt", ONDREL_OPT(SetSampleFormat(t, v))},
      {"sn", ONDREL_OPT(t.File.Subtitle.Disabled = ParseBool(v))},
      {"scodec", ONDREL_OPT(SetCodec(t, 's', v))},
      {"newsubtitle", ONDREL_OPT(AddStream(t, AVMEDIA_TYPE_SUBTITLE))},
      {"slang", ONDREL_OPT(t.File.Subtitle.Language = v)},
      {"stag", ONDREL_OPT(SetTag(t, 's', v))},
      {"vc", ONDREL_OPT(t.VideoChannel = ParseInt(v))},
      {"tvstd", ONDREL_OPT(t.TvStandard = v)},
      {"isync", ONDREL_OPT(t.InputSync = ParseBool(v))},
      {"muxdelay", ONDREL_OPT(t.MuxMaxDelay = ParseDouble(v))},
      {"muxpreload", ONDREL_OPT(t.MuxPreload = ParseDouble(v))},
      {"absf", ONDREL_OPT(AddBitstreamFilter(t, 'a', v))},
      {"vbsf", ONDREL_OPT(AddBitstreamFilter(t, 'v', v))},
      {"sbsf", ONDREL_OPT(AddBitstreamFilter(t, 's', v))},
      {"apre", ONDREL_OPT(ApplyPreset(t, n, v))},
      {"vpre", ONDREL_OPT(ApplyPreset(t, n, v))},
      {"spre", ONDREL_OPT(ApplyPreset(t, n, v))},
      {"fpre", ONDREL_OPT(ApplyPreset(t, n, v))},
  };
  return table;
}

#undef ONDREL_OPT

}  // namespace

// ---- TFFmpegOptions -----------------------------------------------------------------------

TFFmpegOptions::TFFmpegOptions(IFFmpegOptionsHost* host, void* logSender)
    : HostPtr(host), Sender(logSender ? logSender : this) {}

TFFmpegOptions::~TFFmpegOptions() = default;

// Assigning a fresh TTaskOptions resets only the base part's settings. The lazily made contexts,
// records and pending options are then dropped, and Warned is cleared so WarnOnce warns again.
void TFFmpegOptions::Reset() {
  static_cast<TTaskOptions&>(*this) = TTaskOptions();
  for (TCodecContext& c : CodecContexts) c.reset();
  FormatContext.reset();
  ScalerContext.reset();
  Recorded.clear();
  for (auto& list : PendingCodec) list.clear();
  PendingFormat.clear();
  Warned.clear();
}

// Only the per-file settings go back to their defaults; task-wide settings and the default
// contexts stay.
void TFFmpegOptions::ResetFileOptions() { File = TFileOptions(); }

// The width and height the crop options are checked against.
void TFFmpegOptions::SetSourceFrameSize(int width, int height) {
  File.CropReferenceWidth = width;
  File.CropReferenceHeight = height;
}

// Creates one codec context per media type on first use, with no codec attached, so library
// options given for that type accumulate on it. An out-of-range type or an unloaded avcodec throws
// EAssertionFailed; a failed allocation throws EFFmpegError.
AVCodecContext* TFFmpegOptions::DefaultCodecContext(AVMediaType type) {
  if (type < 0 || type >= AVMEDIA_TYPE_NB) throw EAssertionFailed("DefaultCodecContext: no such media type");
  if (!CodecContexts[type]) {
    if (!Lib.avcodec_alloc_context3) throw EAssertionFailed("TFFmpegOptions: avcodec is not loaded");
    CodecContexts[type].reset(Lib.avcodec_alloc_context3(nullptr));
    if (!CodecContexts[type]) throw EFFmpegError("Out of memory");
    // Set by hand because the context was allocated without a codec.
    CodecContexts[type]->codec_type = type;
  }
  return CodecContexts[type].get();
}

// Same lazy pattern as the codec contexts: one format context, made on the first call and then
// reused.
AVFormatContext* TFFmpegOptions::DefaultFormatContext() {
  if (!FormatContext) {
    if (!Lib.avformat_alloc_context) throw EAssertionFailed("TFFmpegOptions: avformat is not loaded");
    FormatContext.reset(Lib.avformat_alloc_context());
    if (!FormatContext) throw EFFmpegError("Out of memory");
  }
  return FormatContext.get();
}

// One scaler context, made on first use and reused until Reset.
SwsContext* TFFmpegOptions::DefaultScalerContext() {
  if (!ScalerContext) {
    if (!Lib.sws_alloc_context) throw EAssertionFailed("TFFmpegOptions: swscale is not loaded");
    ScalerContext.reset(Lib.sws_alloc_context());
    if (!ScalerContext) throw EFFmpegError("Out of memory");
  }
  return ScalerContext.get();
}

// Never creates a context: a type with no context yet, or an out-of-range one, reports normal
// compliance.
int TFFmpegOptions::Strictness(AVMediaType type) const {
  if (type < 0 || type >= AVMEDIA_TYPE_NB || !CodecContexts[type]) return FF_COMPLIANCE_NORMAL;
  return CodecContexts[type]->strict_std_compliance;
}

// An out-of-range type yields a shared empty list instead of throwing.
const std::vector<TPendingOption>& TFFmpegOptions::PendingCodecOptions(AVMediaType type) const {
  static const std::vector<TPendingOption> none;
  return type >= 0 && type < AVMEDIA_TYPE_NB ? PendingCodec[type] : none;
}

// Warned holds each text already logged; insert reports false for a repeat, so identical warnings
// appear once per task until Reset.
void TFFmpegOptions::WarnOnce(const std::string& text) {
  if (Warned.insert(text).second) Log(*this, llWarning, text);
}

// The option table takes precedence; any name it lacks goes to the library options, and that
// call's result is not checked here.
void ApplyFFmpegOption(TFFmpegOptions& task, const std::string& name, const std::string& value) {
  const auto& table = OptionTable();
  if (const auto it = table.find(name); it != table.end())
    it->second(task, name, value);
  else
    ApplyLibraryOption(task, name, value);
}

// The lookup gets the type's strictness, so it depends on options already applied; any note it
// returns is logged at info level, and the codec found is returned as is.
const AVCodec* FindStreamCodec(TFFmpegOptions& task, const std::string& name, AVMediaType type, bool encoder) {
  std::string note;
  const AVCodec* codec = FindCodecByName(name, type, encoder, task.Strictness(type), &note);
  if (!note.empty()) Log(task, llInfo, note);
  return codec;
}
