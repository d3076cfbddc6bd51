#include "conversion/run/OptionBuilder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/CodecLookup.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/FFmpegEntryPoints.h"
#include "media/FFmpegLogger.h"
#include "media/TextUtils.h"
#include "profiles/model/ParameterEditors.h"

namespace K = ProfileKey;

namespace {

constexpr const char* AsSource = "as source";
constexpr const char* DefaultSizeQuestion = "Error output Video Size.Use the default size 320x240?";

// What a format's values may hold where the encoder lists nothing of its own. Beyond these a
// conversion does not end (a frame rate of millions), takes gigabytes for a short clip (a
// frame of 8192x8192) or fails deep in the filters.
constexpr double MinFrameRate = 1, MaxFrameRate = 240;
constexpr int MinFrameSide = 16, MaxFrameSide = 4096;
constexpr int64_t MinVideoKilobits = 8, MaxVideoKilobits = 100000;
constexpr int64_t MinAudioBits = 8000, MaxAudioBits = 640000;
constexpr int64_t MinSampleRate = 8000, MaxSampleRate = 192000;
constexpr int64_t MaxChannels = 8;
constexpr int64_t MaxVolume = 1024;  // 400 %, the Settings dialog's highest

[[noreturn]] void Refuse(const std::string& setting, const std::string& value, const std::string& why) {
  throw EConvertError("The " + setting + " " + value + " of the format " + why);
}

std::string OutOfRange(const std::string& low, const std::string& high) {
  return "is out of range (" + low + " to " + high + ")";
}

// "1, 2 or 6".
std::string Choices(const std::vector<int64_t>& items) {
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i)
    joined += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + std::to_string(items[i]);
  return joined;
}

// A rate with up to three decimals and no trailing zeros: 30000/1001 is "29.97".
std::string RateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", rate);
  std::string s(text);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

template <size_t N>
bool OneOf(const std::string& text, const std::array<const char*, N>& names) {
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return text == name; });
}

// A whole number as the number tests of the parameter boxes accept it (IsWholeNumber).
std::optional<int> WholeNumber(const std::string& text) { return ParseInteger<int>(text); }

// A stored whole number of any size, or NoNumber for "as source" and any text that is not
// one. A number too large for 64 bits reads as the largest of its sign, so the range checks
// name it rather than take it for a word.
constexpr int64_t NoNumber = std::numeric_limits<int64_t>::min();
int64_t StoredWholeNumber(const std::string& text) {
  if (text == AsSource || !IsDecimalNumber(text) || text.find('.') != std::string::npos) return NoNumber;
  if (const auto value = ParseInteger<int64_t>(text)) return std::max(*value, NoNumber + 1);
  return text.front() == '-' ? NoNumber + 1 : std::numeric_limits<int64_t>::max();
}

// Name=value lines, split as the engine splits them: the value of the first that sets `name`.
std::optional<std::string> OptionLine(const std::string& lines, std::string_view name) {
  for (const TNameValueLine& l : ParseNameValueLines(lines, TCrlfMarker::LineBreak))
    if (LowerCase(l.Name) == name) return l.Value;
  return std::nullopt;
}

bool HasOptionLine(const std::string& lines, std::string_view name) { return OptionLine(lines, name).has_value(); }

void AddOptionLine(std::string& lines, const std::string& line) {
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  lines += line;
}

// ---- The format's section and its video encoder ----------------------------------------

// True when the user's section names a video encoder of its own.
bool UserNamesVideoEncoder(const TSettingsStore& settings, int code) {
  return !TrimBlanks(TUserFormatSection(settings.Ini(), code).ConversionValue(K::paraVideoEncoder)).empty();
}

// Why `store` cannot tell a conversion what format `code` is; empty when it can. A video
// format needs a video encoder: the user's, or else the one of the store's default entry.
std::string StoreProblem(const TFormatStore& store, int code, const TSettingsStore& settings) {
  if (!store.Holds(code)) return "has no format " + std::to_string(code);
  if (!store.HasVideo(code) || UserNamesVideoEncoder(settings, code) || !DefaultVideoEncoder(store, code).empty())
    return {};
  return "gives format " + std::to_string(code) + " no video encoder the program knows (VideoEncoder=" +
         store.List(code, K::VideoEncoder) +
         ", iVideoEncoder=" + std::to_string(store.DefaultIndex(code, K::iVideoEncoder)) + ")";
}

// The store the conversion reads: `formats`, or the shipped store when `formats` is a copy
// that lacks the format or gives it no video (an empty, damaged or older copy in the data
// folder), with a warning. A store that neither can mend ends the conversion: a video format
// must not quietly become a sound-only file.
TFormatStore ConversionStore(const TFormatStore& formats, int code, const TSettingsStore& settings,
                             const TRunPrompts& prompts) {
  const std::string problem = StoreProblem(formats, code, settings);
  if (problem.empty()) return formats;
  const TFormatStore shipped(ShippedFormatStoreFile());
  if (!IsSameStoreFile(formats.FileName(), shipped.FileName()) && StoreProblem(shipped, code, settings).empty()) {
    prompts.Warning("Warning", "The format store " + formats.FileName() + " " + problem +
                                   "; the settings shipped with the program are used for this format.");
    return shipped;
  }
  throw EConvertError("The format store " + formats.FileName() + " " + problem + ".");
}

