/*
 * Opens or borrows an FFmpeg format context and answers questions about it: counts, per-stream
 * records and a readable report. LoadFile and AttachContext both check the libraries and Close any
 * earlier container. They then install the new context and call RefreshStreams, which caches file
 * size, stream counts and the first stream of each kind in Counts; every getter relies on that
 * cache for its index checks. Failures go through Report, which logs the text and keeps it for
 * LastErrorMessage, though some LoadFile paths only set the message. GetFileInfoText builds its
 * text under the C locale, listing programs with their streams before the streams no program
 * claims.
 */
#include "probe/AVProbe.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "media/CodecLock.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/FFmpegEntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegRAII.h"
#include "media/Rotation.h"
#include "media/UnicodeProtocol.h"

namespace {

// Shared by every getter that is called while no container is held.
const char* const NotLoadedText = "file not loaded.";

// Every library a probe may touch, in the order the old checks ran.
void RequireLibraries() {
  // Checked in this order; the first library that is not loaded throws with its own text, so later
  // ones are not checked.
  static const std::pair<TMediaLibrary, const char*> required[] = {
      {TMediaLibrary::libAVCodec, "LibAVCodec not loaded."},
      {TMediaLibrary::libAVFormat, "LibAVFormat not loaded."},
      {TMediaLibrary::libAVUtil, "LibAVUtil not loaded."},
      {TMediaLibrary::libSwScale, "LibSwScale not loaded."}};
  const TFFmpegLoader& loader = TFFmpegLoader::Instance();
  for (const auto& [library, text] : required)
    if (!loader.IsLoaded(library)) throw EFFmpegError(text);
}

// Saturates instead of wrapping: a 64-bit bit rate of 3000000000 becomes 2147483647.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The stream's time base fit for rescaling: a zero denominator (seen in broken files) would
// divide by zero, so it takes the numerator's place, or 1 when that is zero too.
AVRational UsableTimeBase(AVRational tb) {
  // For example {1,0} becomes {1,1}, and {0,0} becomes {0,1}.
  if (tb.den == 0) tb.den = tb.num != 0 ? tb.num : 1;
  return tb;
}

int64_t ToMicroseconds(int64_t value, AVRational tb) {
  // Rescales to AV_TIME_BASE units: 90000 ticks of 1/90000 give 1000000 µs.
  return Lib.av_rescale_q(value, UsableTimeBase(tb), AVRational{1, AV_TIME_BASE});
}

// "S.uuuuuu", the sign in front of the whole number.
std::string SecondsAndMicros(int64_t microseconds) {
  // The magnitude is negated as unsigned, so even the most negative int64 has a representable
  // absolute value.
  const uint64_t magnitude = microseconds < 0 ? 0 - static_cast<uint64_t>(microseconds)
                                              : static_cast<uint64_t>(microseconds);
  // Tracing -1500000: magnitude 1500000 splits into 1 and 500000, giving "-1.500000"; 5 µs pads to
  // "0.000005".
  return Format("%s%llu.%.6llu", microseconds < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / AV_TIME_BASE),
                static_cast<unsigned long long>(magnitude % AV_TIME_BASE));
}

// The leading decimal number of a tag value ("2009-05-04" gives 2009, "3/12" gives 3);
// 0 when it starts with none.
int64_t LeadingNumber(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  while (first != last && *first == ' ') ++first;
  int64_t value = 0;
  std::from_chars(first, last, value);
  return value;
}

int32_t YearOf(const AVDictionary* tags) {
  std::string date = MetadataValue(tags, "date");
  if (date.empty()) date = MetadataValue(tags, "year");
  // Counts the leading digits: "20090504" has 8 and is cut to "2009", while "2009-05-04" has 4 and
  // is left for LeadingNumber to stop at the dash.
  const size_t digits = std::find_if(date.begin(), date.end(), [](char c) { return c < '0' || c > '9'; }) -
                        date.begin();
  // A compact "YYYYMMDD" date holds the year in its first four digits.
  if (digits > 4) date.resize(4);
  return ClampToInt32(LeadingNumber(date));
}

