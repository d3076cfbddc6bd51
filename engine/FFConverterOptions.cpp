// From the converter's option records and option text to the engine's options.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <initializer_list>

#include "engine/FFConverterInternal.h"
#include "engine/FFmpegOptions.h"
#include "media/FFUtils.h"
#include "media/TextUtils.h"

namespace {

// Exact, case-sensitive match against any listed name; an empty list matches nothing. Callers
// compare names that ParseOptionText has already lower-cased.
bool OneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Decimal text with a point, whatever the locale.
std::string NumberText(float value) {
  char buffer[32];
  // With no format argument to_chars writes the shortest text that reads back as the same float,
  // always with a point and never a comma: 0.5f gives "0.5" and 2.0f gives "2".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Microseconds as seconds with six decimals, the duration syntax of the option language.
std::string DurationText(int64_t us) {
  // The negation is done in unsigned arithmetic, so INT64_MIN does not overflow; -1500000 gives
  // the magnitude 1500000.
  const uint64_t magnitude = us < 0 ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
  // Whole seconds, then exactly six digits of the remainder: -1500000 gives "-1.500000" and 2500
  // gives "0.002500".
  return Format("%s%llu.%06llu", us < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 1000000),
                static_cast<unsigned long long>(magnitude % 1000000));
}

// Seconds since 1970 as an ISO date in UTC, the date syntax of the option language.
std::string DateText(double secondsSince1970) {
  // floor keeps the fraction non-negative even before 1970: -0.25 splits into whole -1 and micro
  // 750000.
  double whole = std::floor(secondsSince1970);
  int64_t micro = std::llround((secondsSince1970 - whole) * 1e6);
  // Rounding can reach a full second, as with 10.9999996, which gives micro 1000000; the carry
  // turns that into 11 and 0 so six digits are never exceeded.
  if (micro >= 1000000) {
    whole += 1;
    micro -= 1000000;
  }
  const std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  // gmtime_r breaks the seconds down in UTC, so 0 gives "1970-01-01T00:00:00.000000Z" whatever the
  // local zone is.
  gmtime_r(&t, &tm);
  return Format("%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<long long>(micro));
}

double SecondsNow() {
  using namespace std::chrono;
  // The clock is read at microsecond precision, the same resolution DateText prints.
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

void Apply(TFFmpeg& engine, const char* name, const std::string& value) { engine.ApplyOption(name, value); }

void ApplyText(TFFmpeg& engine, const char* name, const std::string& value) {
  // An empty string means the field was not set, so no option is sent.
  if (!value.empty()) engine.ApplyOption(name, value);
}

void ApplyPositive(TFFmpeg& engine, const char* name, int64_t value) {
  // Zero and negative values mean not set; only a positive number reaches the engine.
  if (value > 0) engine.ApplyOption(name, std::to_string(value));
}

void ApplyFlag(TFFmpeg& engine, const char* name, bool value) {
  // Only true sends "1". A false flag sends nothing, so it cannot clear a setting the option text
  // made earlier.
  if (value) engine.ApplyOption(name, "1");
}

void ApplyMetadata(TFFmpeg& engine, const TStreamInfo& meta) {
  // A negative Timestamp means no timestamp, zero means the current time, and any positive value
  // is used as given.
  if (meta.Timestamp >= 0) Apply(engine, "timestamp", DateText(meta.Timestamp > 0 ? meta.Timestamp : SecondsNow()));
  if (meta.Year > 0) Apply(engine, "metadata", "year=" + std::to_string(meta.Year));
  if (meta.Track > 0) Apply(engine, "metadata", "track=" + std::to_string(meta.Track));
  // Each non-empty text becomes its own "metadata" option of the form "key=value", applied in the
  // order of this table.
  const std::pair<const char*, const std::string*> texts[] = {
      {"title", &meta.Title},     {"author", &meta.Author}, {"copyright", &meta.Copyright},
      {"comment", &meta.Comment}, {"album", &meta.Album},   {"genre", &meta.Genre}};
  for (const auto& [key, value] : texts)
    if (!value->empty()) Apply(engine, "metadata", std::string(key) + "=" + *value);
}

// The record's own fields, in the order the option language expects them.
void ApplyOutputFields(TFFmpeg& engine, const TOutputOptions& o) {
  ApplyText(engine, "f", o.FileFormat);
  ApplyPositive(engine, "packetsize", o.PacketSize);
  ApplyPositive(engine, "muxrate", o.MuxRate);
  // The float goes through NumberText so the option text always has a decimal point.
  if (o.MuxDelay > 0) Apply(engine, "muxdelay", NumberText(o.MuxDelay));
  if (o.MuxPreload > 0) Apply(engine, "muxpreload", NumberText(o.MuxPreload));
  ApplyFlag(engine, "an", o.DisableAudio);
  // Only a negative volume is skipped; zero is a real setting and is applied.
  if (o.AudioVolume >= 0) Apply(engine, "vol", std::to_string(o.AudioVolume));
  ApplyPositive(engine, "ac", o.AudioChannels);
  ApplyPositive(engine, "ar", o.AudioSampleRate);
  ApplyPositive(engine, "ab", o.AudioBitrate);
  ApplyPositive(engine, "abt", o.AudioBitrateTolerance);
  ApplyText(engine, "alang", o.AudioLanguage);
  // AudioSync is applied even when it is zero. VideoSync is handled the same way further down.
  Apply(engine, "async", std::to_string(o.AudioSync));
  ApplyText(engine, "atag", o.AudioTag);
  ApplyFlag(engine, "vn", o.DisableVideo);
  ApplyText(engine, "r", o.FrameRate);
  ApplyText(engine, "aspect", o.FrameAspectRatio);
  ApplyText(engine, "pix_fmt", o.PixelFormat);
  ApplyFlag(engine, "deinterlace", o.Deinterlace);
  ApplyPositive(engine, "croptop", o.CropTop);
  ApplyPositive(engine, "cropbottom", o.CropBottom);
  ApplyPositive(engine, "cropleft", o.CropLeft);
  ApplyPositive(engine, "cropright", o.CropRight);
  ApplyPositive(engine, "g", o.GroupOfPictures);
  ApplyPositive(engine, "vb", o.VideoBitrate);
  ApplyPositive(engine, "maxrate", o.VideoMaxRate);
  ApplyPositive(engine, "minrate", o.VideoMinRate);
  ApplyPositive(engine, "bt", o.VideoBitrateTolerance);
  ApplyPositive(engine, "bufsize", o.VideoBufSize);
  Apply(engine, "vsync", std::to_string(o.VideoSync));
  ApplyText(engine, "vtag", o.VideoTag);
  ApplyText(engine, "vlang", o.VideoLanguage);
  ApplyFlag(engine, "sn", o.DisableSubtitle);
  ApplyText(engine, "slang", o.SubtitleLanguage);
  ApplyFlag(engine, "isync", o.InputSync);
  ApplyFlag(engine, "copyts", o.CopyTimestamps);
  // TimeNotSet is the only value that skips these options; zero and negative times are formatted
  // by DurationText.
  if (o.TimeStart != TimeNotSet) Apply(engine, "ss", DurationText(o.TimeStart));
  if (o.TimeLength != TimeNotSet) Apply(engine, "t", DurationText(o.TimeLength));
  ApplyMetadata(engine, o.Metadata);
}

void ApplyTargetOf(TFFmpeg& engine, const TOutputOptions& o) {
  // Target 1, 2 and 3 select "vcd", "svcd" and "dvd"; any other value leaves the target unset.
  if (o.Target < 1 || o.Target > 3) return;
  static const char* const types[] = {"vcd", "svcd", "dvd"};
  // TargetNorm 1 selects PAL, 2 selects NTSC and anything else selects Automatic. The fallback
  // norm is "pal" only for 1. Example: Target 3, TargetNorm 0 and fallback 1 give ("dvd",
  // Automatic, "pal").
  const TTargetNorm norm = o.TargetNorm == 1   ? TTargetNorm::PAL
                           : o.TargetNorm == 2 ? TTargetNorm::NTSC
                                               : TTargetNorm::Automatic;
  ApplyTarget(engine.Options, types[o.Target - 1], norm, o.TargetFallbackNorm == 1 ? "pal" : "ntsc");
}

// The stream settings an extra stream of each kind takes.
const std::vector<std::string>& StreamSettings(const std::string& kind) {
  static const std::vector<std::string> audio = {"acodec", "apre"};
  static const std::vector<std::string> video = {"vcodec", "vpre", "s", "vf"};
  static const std::vector<std::string> subtitle = {"scodec", "spre"};
  // Any name other than "newaudio" or "newvideo" falls through to the subtitle settings.
  // AddRequestedStreams only passes the three stream names.
  return kind == "newaudio" ? audio : kind == "newvideo" ? video : subtitle;
}

}  // namespace

std::vector<TOptionPair> ParseOptionText(const std::string& text) {
  std::vector<TOptionPair> pairs;
  for (const TNameValueLine& line : ParseNameValueLines(text, TCrlfMarker::LineBreak))
    pairs.push_back({LowerCase(line.Name), line.Value});
  return pairs;
}

void ApplyInputOptions(TFFmpeg& engine, const TInputOptions& options) {
  // Stream creation, presets and filters belong to outputs; codecs and size here describe the
  // input.
  for (const TOptionPair& p : ParseOptionText(options.ExtOptions))
    if (!OneOf(p.Name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"}))
      engine.ApplyOption(p.Name, p.Value);
  // The record's own fields are applied after the text lines.
  ApplyText(engine, "f", options.FileFormat);
  if (options.TimeStart != TimeNotSet) Apply(engine, "ss", DurationText(options.TimeStart));
  // A negative ProgramID means none; 0 is applied as a program id.
  if (options.ProgramID >= 0) Apply(engine, "programid", std::to_string(options.ProgramID));
}

TOutputStreamPlan ApplyOutputOptions(TFFmpeg& engine, const TOutputOptions& o) {
  TOutputStreamPlan plan;
  // The defaults start as the record's fields, which may be empty; the option text can then fill
  // the empty ones.
  plan.Defaults = {{"acodec", o.AudioCodec}, {"vcodec", o.VideoCodec},  {"scodec", o.SubtitleCodec},
                   {"apre", o.AudioPreset},  {"vpre", o.VideoPreset},   {"spre", o.SubtitlePreset},
                   {"s", o.FrameSize},       {"vf", o.VideoFilters}};
  plan.Lines = ParseOptionText(o.ExtOptions);
  // The first setting of a kind in the text stands in for an empty record field; every one of
  // them also waits for an extra stream that may take it.
  for (const TOptionPair& line : plan.Lines) {
    // "vfilters" is filed under "vf", so both spellings feed the same default and the same pending
    // setting.
    const std::string name = line.Name == "vfilters" ? "vf" : line.Name;
    const auto it = plan.Defaults.find(name);
    // Names outside the defaults and lines with empty values are skipped here. Those outside the
    // defaults are still applied further down unless they are one of the excluded stream names.
    if (it == plan.Defaults.end() || line.Value.empty()) continue;
    if (it->second.empty()) it->second = line.Value;
    // Example: with an empty AudioCodec and lines "acodec=aac" then "acodec=mp3", the default
    // becomes aac and Pending holds aac and mp3. The first extra audio stream then takes aac, the
    // second takes mp3, and any later one falls back to aac.
    plan.Pending.push_back({name, line.Value});
  }

  // The target writes into engine.Options directly and comes before the codecs and presets.
  ApplyTargetOf(engine, o);
  ApplyText(engine, "acodec", plan.Defaults["acodec"]);
  ApplyText(engine, "vcodec", plan.Defaults["vcodec"]);
  ApplyText(engine, "scodec", plan.Defaults["scodec"]);
  ApplyText(engine, "apre", plan.Defaults["apre"]);
  ApplyText(engine, "vpre", plan.Defaults["vpre"]);
  ApplyText(engine, "spre", plan.Defaults["spre"]);
  // The remaining text lines are applied in their own order. Stream creation and the per-stream
  // settings are left to the defaults and to AddRequestedStreams.
  for (const TOptionPair& line : plan.Lines)
    if (!OneOf(line.Name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf", "acodec",
                           "vcodec", "scodec", "s"}))
      engine.ApplyOption(line.Name, line.Value);
  ApplyOutputFields(engine, o);
  // Frame size and video filters come after every record field.
  ApplyText(engine, "s", plan.Defaults["s"]);
  ApplyText(engine, "vf", plan.Defaults["vf"]);
  return plan;
}

void AddRequestedStreams(TFFmpeg& engine, TOutputStreamPlan& plan) {
  // Streams are added in the order their "new..." lines appear in the text.
  for (const TOptionPair& line : plan.Lines) {
    if (!OneOf(line.Name, {"newaudio", "newvideo", "newsubtitle"})) continue;
    for (const std::string& setting : StreamSettings(line.Name)) {
      std::string value = plan.Defaults[setting];
      const auto pending = std::find_if(plan.Pending.begin(), plan.Pending.end(),
                                        [&](const TOptionPair& p) { return p.Name == setting; });
      // A pending value is used by one stream only and is then erased. The plan is therefore
      // changed by this call, and a second call gives different streams.
      if (pending != plan.Pending.end()) {
        value = pending->Value;
        plan.Pending.erase(pending);
      }
      // An empty setting is not applied, so the engine keeps whatever it had.
      if (!value.empty()) engine.ApplyOption(setting, value);
    }
    // The stream option comes after its settings, so they are already in the engine's options when
    // it is applied.
    engine.ApplyOption(line.Name, line.Value);
  }
}