// The video encoder of a video format: the user's, else the format's default (a user section
// stored without one, as the Settings dialog leaves a name out that its table does not hold).
std::string VideoEncoderOf(const TConversionValues& values, const TFormatStore& store, int code,
                           const TRunPrompts& prompts) {
  std::string encoder = TrimBlanks(values.Value(K::paraVideoEncoder));
  if (encoder.empty()) {
    encoder = DefaultVideoEncoder(store, code);  // ConversionStore made sure there is one
    prompts.Warning("Warning", "The settings of format " + std::to_string(code) +
                                   " name no video encoder; the format's default encoder " + encoder + " is used.");
  }
  if (!IsStoredVideoEncoder(encoder))
    throw EConvertError("The video encoder '" + encoder + "' of the format is unknown");
  return encoder;
}

// The encoder the engine will give the output's stream of `type`: the record's (or its option
// lines'), a disc target's, else the container's for the file. nullptr when that cannot be
// told before the run (no file name, a stream copy).
const AVCodec* OutputEncoder(const TOutputOptions& output, AVMediaType type) {
  if (!Lib.avcodec_find_encoder_by_name) return nullptr;
  const bool video = type == AVMEDIA_TYPE_VIDEO;
  std::string name = video ? output.VideoCodec : output.AudioCodec;
  if (name.empty()) name = OptionLine(output.ExtOptions, video ? "vcodec" : "acodec").value_or("");
  if (name.empty() && output.Target >= 1 && output.Target <= 3)
    name = video ? (output.Target == 1 ? "mpeg1video" : "mpeg2video") : (output.Target == 3 ? "ac3" : "mp2");
  if (name == "copy") return nullptr;
  if (!name.empty()) {
    // The engine looks the name up the same way; "strict" may let it take an experimental one.
    const int strictness =
        HasOptionLine(output.ExtOptions, "strict") ? FF_COMPLIANCE_EXPERIMENTAL : FF_COMPLIANCE_NORMAL;
    try {
      return FindCodecByName(name, type, true, strictness);
    } catch (const EFFmpegError& e) {
      throw EConvertError(std::string("The ") + (video ? "video" : "audio") + " encoder '" + name +
                          "' of the format cannot be used: " + e.what());
    }
  }
  const char* container = output.FileFormat.empty() ? nullptr : output.FileFormat.c_str();
  const char* file = output.FileName.empty() ? nullptr : output.FileName.c_str();
  if (!container && !file) return nullptr;
  const AVOutputFormat* format = Lib.av_guess_format(container, file, nullptr);
  if (!format) return nullptr;
  const AVCodecID id = Lib.av_guess_codec(format, nullptr, file, nullptr, type);
  return id == AV_CODEC_ID_NONE ? nullptr : Lib.avcodec_find_encoder(id);
}

// ---- Audio values -----------------------------------------------------------------------

// Volume 256 is unchanged; anything else must be a whole number, or the conversion stops.
void ApplyVolume(const std::string& text, TOutputOptions& output) {
  if (text == "256") return;
  const std::optional<int> volume = WholeNumber(text);
  if (!volume) throw EConvertError("'" + text + "' is not a valid integer value");
  if (*volume < 0 || *volume > MaxVolume)
    Refuse("volume", text, OutOfRange("0", std::to_string(MaxVolume) + ", where 256 leaves it unchanged"));
  output.AudioVolume = *volume;
}

// kbit/s, whole or decimal, to bit/s, truncated. Done on the digits, so "96.5" is exactly
// 96500 and no binary fraction turns 128.1 into 128099. NoNumber for text that is no number.
int64_t KilobitsToBits(const std::string& text) {
  if (!IsDecimalNumber(text)) return NoNumber;
  std::string_view rest(text);
  const bool negative = rest.front() == '-';
  if (rest.front() == '-' || rest.front() == '+') rest.remove_prefix(1);
  const size_t dot = rest.find('.');
  std::string_view whole = rest.substr(0, dot);
  std::string fraction(dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1).substr(0, 3));
  fraction.resize(3, '0');
  whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
  // Beyond any range below; kept clear of overflow.
  const int64_t bits = whole.size() > 12 ? std::numeric_limits<int64_t>::max()
                                         : ParseInteger<int64_t>(whole).value_or(0) * 1000 +
                                               ParseInteger<int64_t>(fraction).value_or(0);
  return negative ? -bits : bits;
}

void CheckChannels(const std::string& text, int64_t count, const AVCodec* encoder) {
  std::vector<int64_t> counts;
  for (const AVChannelLayout* l = encoder ? encoder->ch_layouts : nullptr; l && l->nb_channels > 0; ++l)
    if (std::find(counts.begin(), counts.end(), l->nb_channels) == counts.end()) counts.push_back(l->nb_channels);
  std::sort(counts.begin(), counts.end());
  if (counts.empty()) {
    if (count < 1 || count > MaxChannels) Refuse("channel count", text, OutOfRange("1", std::to_string(MaxChannels)));
  } else if (std::find(counts.begin(), counts.end(), count) == counts.end()) {
    Refuse("channel count", text,
           std::string("is not one the encoder ") + encoder->name + " takes (" + Choices(counts) + ")");
  }
}