// Seconds since 1970 of the "creation_time" tag (ISO 8601); 0 when absent or unreadable.
int64_t CreationTimestamp(const AVDictionary* tags) {
  const std::string text = MetadataValue(tags, "creation_time");
  if (text.empty()) return 0;
  int64_t microseconds = 0;
  // With a duration flag of 0 the text is read as a date, giving µs since 1970; a negative return
  // means unreadable, and the division truncates to whole seconds.
  if (Lib.av_parse_time(&microseconds, text.c_str(), 0) < 0) return 0;
  return microseconds / AV_TIME_BASE;
}

// Library text formatted under a decimal-comma locale of the host (a Qt GUI sets the
// user's) would show "29,97"; the probe's texts always use "C" rules.
class TCNumericScope {
 public:
  TCNumericScope() {
    // Built once and reused for every scope; uselocale changes only the calling thread, and when
    // the locale cannot be made nothing is switched.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c) Previous = uselocale(c);
  }
  ~TCNumericScope() {
    // Puts back the thread's own locale on leaving the scope, including when the scope ends
    // through an exception.
    if (Previous) uselocale(Previous);
  }
  TCNumericScope(const TCNumericScope&) = delete;
  TCNumericScope& operator=(const TCNumericScope&) = delete;

 private:
  locale_t Previous = static_cast<locale_t>(0);
};

std::string FixedText(double value, int decimals) {
  char buffer[64];
  // to_chars ignores the locale and always writes ".", so these texts need no TCNumericScope.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// A zero in either part counts as unset.
bool IsSet(AVRational q) { return q.num != 0 && q.den != 0; }

// ID3v2 frame names some demuxers leave in the tags, shown by what they mean.
std::string DisplayKey(const char* key) {
  static const std::pair<const char*, const char*> frames[] = {
      {"TALB", "album"},     {"TAL", "album"},       {"TCOM", "composer"},  {"TCON", "genre"},
      {"TCO", "genre"},      {"TCOP", "copyright"},  {"TDRL", "date"},      {"TENC", "encoder"},
      {"TEN", "encoder"},    {"TIT2", "title"},      {"TT2", "title"},      {"TLAN", "language"},
      {"TPE1", "artist"},    {"TP1", "artist"},      {"TPOS", "disc"},      {"TPUB", "publisher"},
      {"TRCK", "track"},     {"TRK", "track"},       {"TSOA", "albumsort"}, {"TSOP", "authorsort"},
      {"TSOT", "titlesort"}, {"TYER", "year"}};
  for (const auto& [frame, name] : frames)
    if (std::string_view(key) == frame) return name;
  return key;
}

void AppendMetadata(std::string& text, const AVDictionary* tags, const char* indent) {
  const int count = Lib.av_dict_count(tags);
  // An empty dictionary adds nothing, not even the heading.
  if (count == 0) return;
  // With count at least 1 the first entry exists, so first is not null below.
  const AVDictionaryEntry* first = Lib.av_dict_get(tags, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  // The language alone is already in the stream line.
  if (count == 1 && std::string_view(first->key) == "language") return;
  text += Format("%sMetadata:\n", indent);
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this visits all tags in stored
  // order.
  for (const AVDictionaryEntry* tag = first; tag; tag = Lib.av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX)) {
    if (std::string_view(tag->key) == "language") continue;
    text += Format("%s  %-16s: %s\n", indent, DisplayKey(tag->key).c_str(), tag->value ? tag->value : "");
  }
}

// The libraries' one-line description of the stream's codec, from its parameters only.
std::string CodecDescription(const AVStream* st) {
  // A context with no codec only receives the parameters, so no decoder is opened; when allocation
  // or copying fails the line shows just the media type name.
  TCodecContext codec(Lib.avcodec_alloc_context3(nullptr));
  if (!codec || Lib.avcodec_parameters_to_context(codec.get(), st->codecpar) < 0)
    return MediaTypeName(st->codecpar->codec_type);
  char buffer[1024] = {};
  Lib.avcodec_string(buffer, sizeof buffer, codec.get(), 0);
  return buffer;
}

}  // namespace

