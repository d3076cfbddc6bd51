// Reading the option values: numbers, times, sizes, rates, formats, and the options whose
// value holds more than one setting.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/FFmpegOptionsInternal.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/TextUtils.h"

namespace {

// A C integer literal (strtol base 0) at `p`, which is advanced past it and one more char.
long ReadNumberAndSeparator(const char*& p) {
  // strtol with base 0 reads decimal, 0x-prefixed hex or 0-prefixed octal. With no digits at all,
  // end stays at p and the result is 0.
  char* end = nullptr;
  const long n = std::strtol(p, &end, 0);
  p = end;
  // Any one character counts as the separator. For "0:1" the first call returns 0 and leaves p on
  // "1". At the end of the string p stays on the terminator, so later calls keep returning 0.
  if (*p) ++p;
  return n;
}

// ParseInteger signals failure with an empty optional. Every such failure becomes one error that
// quotes the text as given.
template <typename TInt>
TInt IntegerValue(const std::string& value) {
  if (const std::optional<TInt> n = ParseInteger<TInt>(value)) return *n;
  throw EFFmpegError("'" + value + "' is not a valid integer value");
}

}  // namespace

namespace FFmpegOptionsDetail {

// Only 'v' and 'a' are told apart; every other letter, whatever it is, selects the subtitle
// options.
TStreamKindOptions& Kind(TFFmpegOptions& task, char letter) {
  return letter == 'v' ? task.File.Video : letter == 'a' ? task.File.Audio : task.File.Subtitle;
}

int ParseInt(const std::string& value) { return IntegerValue<int>(value); }

int64_t ParseInt64(const std::string& value) { return IntegerValue<int64_t>(value); }

// std::from_chars rejects a leading '+', so one is skipped here: "+1.5" gives 1.5. Empty text, a
// lone "+", leading blanks, trailing characters such as "1.5x" and out-of-range values all throw.
double ParseDouble(const std::string& value) {
  const char* first = value.data();
  const char* last = first + value.size();
  if (first != last && *first == '+') ++first;
  double result = 0;
  const auto [end, error] = std::from_chars(first, last, result);
  if (first == last || error != std::errc() || end != last)
    throw EFFmpegError("'" + value + "' is not a valid floating point value");
  return result;
}

// Only the exact text "0" is false; "", "false" and "00" are all true.
bool ParseBool(const std::string& value) { return value != "0"; }

// The result is in microseconds. `duration` picks av_parse_time's duration syntax instead of its
// date syntax, and the error text names whichever was expected.
int64_t ParseTime(const std::string& option, const std::string& value, bool duration) {
  int64_t us = 0;
  if (Lib.av_parse_time(&us, value.c_str(), duration ? 1 : 0) < 0)
    throw EFFmpegError(Format("Invalid %s specification for %s: %s", duration ? "duration" : "date",
                              option.c_str(), value.c_str()));
  return us;
}

// The crop reference is reset to the new size because SetCrop subtracts from it. A crop given
// before the size is therefore not subtracted from the reference.
void SetFrameSize(TFFmpegOptions& task, const std::string& value) {
  int w = 0, h = 0;
  if (Lib.av_parse_video_size(&w, &h, value.c_str()) < 0) throw EFFmpegError("Incorrect frame size");
  task.File.FrameWidth = w;
  task.File.FrameHeight = h;
  task.File.CropReferenceWidth = w;
  task.File.CropReferenceHeight = h;
}

// On failure the exception leaves the task's frame rate as it was. A stored rate with a zero
// denominator is rejected later, when a target works out its norm.
void SetFrameRate(TFFmpegOptions& task, const std::string& value) {
  AVRational rate{0, 0};
  if (Lib.av_parse_video_rate(&rate, value.c_str()) < 0) throw EFFmpegError("Incorrect frame rate");
  task.File.FrameRate = rate;
}

// "x:y" takes two integers with y above zero, so "16:9" gives about 1.778. Any other text is read
// as a decimal. Every parse failure inside, with its own message, is replaced by the one aspect
// error.
void SetAspect(TFFmpegOptions& task, const std::string& value) {
  const EFFmpegError invalid("Incorrect aspect ratio specification.");
  double ratio = 0;
  const size_t colon = value.find(':');
  try {
    if (colon != std::string::npos) {
      const int x = ParseInt(value.substr(0, colon));
      const int y = ParseInt(value.substr(colon + 1));
      if (y <= 0) throw invalid;
      ratio = static_cast<double>(x) / y;
    } else {
      ratio = ParseDouble(value);
    }
  } catch (const EFFmpegError&) {
    throw invalid;
  }
  // Written as !(ratio > 0) so that zero, negatives ("-4:3") and a NaN from ParseDouble("nan") are
  // all refused.
  if (!(ratio > 0)) throw invalid;
  task.File.AspectRatio = ratio;
}

// "list" only logs the known formats and leaves the task's pixel format unchanged.
void SetPixelFormat(TFFmpegOptions& task, const std::string& value) {
  if (value == "list") {
    Log(task, llInfo, "Pixel formats:  name          nb_components  bits_per_pixel");
    // A null argument yields the first descriptor, and the walk ends when the next one is null.
    for (const AVPixFmtDescriptor* d = Lib.av_pix_fmt_desc_next(nullptr); d; d = Lib.av_pix_fmt_desc_next(d))
      Log(task, llInfo, Format("%-16s %13d %15d", d->name, d->nb_components, Lib.av_get_bits_per_pixel(d)));
    return;
  }
  const AVPixelFormat format = Lib.av_get_pix_fmt(value.c_str());
  if (format == AV_PIX_FMT_NONE) throw EFFmpegError(Format("Unknown pixel format requested: %s", value.c_str()));
  task.File.PixelFormat = format;
}

void SetSampleFormat(TFFmpegOptions& task, const std::string& value) {
  if (value == "list") {
    Log(task, llInfo, "Sample formats: name   depth");
    // Every sample format value below AV_SAMPLE_FMT_NB is listed; the depth is bytes per sample
    // times 8.
    for (int i = 0; i < AV_SAMPLE_FMT_NB; ++i) {
      const auto format = static_cast<AVSampleFormat>(i);
      Log(task, llInfo, Format("%-10s %5d", Lib.av_get_sample_fmt_name(format), Lib.av_get_bytes_per_sample(format) * 8));
    }
    return;
  }
  const AVSampleFormat format = Lib.av_get_sample_fmt(value.c_str());
  if (format == AV_SAMPLE_FMT_NONE) throw EFFmpegError(Format("Unknown sample format requested: %s", value.c_str()));
  task.File.SampleFormat = format;
}

// `amount` picks which crop field of the file options is set, and `vertical` picks the reference
// it must fit into. Example: with a reference height of 576, a top crop of 16 leaves 560. A bottom
// crop of 560 is then refused, because n must stay below what remains.
void SetCrop(TFFmpegOptions& task, const std::string& value, int TFileOptions::*amount, bool vertical,
             const char* label) {
  const int n = ParseInt(value);
  // Zero returns before anything is stored, so an earlier crop for the same side stays in place.
  if (n == 0) return;
  if (n < 0) throw EFFmpegError(Format("Incorrect %s crop size", LowerCase(label).c_str()));
  int& remaining = vertical ? task.File.CropReferenceHeight : task.File.CropReferenceWidth;
  if (n >= remaining)
    throw EFFmpegError(Format("%s crop dimensions are outside the range of the original image.\n"
                              "Remember to crop first and scale second.",
                              vertical ? "Vertical" : "Horizontal"));
  task.File.*amount = n;
  // Shrinking the reference makes the crops of one axis together leave at least one line or
  // column. It also makes the cropped size the output size that VideoChain scales to.
  remaining -= n;
  Log(task, llWarning, Format("Crop%s is deprecated in favor of the crop avfilter", label));
}

// For "copy" the codec name is cleared. ApplyPreset checks StreamCopy and an empty CodecName
// before trying a codec-prefixed built-in preset.
void SetCodec(TFFmpegOptions& task, char letter, const std::string& value) {
  TStreamKindOptions& kind = Kind(task, letter);
  kind.StreamCopy = value == "copy";
  kind.CodecName = kind.StreamCopy ? std::string() : value;
}

// Four characters are packed with the first in the lowest byte: "abcd" gives 0x64636261. Any other
// length throws EAssertionFailed instead of EFFmpegError.
void SetTag(TFFmpegOptions& task, char letter, const std::string& value) {
  if (value.size() != 4)
    throw EAssertionFailed(Format("%s tag parameter must be 4 chars",
                                  letter == 'v' ? "video" : letter == 'a' ? "audio" : "subtitle"));
  // The cast through unsigned char keeps bytes of 0x80 and above from being sign-extended into the
  // upper bits.
  const auto c = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(value[i])); };
  Kind(task, letter).CodecTag = c(0) | (c(1) << 8) | (c(2) << 16) | (c(3) << 24);
}