void CheckSampleRate(const std::string& text, int64_t rate, const AVCodec* encoder) {
  if (!encoder || !encoder->supported_samplerates) {
    if (rate < MinSampleRate || rate > MaxSampleRate)
      Refuse("sample rate", text, OutOfRange(std::to_string(MinSampleRate), std::to_string(MaxSampleRate)));
    return;
  }
  std::vector<int64_t> rates;
  for (const int* r = encoder->supported_samplerates; *r; ++r) rates.push_back(*r);
  if (std::find(rates.begin(), rates.end(), rate) != rates.end()) return;
  std::sort(rates.begin(), rates.end());
  Refuse("sample rate", text,
         std::string("is not one the encoder ") + encoder->name + " takes (" + Choices(rates) + ")");
}

// The channel, sample-rate and bit-rate values of the audio stream, shared by both branches,
// checked against the encoder that takes them. 0 (and "as source", and any word) leaves a
// value to the source or the encoder. Values of a stream that is not written (no encoder, a
// source without sound) are not used, and so not checked either.
void ApplyAudioValues(const TConversionValues& values, bool audioOnly, bool sourceHasAudio, TOutputOptions& output) {
  if (output.DisableAudio || !sourceHasAudio) return;
  const std::string channelText = values.Value(K::paraChannel), rateText = values.Value(K::paraSampleRate),
                    bitText = values.Value(K::paraAudioBitRate);
  const int64_t channels = StoredWholeNumber(channelText), rate = StoredWholeNumber(rateText);
  const int64_t bits = KilobitsToBits(bitText);
  const AVCodec* encoder = OutputEncoder(output, AVMEDIA_TYPE_AUDIO);
  if (channels != NoNumber && channels != 0) {
    CheckChannels(channelText, channels, encoder);
    output.AudioChannels = static_cast<int32_t>(channels);
  } else if (channels == 0 && !audioOnly) {
    output.AudioChannels = 0;  // a video format passes it on; the engine ignores it
  }
  if (rate != NoNumber && rate != 0) {
    CheckSampleRate(rateText, rate, encoder);
    output.AudioSampleRate = static_cast<int32_t>(rate);
  }
  if (bits != NoNumber && bits != 0) {
    if (bits < MinAudioBits || bits > MaxAudioBits)
      Refuse("audio bit rate", bitText,
             OutOfRange(std::to_string(MinAudioBits / 1000), std::to_string(MaxAudioBits / 1000) + " kbit/s"));
    output.AudioBitrate = static_cast<int32_t>(bits);
  }
}

// ---- Video values -----------------------------------------------------------------------

void ApplyTarget(const std::string& format, const std::string& videoSize, TOutputOptions& output) {
  struct TTargetRow {
    const char* Format;
    int32_t Target, Norm;
    const char* WideSize;  // the size that gives 16:9; nullptr: always 4:3
  };
  static constexpr TTargetRow rows[] = {
      {"ntsc-dvd", 3, 2, "720x480"}, {"pal-dvd", 3, 1, "720x576"},  {"ntsc-vcd", 1, 2, nullptr},
      {"pal-vcd", 1, 1, nullptr},    {"ntsc-svcd", 2, 2, nullptr}, {"pal-svcd", 2, 1, nullptr},
  };
  for (const TTargetRow& row : rows)
    if (format == row.Format) {
      output.Target = row.Target;
      output.TargetNorm = row.Norm;
      output.FrameAspectRatio = row.WideSize && videoSize == row.WideSize ? "16:9" : "4:3";
    }
}

// The format's own encoder settings ("preset=fast;crf=20"), one option line each; a line the
// options already hold stays as it is.
void ApplyFormatVideoOptions(const TFormatStore& store, int code, TOutputOptions& output) {
  const std::string text = store.Text(code, K::VideoOptions);
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string line = TrimBlanks(text.substr(start, end - start));
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0 && !HasOptionLine(output.ExtOptions, LowerCase(line.substr(0, eq))))
      AddOptionLine(output.ExtOptions, line);
    start = end + 1;
  }
}

void ApplyVideoCodec(const std::string& encoder, const std::string& format, const TFormatStore& store, int code,
                     TOutputOptions& output) {
  static constexpr std::array<const char*, 25> engineEncoders{
      "mpeg4", "libxvid", "mpeg1video", "mpeg2video", "msmpeg4", "msmpeg4v1", "msmpeg4v2",
      "huffyuv", "dvvideo", "rawvideo", "h263p", "h263", "rv10", "rv20",
      "ljpeg", "mjpeg", "svq1", "zlib", "wmv1", "wmv2", "libx264",
      "libx265", "libvpx-vp9", "libsvtav1", "copy"};
  // Other names the editors store ("mov", "flv", ...) leave the choice to the container.
  if (!OneOf(encoder, engineEncoders)) return;
  output.VideoCodec = encoder;
  if (encoder == "mpeg2video") output.Target = 3;
  if (encoder == CopyEncoderValue) return;
  ApplyFormatVideoOptions(store, code, output);
  if (encoder != "libx264") return;
  const std::string preset = store.Text(code, K::VideoPreset);
  if (preset == "none") return;
  if (!preset.empty()) output.VideoPreset = preset;
  else if (format == "psp") output.VideoPreset = "libx264-psp";
  else if (format == "ipod") output.VideoPreset = "libx264-ipod";
  else if (format == "ps3") output.VideoPreset = "libx264-ps3";
  else output.VideoPreset = "libx264-mp4";
  // iPod players refuse B-frames, and the ipod preset does not turn them off.
  if (output.VideoPreset == "libx264-ipod" && !HasOptionLine(output.ExtOptions, "bf"))
    AddOptionLine(output.ExtOptions, "bf=0");
}