std::string StreamRateText(double value) {
  // Tracing: 29.97 gives 2997 hundredths, remainder 97, so "29.97"; 23.976 rounds to 2398 and
  // gives "23.98"; 25 gives 2500, a whole number but not a multiple of 1000, so "25"; 90000 gives
  // 9000000, divisible by 100000, so "90k".
  const double hundredths = std::round(value * 100);
  if (std::fmod(hundredths, 100) != 0) return FixedText(value, 2);
  if (std::fmod(hundredths, 100000) != 0) return FixedText(value, 0);
  return FixedText(value / 1000, 0) + "k";
}

TCustomAVProbe::TCustomAVProbe() = default;

// Closing here frees an owned container and its I/O when the probe goes.
TCustomAVProbe::~TCustomAVProbe() { Close(); }

void TCustomAVProbe::Report(TLogLevel level, const std::string& text) {
  ErrorMessage = text;
  TFFLogger::Instance().Log(this, level, text);
}

bool TCustomAVProbe::LoadFile(const std::string& fileName, const std::string& formatName) {
  RequireLibraries();
  // Closing first means a failed load leaves no trace of the previous container, and Counts stays
  // all -1.
  Close();
  const AVInputFormat* format = nullptr;
  if (!formatName.empty()) {
    format = Lib.av_find_input_format(formatName.c_str());
    if (!format) {
      ErrorMessage = Format("Unknown input format: %s", formatName.c_str());
      return false;
    }
  }
  AVFormatContext* context = Lib.avformat_alloc_context();
  if (!context) {
    Report(llError, ErrorText(fileName, AVERROR(ENOMEM)));
    return false;
  }
  // The flag must be set before opening to affect how the input is read.
  context->flags |= AVFMT_FLAG_NONBLOCK;
  // On failure the libraries free the context.
  const int opened = OpenInputFile(&context, Io, ConvertFileName(fileName), format, nullptr);
  // Close also releases any I/O that OpenInputFile may have placed in Io.
  if (opened < 0) {
    Report(llError, ErrorText(fileName, opened));
    Close();
    return false;
  }
  // The context is kept only once opening succeeded, so Close never frees one the libraries
  // already freed.
  Context = context;
  Owned = true;
  int found;
  {
    // Stream analysis runs while holding the shared codec mutex, serialized with every other user
    // of that lock.
    std::lock_guard lock(CodecLock());
    found = Lib.avformat_find_stream_info(Context, nullptr);
  }
  if (found < 0) {
    ErrorMessage = Format("%s: could not find codec parameters", fileName.c_str());
    Close();
    return false;
  }
  RefreshStreams();
  // Set last, after Close cleared it, so only a successful load records the forced format.
  ForcedFormat = formatName;
  return true;
}

void TCustomAVProbe::AttachContext(AVFormatContext* context) {
  RequireLibraries();
  Close();
  Context = context;
  Owned = false;
  // A null context leaves Counts all -1, the same state as after Close.
  RefreshStreams();
}

void TCustomAVProbe::Close() {
  // avformat_close_input also nulls Context; an attached context is only forgotten.
  if (Context && Owned) Lib.avformat_close_input(&Context);
  Context = nullptr;
  Owned = false;
  Io.reset();  // after the context, which reads through it
  ForcedFormat.clear();
  Counts = TCounts();
}

void TCustomAVProbe::RefreshStreams() {
  // Reset first so that a null Context leaves every count at -1.
  Counts = TCounts();
  if (!Context) return;
  TCounts counts;
  // avio_size is negative when the size cannot be determined, which sends the code to the fallback
  // below.
  if (Context->pb) counts.FileSize = Lib.avio_size(Context->pb);
  // Formats that read no file themselves (image sequences, devices) have no I/O context.
  if (counts.FileSize <= 0) counts.FileSize = Context->url ? FileSizeOf(GetFileName()) : -1;
  counts.StreamCount = ClampToInt32(Context->nb_streams);
  counts.ProgramCount = ClampToInt32(Context->nb_programs);
  // With a container present the kind counts start at 0, while the first-stream indexes stay -1
  // until a stream of that kind is seen.
  counts.AudioStreamCount = counts.VideoStreamCount = counts.SubtitleStreamCount = 0;
  for (int i = 0; i < counts.StreamCount; ++i) {
    int32_t* count = nullptr;
    int32_t* first = nullptr;
    switch (Context->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO: count = &counts.AudioStreamCount, first = &counts.FirstAudioStream; break;
      case AVMEDIA_TYPE_VIDEO: count = &counts.VideoStreamCount, first = &counts.FirstVideoStream; break;
      case AVMEDIA_TYPE_SUBTITLE:
        count = &counts.SubtitleStreamCount, first = &counts.FirstSubtitleStream;
        break;
      // Other stream kinds, such as data or attachments, count only in StreamCount.
      default: continue;
    }
    ++*count;
    // Only the lowest index of each kind is kept.
    if (*first < 0) *first = i;
  }
  Counts = counts;
}