// Expects 64 comma-separated decimals. Each is read with strtol and no end check, so text that is
// not a number gives 0, and characters after a number up to the next comma are ignored. Each value
// is cut to 16 bits. Anything after the 64th value is ignored. The matrix is assigned only after
// all 64 are read, so a syntax error leaves it unchanged.
void SetMatrix(std::vector<uint16_t>& matrix, const std::string& value) {
  std::vector<uint16_t> coefficients(64);
  const char* p = value.c_str();
  for (int i = 0; i < 64; ++i) {
    coefficients[i] = static_cast<uint16_t>(std::strtol(p, nullptr, 10));
    if (i < 63) {
      p = std::strchr(p, ',');
      // `i` is the coefficient that has no comma after it; with only 10 values the error names
      // coefficient 9.
      if (!p) throw EFFmpegError(Format("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i));
      ++p;
    }
  }
  matrix = std::move(coefficients);
}

// Example: "1:224" stores id 224 for stream 1. A colon at either end, or no colon, fails before
// any number is read.
void SetStreamId(TFFmpegOptions& task, const std::string& name, const std::string& value) {
  const size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
    throw EFFmpegError(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                              value.c_str(), name.c_str()));
  const std::string indexText = value.substr(0, colon);
  // -1 survives a failed ParseInt, so index text that is not a number is reported with the range
  // message.
  int index = -1;
  try {
    index = ParseInt(indexText);
  } catch (const EFFmpegError&) {
  }
  if (index < 0 || index >= MaxStreams)
    throw EFFmpegError(Format("Invalid stream index \"%s\" for option \"%s\": it must be a number from 0 to %d",
                              indexText.c_str(), name.c_str(), MaxStreams - 1));
  // Unlike the index, the id reports its parse failure with ParseInt's own message.
  const int id = ParseInt(value.substr(colon + 1));
  if (id < 0)
    throw EFFmpegError(Format("Invalid stream id \"%s\" for option \"%s\": it must not be negative",
                              value.substr(colon + 1).c_str(), name.c_str()));
  task.File.StreamIds[index] = id;
}

// A value starting with '=' has no name and is skipped without an error. With no '=' the arguments
// are empty. Only the name is checked here; the filter itself is created when its output stream's
// encoder is opened.
void AddBitstreamFilter(TFFmpegOptions& task, char letter, const std::string& value) {
  if (!value.empty() && value[0] == '=') return;
  const size_t eq = value.find('=');
  TBitstreamFilterSpec spec{value.substr(0, eq), eq == std::string::npos ? std::string() : value.substr(eq + 1)};
  if (!Lib.av_bsf_get_by_name(spec.Name.c_str()))
    throw EFFmpegError(Format("Unknown bitstream filter %s", spec.Name.c_str()));
  Kind(task, letter).BitstreamFilters.push_back(std::move(spec));
}

// "index:scale", for example "1:2.5", sets the time scale of input stream 1 to 2.5. Any one
// character may separate the parts, and everything after it must be a complete decimal.
void SetItsScale(TFFmpegOptions& task, const std::string& value) {
  const char* p = value.c_str();
  const long index = ReadNumberAndSeparator(p);
  if (index < 0 || index >= MaxStreams) throw EFFmpegError(Format("stream index over MAX_STREAMS(%d)", MaxStreams));
  task.File.InputTimeScale[index] = ParseDouble(p);
}

// Example: "0:1" maps file 0, stream 1 and syncs to the same stream, while "0:1:1:0" syncs to
// stream 0 of file 1. Missing numbers read as 0. Ranges are checked only when the maps are applied
// to the output streams.
void AddMap(TFFmpegOptions& task, const std::string& value) {
  const char* p = value.c_str();
  TStreamMap map;
  map.File = static_cast<int>(ReadNumberAndSeparator(p));
  map.Stream = static_cast<int>(ReadNumberAndSeparator(p));
  if (*p) {
    map.SyncFile = static_cast<int>(ReadNumberAndSeparator(p));
    map.SyncStream = static_cast<int>(ReadNumberAndSeparator(p));
  } else {
    map.SyncFile = map.File;
    map.SyncStream = map.Stream;
  }
  task.StreamMaps.push_back(map);
}

// Read the same way as a stream map, with no range check here.
void AddMetadataMap(TFFmpegOptions& task, const std::string& value) {
  const char* p = value.c_str();
  TMetadataMap map;
  map.OutputFile = static_cast<int>(ReadNumberAndSeparator(p));
  map.InputFile = static_cast<int>(ReadNumberAndSeparator(p));
  task.MetadataMaps.push_back(map);
}

}  // namespace FFmpegOptionsDetail