// "hevc:hvc1": the tag the format gives a stream of that codec, encoded or copied.
void ApplyVideoTag(const TFormatStore& store, int code, const std::string& codec, TOutputOptions& output) {
  const std::string rule = store.Text(code, K::VideoTag);
  const size_t colon = rule.find(':');
  if (colon == std::string::npos || codec.empty() || LowerCase(rule.substr(0, colon)) != codec) return;
  if (output.VideoTag.empty() && !HasOptionLine(output.ExtOptions, "vtag")) output.VideoTag = rule.substr(colon + 1);
}

// The muxer a format names outright; empty: the file name's extension chooses.
std::string ForcedContainer(const std::string& storedFormat) {
  static constexpr std::array<const char*, 10> containers{"ipod", "3gp", "3g2", "avi", "psp",
                                                          "mov",  "vcd", "flv", "mpegts", "vob"};
  return OneOf(LowerCase(storedFormat), containers) ? storedFormat : std::string();
}

void ApplyContainer(const std::string& storedFormat, TOutputOptions& output) {
  if (const std::string forced = ForcedContainer(storedFormat); !forced.empty()) output.FileFormat = forced;
}

void CheckFrameRate(const std::string& text, double fps, const AVCodec* encoder, const TOutputOptions& output) {
  if (!(fps >= MinFrameRate && fps <= MaxFrameRate))
    Refuse("frame rate", text, OutOfRange(RateText(MinFrameRate), RateText(MaxFrameRate)));
  // An encoder that lists its rates gets the nearest of them unless "force_fps" keeps this one.
  if (!encoder || !encoder->supported_framerates || HasOptionLine(output.ExtOptions, "force_fps")) return;
  double nearest = 0;
  for (const AVRational* r = encoder->supported_framerates; r->num && r->den; ++r) {
    const double listed = static_cast<double>(r->num) / r->den;
    if (nearest == 0 || std::abs(listed - fps) < std::abs(nearest - fps)) nearest = listed;
  }
  if (nearest > 0 && std::abs(nearest - fps) > fps * 0.001)
    Refuse("frame rate", text,
           std::string("is not one the encoder ") + encoder->name + " takes (the nearest it takes is " +
               RateText(nearest) + ")");
}

// "Quality N": the encoder's constant quality and no bit rate at all. A preset's bit rate, cap
// and buffer would turn it back into a rate (x264 caps a crf by them), so they are undone; VP9
// takes a bit rate beside a crf as a cap, and needs 0 for constant quality.
void ApplyQuality(int quality, const AVCodec* encoder, TOutputOptions& output) {
  const std::string name = encoder ? encoder->name : output.VideoCodec;
  output.VideoBitrate = -1;
  static constexpr std::array<const char*, 4> crfEncoders{"libx264", "libx265", "libvpx-vp9", "libsvtav1"};
  if (OneOf(name, crfEncoders)) {
    const int top = name == "libx264" || name == "libx265" ? 51 : 63;
    AddOptionLine(output.ExtOptions, "crf=" + std::to_string(std::min(quality, top)));
    if (name == "libvpx-vp9" || !output.VideoPreset.empty()) AddOptionLine(output.ExtOptions, "b=0");
    if (!output.VideoPreset.empty()) {
      AddOptionLine(output.ExtOptions, "maxrate=0");
      AddOptionLine(output.ExtOptions, "bufsize=0");
    }
    return;
  }
  // Encoders without a quality factor get a fixed quantiser of about the same quality.
  AddOptionLine(output.ExtOptions, "qscale=" + std::to_string(std::clamp((quality - 12) / 2, 2, 31)));
}

void ApplyVideoRates(const TConversionValues& values, const TVideoStreamInfo& source, const AVCodec* encoder,
                     TOutputOptions& output) {
  const std::string bitRate = values.Value(K::paraVideoBitRate);
  const int64_t kilobits = StoredWholeNumber(bitRate);
  if (const std::optional<int> quality = QualityOf(TrimBlanks(bitRate))) {
    ApplyQuality(*quality, encoder, output);
  } else if (kilobits != NoNumber && kilobits != 0) {
    if (kilobits < MinVideoKilobits || kilobits > MaxVideoKilobits)
      Refuse("video bit rate", bitRate,
             OutOfRange(std::to_string(MinVideoKilobits), std::to_string(MaxVideoKilobits) + " kbit/s"));
    output.VideoBitrate = static_cast<int32_t>(kilobits * 1000);
  } else if (kilobits == NoNumber && source.BitRate > 0) {
    output.VideoBitrate = source.BitRate;
  }

  const std::string frameRate = values.Value(K::paraFrameRate);
  if (frameRate != AsSource && IsDecimalNumber(frameRate)) {
    const std::string_view digits = frameRate.front() == '+' ? std::string_view(frameRate).substr(1) : frameRate;
    double fps = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), fps);
    if (fps != 0) {
      CheckFrameRate(frameRate, fps, encoder, output);
      output.FrameRate = frameRate;
    }
  }
}

struct TSize {
  int W = 0, H = 0;
  bool operator==(const TSize&) const = default;
};

std::string SizeText(TSize size, const char* separator) {
  return std::to_string(size.W) + separator + std::to_string(size.H);
}