bool TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& info) {
  info = TFileStreamInfo();
  if (!Context) {
    Report(llWarning, NotLoadedText);
    return false;
  }
  const AVDictionary* tags = Context->metadata;
  // AV_NOPTS_VALUE maps to -1, matching the record's reset value.
  info.StartTime = Context->start_time == AV_NOPTS_VALUE ? -1 : Context->start_time;
  info.Duration = Context->duration == AV_NOPTS_VALUE ? -1 : Context->duration;
  info.BitRate = ClampToInt32(Context->bit_rate);
  info.Timestamp = CreationTimestamp(tags);
  info.Year = YearOf(tags);
  info.Track = ClampToInt32(LeadingNumber(MetadataValue(tags, "track")));
  info.Title = MetadataValue(tags, "title");
  // The third argument is the fallback, so "artist" is used only when "author" is empty.
  info.Author = MetadataValue(tags, "author", MetadataValue(tags, "artist"));
  info.Copyright = MetadataValue(tags, "copyright");
  info.Comment = MetadataValue(tags, "comment");
  info.Album = MetadataValue(tags, "album");
  info.Genre = MetadataValue(tags, "genre");
  return true;
}

AVStream* TCustomAVProbe::StreamOfKind(int index, bool audio) {
  if (!Context) {
    Report(llWarning, NotLoadedText);
    return nullptr;
  }
  if (index < 0) {
    // A negative index is replaced by the cached first stream of the kind, which is -1 when the
    // file has none.
    index = audio ? Counts.FirstAudioStream : Counts.FirstVideoStream;
    if (index < 0) {
      Report(llError, audio ? "no audio stream." : "no video stream.");
      return nullptr;
    }
  }
  // Negative indexes were resolved above, so only the upper bound is left to check.
  if (index >= Counts.StreamCount) {
    Report(llError, Format("stream index #%d is invalid.", index));
    return nullptr;
  }
  AVStream* st = Context->streams[index];
  if (st->codecpar->codec_type != (audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO)) {
    Report(llError, Format(audio ? "stream #%d is not audio stream." : "stream #%d is not video stream.", index));
    return nullptr;
  }
  return st;
}

namespace {

void FillCommon(TStreamInfoCommon& info, const AVStream* st) {
  info.Language = MetadataValue(st->metadata, "language");
  info.CodecName = CodecNameText(st->codecpar, false);
  if (st->start_time != AV_NOPTS_VALUE) {
    info.StartTime = st->start_time;
    info.StartTimeUs = ToMicroseconds(st->start_time, st->time_base);
  }
  if (st->duration != AV_NOPTS_VALUE) {
    info.Duration = st->duration;
    info.DurationUs = ToMicroseconds(st->duration, st->time_base);
  }
  info.BitRate = ClampToInt32(st->codecpar->bit_rate);
}

}  // namespace

bool TCustomAVProbe::GetAudioStreamInfo(int index, TAudioStreamInfo& info) {
  info = TAudioStreamInfo();
  const AVStream* st = StreamOfKind(index, true);
  if (!st) return false;
  FillCommon(info, st);
  const AVCodecParameters* par = st->codecpar;
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  return true;
}