// A picture's pixel shape (its sample aspect): the display width of a pixel over its height.
struct TPixelShape {
  int64_t Num = 1, Den = 1;
  bool Square() const { return Num == Den; }
  // The picture as it is shown: the stored width turned into display pixels.
  TSize Shown(TSize stored) const {
    return {static_cast<int>(Square() ? stored.W : int64_t{stored.W} * Num / Den), stored.H};
  }
};

struct TMargins {
  int Top = 0, Bottom = 0, Left = 0, Right = 0;
};

TSize Inside(TSize picture, const TMargins& m) { return {picture.W - m.Left - m.Right, picture.H - m.Top - m.Bottom}; }

std::string CropText(const TMargins& m) {
  return "(top " + std::to_string(m.Top) + ", bottom " + std::to_string(m.Bottom) + ", left " + std::to_string(m.Left) +
         ", right " + std::to_string(m.Right) + ")";
}

// The job's crop. One that leaves nothing of the picture ends the conversion here, in words,
// rather than in the engine's filters.
TMargins JobCrop(const TlvFilesRecord& job, TSize src) {
  const TMargins m{std::max(job.CropTop, 0), std::max(job.CropBottom, 0), std::max(job.CropLeft, 0),
                   std::max(job.CropRight, 0)};
  const TSize kept = Inside(src, m);
  if (src.W > 0 && src.H > 0 && (kept.W <= 0 || kept.H <= 0))
    throw EConvertError("The crop " + CropText(m) + " removes the whole " + SizeText(src, "x") + " picture");
  return m;
}

// A frame dimension: a whole number above 0, else the source's.
int Dimension(const std::string& text, int source) {
  const std::optional<int> value = WholeNumber(text);
  return value && *value > 0 ? *value : source;
}

// H.263 knows five frame sizes; other sizes go to the next one up that holds the width.
void ApplyH263Size(const std::string& sizeText, TSize& size) {
  static constexpr std::array<const char*, 5> h263Sizes{"704x576", "352x288", "176x144", "160x120", "128x96"};
  if (OneOf(sizeText, h263Sizes) || size.W <= 176) return;
  size = size.W <= 352 ? TSize{352, 288} : TSize{704, 576};
}

// A typed size within bounds and with even sides, as the Settings dialog demands of what it
// takes: 4:2:0 pictures, which every format writes, have no odd sides.
void CheckTypedSize(const std::string& text, TSize size) {
  const auto within = [](int side) { return side >= MinFrameSide && side <= MaxFrameSide; };
  if (!within(size.W) || !within(size.H))
    Refuse("frame size", text,
           OutOfRange(SizeText({MinFrameSide, MinFrameSide}, "x"), SizeText({MaxFrameSide, MaxFrameSide}, "x")));
  if (size.W % 2 || size.H % 2)
    Refuse("frame size", text, "is not a multiple of 2 (" + SizeText({size.W - size.W % 2, size.H - size.H % 2}, "x") +
                                   " would be)");
}

// The output frame, and whether it is the source's own ("as source", or no usable size and
// no wish for 320x240).
struct TOutputFrame {
  TSize Size;
  bool AsSource = false;
};

TOutputFrame OutputSize(const std::string& sizeText, const std::string& videoCodec, TSize source,
                        const TRunPrompts& prompts) {
  // The Settings dialog takes any text that holds "as source" as the source size.
  if (LowerCase(sizeText).find(AsSource) != std::string::npos) return {source, true};
  const size_t x = sizeText.find('x');
  if (x != std::string::npos && x > 0 && x + 1 < sizeText.size()) {
    TSize size{Dimension(sizeText.substr(0, x), source.W), Dimension(sizeText.substr(x + 1), source.H)};
    CheckTypedSize(sizeText, size);
    if (LowerCase(videoCodec) == "h263") ApplyH263Size(sizeText, size);
    return {size, false};
  }
  if (prompts.Question("Warning", DefaultSizeQuestion)) return {{320, 240}, false};
  return {source, true};
}

// What frames an encoder takes beyond the general bounds, as its library checks them; empty
// when it takes `size`.
std::string EncoderSizeRule(std::string_view encoder, TSize size) {
  const auto multipleOf = [&](int n) { return size.W % n == 0 && size.H % n == 0; };
  if (encoder == "h263") {
    static constexpr TSize sizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    return std::find(std::begin(sizes), std::end(sizes), size) != std::end(sizes)
               ? ""
               : "128x96, 176x144, 352x288, 704x576 or 1408x1152";
  }
  if (encoder == "dvvideo") return size == TSize{720, 480} || size == TSize{720, 576} ? "" : "720x480 or 720x576";
  if (encoder == "h263p")
    return multipleOf(4) && size.W <= 2048 && size.H <= 1152 ? "" : "sides that are multiples of 4, up to 2048x1152";
  if (encoder == "rv10") return multipleOf(16) ? "" : "sides that are multiples of 16";
  if (encoder == "rv20") return multipleOf(4) ? "" : "sides that are multiples of 4";
  if (encoder == "mpeg1video" || encoder == "svq1")
    return size.W <= 4095 && size.H <= 4095 ? "" : "sizes up to 4095x4095";
  if (encoder == "mpeg2video")
    return size.W % 4096 && size.H % 4096 && size.W <= 16383 && size.H <= 16383
               ? ""
               : "sides up to 16383 that are not multiples of 4096";
  return "";
}

// The even margin on each side when a picture of size `inner` is centred in `outer`.
int Pad(int outer, int inner) { return 2 * ((outer - 2 * (inner / 2)) / 4); }

// The bars that fit the source picture into W x H with its proportions kept. The scaled
// sizes are worked out on whole numbers (srcH × W ÷ srcW is Trunc(srcH / (srcW / W))), so
// no rounding of a ratio moves a margin by a pixel.
TMargins LetterboxMargins(TSize src, TSize out) {
  TMargins m;
  const int64_t sw = src.W, sh = src.H, w = out.W, h = out.H;
  const auto bars = [&] { m.Top = m.Bottom = Pad(out.H, static_cast<int>(sh * w / sw)); };
  const auto sides = [&] { m.Left = m.Right = Pad(out.W, static_cast<int>(sw * h / sh)); };
  const auto fitBy = [&](bool equalBoth) {
    const int64_t wide = sw * h, tall = sh * w;  // rw > rh  <=>  srcW·H > srcH·W
    m = {};
    if (wide > tall) bars();
    else if (wide < tall || !equalBoth) sides();
    else { bars(); sides(); }
  };
  if (out.W <= src.W && out.H >= src.H) { m = {}; bars(); }   // A
  if (out.W >= src.W && out.H <= src.H) { m = {}; sides(); }  // B
  if (out.W >= src.W && out.H >= src.H) fitBy(true);          // C
  if (out.W <= src.W && out.H <= src.H) fitBy(false);         // D
  if (out.W == src.W && out.H == src.H) m = {};               // E
  return m;
}

// Pan and scan: cut the sides (or top and bottom) so the picture is shown 4:3, on top of the
// job's own crop, in even amounts of stored pixels.
TMargins PanToFourByThree(TSize src, TPixelShape shape, TMargins crop) {
  const TSize kept = Inside(src, crop);
  const int64_t cw = kept.W, ch = kept.H;
  const int64_t shown = shape.Square() ? cw : cw * shape.Num / shape.Den;
  const auto even = [](int64_t excess, int margin) { return static_cast<int>(2 * ((excess / 2 + margin) / 2)); };
  if (3 * shown > 4 * ch) {
    // The width beyond 4:3, in display columns and then in stored ones.
    const int64_t excessShown = (3 * shown - 4 * ch) / 3;
    const int64_t excess = shape.Square() ? excessShown : excessShown * shape.Den / shape.Num;
    crop.Left = even(excess, crop.Left);
    crop.Right = even(excess, crop.Right);
  } else if (3 * shown < 4 * ch) {
    const int64_t excess = (4 * ch - 3 * shown) / 4;  // height beyond 4:3
    crop.Top = even(excess, crop.Top);
    crop.Bottom = even(excess, crop.Bottom);
  }
  return crop;
}

// The display aspect of a frame of `size` with pixels of `shape`, as the "aspect" option
// takes it.
std::string AspectText(TSize size, TPixelShape shape) {
  if (shape.Square()) return SizeText(size, ":");
  int64_t w = int64_t{size.W} * shape.Num, h = int64_t{size.H} * shape.Den;
  const int64_t divisor = std::gcd(w, h);
  if (divisor > 0) w /= divisor, h /= divisor;
  return std::to_string(w) + ":" + std::to_string(h);
}

// Players, phones and browsers take 8-bit 4:2:0 pictures, progressive: so every format
// writes them unless its own options say otherwise. DV keeps its norm's sampling, and DV and
// DVD keep their interlacing.
void ApplyPictureKind(const std::string& format, const TVideoStreamInfo& source, TOutputOptions& output) {
  const bool dv = format == "dv" || LowerCase(output.VideoCodec) == "dvvideo";
  const bool dvd = output.Target == 3;
  // The format's own lines come first and would be overridden by the record's fields.
  if (!dv && !HasOptionLine(output.ExtOptions, "pix_fmt")) output.PixelFormat = "yuv420p";
  if (source.Interlaced && !dv && !dvd && !HasOptionLine(output.ExtOptions, "deinterlace")) output.Deinterlace = true;
}

// Whether the output's pictures need even widths and heights: their colour is sampled at
// half the width (height). Unknown until the run when neither the record nor the format's
// lines name a pixel format.
struct TEvenSides {
  bool W = false, H = false;
};

TEvenSides EvenSides(const TOutputOptions& output) {
  const std::string name = output.PixelFormat.empty() ? OptionLine(output.ExtOptions, "pix_fmt").value_or("")
                                                      : output.PixelFormat;
  if (name.empty() || !Lib.av_get_pix_fmt) return {};
  const AVPixFmtDescriptor* d = Lib.av_pix_fmt_desc_get(Lib.av_get_pix_fmt(name.c_str()));
  return d ? TEvenSides{d->log2_chroma_w > 0, d->log2_chroma_h > 0} : TEvenSides{};
}

void SetCrop(const TMargins& m, TOutputOptions& output) {
  output.CropTop = m.Top;
  output.CropBottom = m.Bottom;
  output.CropLeft = m.Left;
  output.CropRight = m.Right;
}

struct TZoom {
  std::string Filter;         // the mode's filter text; empty when it needs none
  std::optional<TSize> Frame;  // the frame the encoder gets; nullopt: left to the engine
};