bool TCustomAVProbe::GetVideoStreamInfo(int index, TVideoStreamInfo& info) {
  info = TVideoStreamInfo();
  AVStream* st = StreamOfKind(index, false);
  if (!st) return false;
  FillCommon(info, st);
  const AVCodecParameters* par = st->codecpar;
  // When SwapsSides reports the rotation turns the picture, width and height trade places:
  // 1920x1080 stored turned shows as Width 1080, Height 1920.
  info.Rotation = StreamRotation(st);
  const bool turned = SwapsSides(info.Rotation);
  info.Height = turned ? par->width : par->height;
  info.Width = turned ? par->height : par->width;
  // The stream's own aspect ratio wins over the codec's, as a player would show it.
  AVRational sar = Lib.av_guess_sample_aspect_ratio(Context, st, nullptr);
  // An unknown or non-positive ratio is taken as square pixels, 1:1.
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  // The pixel shape turns with the picture: 4:3 becomes 3:4.
  if (turned) sar = AVRational{sar.den, sar.num};
  info.SampleAspectNum = sar.num;
  info.SampleAspectDen = sar.den;
  if (info.Width > 0 && info.Height > 0)
    info.DisplayAspectRatio = static_cast<float>(av_q2d(sar) * info.Width / info.Height);
  // Any known field order other than progressive counts as interlaced.
  info.Interlaced = par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE;
  info.PixelFormat = par->format;
  // The real base rate is preferred; the average is used only when the real base rate is unset,
  // and the record keeps -1 when both are.
  const AVRational rate = IsSet(st->r_frame_rate) ? st->r_frame_rate : st->avg_frame_rate;
  if (IsSet(rate)) {
    info.FrameRateNum = rate.num;
    info.FrameRateDen = rate.den;
  }
  return true;
}

bool TCustomAVProbe::IsStreamOfType(int index, int mediaType) {
  if (!Context) {
    Report(llWarning, NotLoadedText);
    return false;
  }
  if (index < 0 || index >= Counts.StreamCount) {
    Report(llError, Format("stream index #%d is invalid.", index));
    return false;
  }
  return Context->streams[index]->codecpar->codec_type == mediaType;
}

bool TCustomAVProbe::IsAudioStream(int index) { return IsStreamOfType(index, AVMEDIA_TYPE_AUDIO); }

bool TCustomAVProbe::IsVideoStream(int index) { return IsStreamOfType(index, AVMEDIA_TYPE_VIDEO); }

std::string TCustomAVProbe::GetFileName() const {
  return Context && Context->url ? DecodeFileName(Context->url) : std::string();
}

std::string TCustomAVProbe::GetFormatName() const {
  return Context && Context->iformat && Context->iformat->name ? Context->iformat->name : std::string();
}

std::string TCustomAVProbe::StreamLine(int index) const {
  // Callers guarantee a held Context and an index below StreamCount; nothing is checked here.
  const AVStream* st = Context->streams[index];
  const AVCodecParameters* par = st->codecpar;
  std::string line = Format("Stream #%d", index);
  // Only demuxers flagged to show stream ids add the id, in hex.
  if (Context->iformat && (Context->iformat->flags & AVFMT_SHOW_IDS)) line += Format("[0x%x]", st->id);
  const std::string language = MetadataValue(st->metadata, "language");
  if (!language.empty()) line += "(" + language + ")";
  // The time base is printed reduced: 2/180000 becomes 1/90000; the gcd is 0 only when both parts
  // are 0, and 1 then avoids dividing by zero.
  int64_t gcd = Lib.av_gcd(st->time_base.num, st->time_base.den);
  if (gcd == 0) gcd = 1;
  line += Format(", %lld/%lld: ", static_cast<long long>(st->time_base.num / gcd),
                 static_cast<long long>(st->time_base.den / gcd));
  line += CodecDescription(st);
  // Shown only when the stream's pixel shape overrides the codec's: 720x576 with 16:15 reduces
  // 11520:8640 to DAR 4:3.
  if (st->sample_aspect_ratio.num != 0 && av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio) != 0) {
    int darNum = 0, darDen = 0;
    Lib.av_reduce(&darNum, &darDen, static_cast<int64_t>(par->width) * st->sample_aspect_ratio.num,
                  static_cast<int64_t>(par->height) * st->sample_aspect_ratio.den, 1024 * 1024);
    line += Format(", PAR %d:%d DAR %d:%d", st->sample_aspect_ratio.num, st->sample_aspect_ratio.den, darNum,
                   darDen);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // This generation keeps no codec time base in the parameters, and finding one would mean
    // opening a decoder, so there is no "tbc".
    const auto rate = [&line](double value, const char* unit) {
      // Zero, infinite and NaN values are skipped, so an odd time base prints no rate at all.
      if (value != 0 && std::isfinite(value)) line += ", " + StreamRateText(value) + " " + unit;
    };
    if (IsSet(st->avg_frame_rate)) rate(av_q2d(st->avg_frame_rate), "fps");
    if (IsSet(st->r_frame_rate)) rate(av_q2d(st->r_frame_rate), "tbr");
    // tbn is the inverse of the time base: 1/90000 prints "90k tbn".
    if (IsSet(st->time_base)) rate(1 / av_q2d(st->time_base), "tbn");
  }
  if (const int rotation = StreamRotation(st); rotation != 0) line += Format(", rotation %d", rotation);
  if (st->start_time != AV_NOPTS_VALUE)
    line += ", StartTime: " + SecondsAndMicros(ToMicroseconds(st->start_time, st->time_base));
  // A negative duration is shown as N/A, the same as a missing one.
  if (st->duration == AV_NOPTS_VALUE || st->duration < 0)
    line += ", Duration: N/A";
  else
    line += ", Duration: " + FormatTimeCode(ToMicroseconds(st->duration, st->time_base));
  return line + "\n";
}