// "full" stretches the picture over W x H, "pan" first cuts it to 4:3, "lbox" and "center"
// scale it inside W x H and fill the rest with bars ("center" in black). The picture is what
// the crop keeps; the fitting works on it as it is shown: a source of `shape` pixels is as
// wide as its stored width times the shape. "As source" is the kept picture at its own size
// in every mode, so no mode changes its shape.
TZoom ApplyZoom(const std::string& mode, TSize src, TPixelShape shape, TMargins crop, TOutputFrame frame,
                TEvenSides even, TOutputOptions& output) {
  const bool known = mode == ZoomFull || mode == ZoomLetterbox || mode == ZoomPan || mode == ZoomCenter;
  if (!known || src.W <= 0 || src.H <= 0 || frame.Size.W <= 0 || frame.Size.H <= 0) return {};
  if (mode == ZoomPan) crop = PanToFourByThree(src, shape, crop);
  TSize kept = Inside(src, crop);
  if (frame.AsSource) {
    // An odd side loses its last column or line rather than have the whole picture scaled by
    // one pixel; a picture one pixel across has nothing left to lose.
    if ((even.W && kept.W < 2) || (even.H && kept.H < 2))
      throw EConvertError("The crop " + CropText(crop) + " leaves a picture of " + SizeText(kept, "x") +
                          ", too small to convert");
    if (even.W && kept.W % 2) ++crop.Right, --kept.W;
    if (even.H && kept.H % 2) ++crop.Bottom, --kept.H;
  }
  const TSize out = frame.AsSource ? kept : frame.Size;
  // The engine crops by the crop fields before it scales and before any filter runs.
  SetCrop(crop, output);
  // The frame the encoder gets is W x H in every mode. The source's own frame keeps the
  // source's pixels; any other is made of square pixels, whatever part of it the picture fills.
  const TPixelShape outShape = frame.AsSource ? shape : TPixelShape{};
  output.FrameAspectRatio = AspectText(out, outShape);
  if (mode == ZoomFull || mode == ZoomPan) {
    output.FrameSize = SizeText(out, "x");
    return {{}, out};
  }
  const TMargins m = LetterboxMargins(shape.Shown(kept), outShape.Shown(out));
  output.FrameSize = SizeText({out.W - m.Left - m.Right, out.H - m.Top - m.Bottom}, "x");
  const std::string pad = "pad=" + SizeText(out, ":") + ":" + SizeText({m.Left, m.Top}, ":");
  return {mode == ZoomCenter ? pad + ":black" : pad, out};
}

void CheckEncoderFrame(TSize frame, bool asSource, const std::string& sizeText, const AVCodec* encoder) {
  if (!encoder) return;
  const std::string rule = EncoderSizeRule(encoder->name, frame);
  if (rule.empty()) return;
  const std::string value = asSource ? "as source (" + SizeText(frame, "x") + ")" : sizeText;
  Refuse("frame size", value, std::string("is not one the encoder ") + encoder->name + " takes (" + rule + ")");
}

void BuildAudioOnly(const TConversionValues& values, bool sourceHasAudio, TOutputOptions& output,
                    TInputOptions& input) {
  output.AudioCodec = values.AudioEncoder(true);
  ApplyAudioValues(values, true, sourceHasAudio, output);
  ApplyVolume(values.Value(K::paraVolume), output);
  if (!HasOptionLine(input.ExtOptions, "vn")) AddOptionLine(input.ExtOptions, "vn=1");
  output.DisableVideo = true;
  output.DisableSubtitle = true;
}

void BuildVideoAudio(const TConversionValues& values, bool sourceHasAudio, TOutputOptions& output) {
  std::string encoder = values.AudioEncoder(false);
  if (encoder == "libamr_nb") encoder = "libopencore_amrnb";
  output.AudioCodec = encoder;
  if (TrimBlanks(encoder).empty()) output.DisableAudio = true;
  // A copied stream keeps its rate, channels and bit rate; its volume was checked.
  if (encoder == CopyEncoderValue) return;
  ApplyVolume(values.Value(K::paraVolume), output);
  ApplyAudioValues(values, false, sourceHasAudio, output);
}

// ---- Keeping streams as they are ---------------------------------------------------------

bool SetToCopy(const std::string& value) { return TrimBlanks(value) == CopyEncoderValue; }

// A change the job asks of a stream that is copied, which only re-encoding could make; empty
// when there is none. The format's frame size, rate and bit rates are re-encoding settings: a
// copied stream keeps its own.
std::string CopyChangeRefusal(const TlvFilesRecord& job, const TConversionValues& values, bool video, bool audio) {
  const std::string choose = "; choose an encoder";
  if (video) {
    if (job.IsCropped()) return "Video is copied, so it cannot be cropped" + choose + " or remove the crop";
    if (job.NeedsCustomHook())
      return "Video is copied, so it cannot take colour adjustments or watermarks" + choose + " or remove them";
  }
  if (audio) {
    const std::string volume = TrimBlanks(values.Value(K::paraVolume));
    if (volume != "256") {
      const std::optional<int> v = WholeNumber(volume);
      const std::string shown = v ? std::to_string(*v * 100 / 256) + "%" : volume;
      return "Audio is copied, so its volume cannot change to " + shown + choose + " or the volume 100%";
    }
  }
  return {};
}

// "0:00:03.200".
std::string ClockWithMilliseconds(int64_t micros) {
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(micros / 1000 % 1000));
  return FormatClock(micros / 1000000) + millis;
}

// A copied picture can only begin at a key frame: the cut starts at the one at or before the
// chosen start (where the input seek lands) and runs that much longer, so the chosen span is
// all there.
void StartCopyAtKeyFrame(const TlvFilesRecord& job, TInputOptions& input, TOutputOptions& output) {
  if (input.TimeStart == TimeNotSet || input.TimeStart <= 0) return;
  const int64_t keyFrame = KeyFrameAtOrBefore(job.SourcePath, input.TimeStart);
  if (keyFrame >= input.TimeStart) return;
  if (output.TimeLength != TimeNotSet && output.TimeLength > 0) output.TimeLength += input.TimeStart - keyFrame;
  TFFLogger::Instance().Log(nullptr, llWarning,
                            "Video is copied: the cut starts at the key frame at " + ClockWithMilliseconds(keyFrame) +
                                " before the chosen start (" + ClockWithMilliseconds(input.TimeStart) + ")");
  input.TimeStart = keyFrame;
}

}  // namespace

std::string StreamCopyProblem(const TlvFilesRecord& job, int formatCode, TCustomAVProbe& probe,
                              const std::string& outputFile, const TSettingsStore& settings,
                              const TFormatStore& formats) {
  const TFormatStore store = StoreHolding(formats, formatCode);
  if (!store.HasVideo(formatCode)) return {};
  const TConversionValues values(settings.Ini(), store, formatCode);
  const bool video = SetToCopy(values.Value(K::paraVideoEncoder)) && probe.VideoStreamCount() > 0;
  const bool audio = SetToCopy(values.AudioEncoder(false)) && probe.AudioStreamCount() > 0;
  if (!video && !audio) return {};
  const std::string container = ForcedContainer(store.Format(formatCode));
  if (video)
    if (std::string why = SourceCopyFitProblem(probe, AVMEDIA_TYPE_VIDEO, outputFile, container); !why.empty())
      return why;
  if (audio)
    if (std::string why = SourceCopyFitProblem(probe, AVMEDIA_TYPE_AUDIO, outputFile, container); !why.empty())
      return why;
  return CopyChangeRefusal(job, values, video, audio);
}

void BuildOutputOptions(const TlvFilesRecord& job, int formatCode, TOutputOptions& output, TCustomAVProbe& probe,
                        TInputOptions& input, const TSettingsStore& settings, const TFormatStore& formats,
                        const TRunPrompts& prompts) {
  const TFormatStore store = ConversionStore(formats, formatCode, settings, prompts);
  const TConversionValues values(settings.Ini(), store, formatCode);
  const std::string storedFormat = store.Format(formatCode);
  const std::string format = LowerCase(storedFormat);
  const std::string sizeText = values.Value(K::paraVideoSize);

  const bool sourceHasAudio = probe.AudioStreamCount() > 0;

  ApplyTarget(format, sizeText, output);

  if (!store.HasVideo(formatCode)) {
    BuildAudioOnly(values, sourceHasAudio, output, input);
    return;
  }
  ApplyVideoCodec(VideoEncoderOf(values, store, formatCode, prompts), format, store, formatCode, output);
  // The run checks every job before it starts; a job built on its own is checked here.
  if (const std::string why = StreamCopyProblem(job, formatCode, probe, output.FileName, settings, formats); !why.empty())
    throw EConvertError(why);

  std::string filter;
  if (probe.VideoStreamCount() <= 0) {
    output.DisableVideo = true;
  } else if (output.VideoCodec == CopyEncoderValue) {
    ApplyContainer(storedFormat, output);
    ApplyVideoTag(store, formatCode, SourceCodecName(probe, AVMEDIA_TYPE_VIDEO), output);
    StartCopyAtKeyFrame(job, input, output);
  } else {
    TVideoStreamInfo source;
    probe.GetVideoStreamInfo(probe.FirstVideoStream(), source);
    ApplyContainer(storedFormat, output);
    ApplyPictureKind(format, source, output);
    const AVCodec* encoder = OutputEncoder(output, AVMEDIA_TYPE_VIDEO);
    ApplyVideoTag(store, formatCode, encoder ? Lib.avcodec_get_name(encoder->id) : "", output);
    ApplyVideoRates(values, source, encoder, output);
    const TSize src{source.Width, source.Height};
    const TPixelShape shape{std::max(source.SampleAspectNum, 1), std::max(source.SampleAspectDen, 1)};
    const TMargins crop = JobCrop(job, src);
    // "As source" is the picture the job keeps: a cropped job is not scaled back up to the
    // whole frame.
    const TSize kept = Inside(src, crop);
    const TOutputFrame frame = OutputSize(sizeText, output.VideoCodec, kept.W > 0 && kept.H > 0 ? kept : src, prompts);
    for (int32_t* field : {&output.CropTop, &output.CropBottom, &output.CropLeft, &output.CropRight})
      if (*field == -1) *field = 0;
    const TZoom zoom = ApplyZoom(job.ZoomMode, src, shape, crop, frame, EvenSides(output), output);
    if (zoom.Frame) CheckEncoderFrame(*zoom.Frame, frame.AsSource, sizeText, encoder);
    filter = zoom.Filter;
  }
  // An empty filter adds nothing: a trailing comma would be an empty filter in the graph.
  if (!filter.empty()) output.VideoFilters = output.VideoFilters.empty() ? filter : output.VideoFilters + "," + filter;

  BuildVideoAudio(values, sourceHasAudio, output);
}