std::string TCustomAVProbe::GetFileInfoText() {
  if (!Context) {
    Report(llWarning, NotLoadedText);
    return std::string();
  }
  // Held for the whole report, so every library-formatted text, including CodecDescription, uses
  // "." for decimals.
  TCNumericScope numeric;
  const AVInputFormat* format = Context->iformat;
  std::string text = "File Name: " + GetFileName() + "\n";
  text += "Format Name: " + GetFormatName() + "\n";
  text += std::string("Format Long Name: ") + (format && format->long_name ? format->long_name : "") + "\n";
  text += "File Size: " + FormatByteSize(Counts.FileSize) + "\n";
  if (Context->duration == AV_NOPTS_VALUE || Context->duration < 0)
    text += "Duration: N/A\n";
  else
    text += "Duration: " + FormatTimeCode(Context->duration) + "\n";
  // Unlike the stream lines, a negative container start time is left out here.
  if (Context->start_time != AV_NOPTS_VALUE && Context->start_time >= 0)
    text += "StartTime: " + SecondsAndMicros(Context->start_time) + "\n";
  // A zero or unknown rate shows N/A; otherwise kb/s truncates, so 1499999 prints 1499.
  if (Context->bit_rate < 1)
    text += "Bit Rate: N/A\n";
  else
    text += Format("Bit Rate: %lld kb/s\n", static_cast<long long>(Context->bit_rate / 1000));
  const int64_t timestamp = CreationTimestamp(Context->metadata);
  if (timestamp > 0) text += "Time Stamp: " + FileTimeToText(timestamp) + "\n";
  AppendMetadata(text, Context->metadata, "");

  const int streamCount = Counts.StreamCount;
  // Marks streams already listed under a program, so the final loop lists each remaining stream
  // exactly once.
  std::vector<bool> printed(static_cast<size_t>(std::max(streamCount, 0)), false);
  for (unsigned p = 0; p < Context->nb_programs; ++p) {
    const AVProgram* program = Context->programs[p];
    // This generation's demuxers name a program with "service_provider" and "service_name".
    std::string provider = MetadataValue(program->metadata, "service_provider");
    if (provider.empty()) provider = MetadataValue(program->metadata, "provider_name", "N/A");
    std::string name = MetadataValue(program->metadata, "service_name");
    if (name.empty()) name = MetadataValue(program->metadata, "name", "N/A");
    text += Format("Program %d %s@%s\n", program->id, provider.c_str(), name.c_str());
    AppendMetadata(text, program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
      const unsigned index = program->stream_index[k];
      // Program entries that point past the stream count are skipped.
      if (index >= printed.size()) continue;
      text += StreamLine(static_cast<int>(index));
      AppendMetadata(text, Context->streams[index]->metadata, "  ");
      // Not checked inside the program loop, so a stream in several programs is listed under each
      // of them, but not again at the end.
      printed[index] = true;
    }
  }
  // Streams that belong to no program follow, in index order.
  for (int i = 0; i < streamCount; ++i) {
    if (printed[static_cast<size_t>(i)]) continue;
    text += StreamLine(i);
    AppendMetadata(text, Context->streams[i]->metadata, "  ");
  }
  return text;
}
