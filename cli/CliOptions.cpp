/*
 * Turns the program's arguments into a TCliOptions record and builds the usage text from the same
 * table of options. Each table entry holds a name, a value placeholder, help text and a TApply
 * function that checks the value and stores it. ParseCliOptions looks each argument up in the
 * table, and CliUsage prints the entries' rows section by section. Format parameters are gathered
 * as key/value overrides in which a later option of the same key replaces an earlier one. Encoder
 * names and watermark specs are only stored while parsing; FormatEncoderOverrides resolves the
 * names against the chosen format's lists, and ParseCliItems parses the specs.
 */
#include "cli/CliOptions.h"

#include "conversion/hook/ItemSpec.h"
#include "profiles/model/ParameterEditors.h"
#include "profiles/model/ProfileStore.h"
#include "media/TextUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// CliUsage prints this before the option rows and UsageClosing after them; the rows themselves
// come from the Options table.
const char* const UsageIntro =
    "Usage: ondrel-convert [OPTION]... FILE...\n"
    "Converts each FILE into the current output format of Ondrel XviD Converter's settings\n"
    "(or the one given with --format), several at once (see --jobs), into the settings'\n"
    "output folder.\n"
    "--size, --fps, --video-bitrate, --quality, --audio-bitrate, --sample-rate, --channels,\n"
    "--volume, --video-encoder and --audio-encoder change the format's parameters for this\n"
    "run only.\n"
    "\n";

const char* const UsageClosing =
    "Settings are read from the data folder of the desktop program ($ONDREL_DATA_DIR, else\n"
    "$XDG_CONFIG_HOME/ondrelxvidconverter or ~/.config/ondrelxvidconverter) and never changed.\n"
    "Exit status: 0 when every file was converted, 1 when any failed, 2 for a usage error,\n"
    "128 + the signal's number when stopped by Ctrl-C (130), SIGTERM (143) or SIGHUP (129).\n";

// Accepts only what strtol reads in full in base 10 and within [min, max]: "12" gives 12, while
// "12px" and "" are refused, and a number past long's range sets errno. The value is written only
// on success, and the range check comes before the cast.
bool ParseInt(std::string_view text, long min, long max, int32_t& value) {
  // strtol needs a terminated string, and a string_view need not be one.
  const std::string s(text);
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || v < min || v > max) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// A plain decimal number of seconds, 0 or more ("1e3", "inf", "0x10" are no times).
bool ParseDecimal(const std::string& s, double& value) {
  // Only digits and at most one dot get through, so the sign, exponent, hex and "inf" forms that
  // strtod would take are refused before it runs. "5." and ".5" still pass; a lone dot does not.
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos || std::count(s.begin(), s.end(), '.') > 1 ||
      s == ".")
    return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  return errno == 0 && end != nullptr && *end == '\0';
}

// The trim options take the forms of ParseTimeText; the length's rule of more than 0 sits in its
// own table entry.
bool ParseSeconds(std::string_view text, int64_t& micros) { return ParseTimeText(std::string(text), micros); }

// An option's value into the record; false when the value is not of the kind it takes.
using TApply = bool (*)(TCliOptions& o, const std::string& value);

// Reads four colon-separated whole numbers in the order top, bottom, left, right; "8:8:0:0" cuts 8
// pixels off the top and the bottom. The first three parts need their colon and the fourth takes
// the rest, so "1:2:3:4:5" leaves "4:5" for the last ParseInt, which refuses it.
bool SetCrop(TCliOptions& o, const std::string& value) {
  std::string_view text = value;
  int32_t values[4];
  for (int i = 0; i < 4; ++i) {
    const size_t colon = text.find(':');
    const std::string_view part = i < 3 ? text.substr(0, colon) : text;
    if ((i < 3 && colon == std::string_view::npos) || !ParseInt(part, 0, 100000, values[i])) return false;
    if (i < 3) text.remove_prefix(colon + 1);
  }
  // The record changes only after all four parts have parsed, so a refused value writes none of
  // the margins.
  o.CropTop = values[0];
  o.CropBottom = values[1];
  o.CropLeft = values[2];
  o.CropRight = values[3];
  return true;
}

// Each field and range pair gets its own function at compile time, so the table can hold a plain
// TApply pointer; ParseInt writes the field only when the value is in range.
template <int32_t TCliOptions::*Field, int32_t Min, int32_t Max>
bool SetInt(TCliOptions& o, const std::string& value) {
  return ParseInt(value, Min, Max, o.*Field);
}

// Field: a std::string or a std::optional<std::string> of the record.
template <auto Field, const auto& Choices>
bool SetChoice(TCliOptions& o, const std::string& value) {
  // The match is exact, so "JSON" or "Full" is refused.
  if (std::find(std::begin(Choices), std::end(Choices), value) == std::end(Choices)) return false;
  o.*Field = value;
  return true;
}

// Flags take no value, because their Value is nullptr, so the string is ignored; giving a flag
// twice is allowed.
template <bool TCliOptions::*Field>
bool SetFlag(TCliOptions& o, const std::string&) {
  o.*Field = true;
  return true;
}

// The spec is kept as typed, and ParseCliItems parses it once the whole command line has been
// read; Text chooses between the text parser and the picture parser.
template <bool Text>
bool AddItem(TCliOptions& o, const std::string& value) {
  o.ItemSpecs.push_back({Text, value});
  return true;
}

// A format parameter for this run, as the Settings dialog would store it.
void Override(TCliOptions& o, const char* key, std::string value) {
  // A later value for the same key replaces the earlier one and moves to the end, so "--fps 25
  // --fps 30" keeps only 30. --quality and --video-bitrate write the same key, so whichever comes
  // last wins.
  o.Overrides.erase(std::remove_if(o.Overrides.begin(), o.Overrides.end(), [&](const auto& p) { return p.first == key; }),
                    o.Overrides.end());
  o.Overrides.emplace_back(key, std::move(value));
}

// The number must be above 0, so "0" and "0.0" are refused even though ParseDecimal accepts them.
bool PositiveDecimal(const std::string& value) {
  double number = 0;
  return ParseDecimal(value, number) && number > 0;
}

template <const char* const& Key>
bool SetPositiveDecimal(TCliOptions& o, const std::string& value) {
  // The text is stored as typed, e.g. "29.97" or "25.", because ParseDecimal has already vouched
  // for its form.
  if (!PositiveDecimal(value)) return false;
  Override(o, Key, value);
  return true;
}

template <const char* const& Key, int32_t Min, int32_t Max>
bool SetWholeParameter(TCliOptions& o, const std::string& value) {
  int32_t number = 0;
  // The stored text is the parsed number rewritten, so "048000" is stored as "48000".
  if (!ParseInt(value, Min, Max, number)) return false;
  Override(o, Key, std::to_string(number));
  return true;
}

bool SetSize(TCliOptions& o, const std::string& value) {
  if (value == "source") {
    Override(o, ProfileKey::paraVideoSize, "as source");
    return true;
  }
  // The first x splits width from height: "640x480" gives 640 and 480, while "640x480x2" leaves
  // "480x2" for the height and is refused. Both sides must be 1..100000, and each is rewritten as
  // it is stored.
  const size_t x = value.find('x');
  int32_t width = 0, height = 0;
  if (x == std::string::npos || !ParseInt(value.substr(0, x), 1, 100000, width) ||
      !ParseInt(value.substr(x + 1), 1, 100000, height))
    return false;
  Override(o, ProfileKey::paraVideoSize, std::to_string(width) + "x" + std::to_string(height));
  return true;
}

// Percent as the user thinks of loudness; stored as 256 for unchanged.
bool SetVolume(TCliOptions& o, const std::string& value) {
  int32_t percent = 0;
  if (!ParseInt(value, 0, 400, percent)) return false;
  // 100 gives 100 * 256 / 100 = 256, 50 gives 128 and 400 gives 1024. The division truncates, so
  // 33 gives 8448 / 100 = 84.
  Override(o, ProfileKey::paraVolume, std::to_string(percent * 256 / 100));
  return true;
}

bool SetJobs(TCliOptions& o, const std::string& value) {
  // auto stores 0; a number must be 1..16.
  if (value == "auto") {
    o.Jobs = 0;
    return true;
  }
  return ParseInt(value, 1, 16, o.Jobs);
}

// "Quality N" for this run: the encoder's constant quality instead of a bit rate.
bool SetQuality(TCliOptions& o, const std::string& value) {
  int32_t quality = 0;
  // The stored text is QualityPrefix followed by the number, under the video bit rate key, so it
  // replaces a --video-bitrate given earlier and is replaced by one given later.
  if (!ParseInt(value, MinQuality, MaxQuality, quality)) return false;
  Override(o, ProfileKey::paraVideoBitRate, QualityPrefix + std::to_string(quality));
  return true;
}

template <std::optional<std::string> TCliOptions::*Field>
bool SetEncoder(TCliOptions& o, const std::string& value) {
  // Only emptiness is checked here, because whether the format offers the encoder is known only
  // once the format is fixed; FormatEncoderOverrides resolves the name.
  if (value.empty()) return false;
  o.*Field = value;
  return true;
}

// These are the values that SetChoice accepts for --progress, --zoom and --log-level; the help and
// Expected texts of those entries list them again.
constexpr std::string_view ProgressStyles[] = {"line", "json"};
constexpr std::string_view ZoomModes[] = {"full", "lbox", "pan", "center"};
constexpr std::string_view LogLevels[] = {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug"};

// Decides the help section an option's row appears in; CliUsage prints the sections in its own
// order.
enum class TGroup { Conversion, Watermarks, Information };

// Value also decides the parsing: with a placeholder, the value follows "=" or is the next
// argument, and without one any value is an error.
struct TOption {
  TGroup Group;
  const char* Name;
  const char* Value;               // the value's placeholder; nullptr: the option takes none
  const char* Help;                // a "\n" goes on at the help column; nullptr: ItemSpecHelp describes it
  TApply Apply;                    // nullptr: the option only chooses the command
  const char* Expected = nullptr;  // what Apply takes, for the error when it refuses the value
  TCliCommand Command = TCliCommand::ccConvert;  // another: the option is that command
};

// Names are matched whole, so an abbreviation is an unknown option. Within each help section, rows
// appear in the order of this table.
constexpr TOption Options[] = {
    {TGroup::Conversion, "--format", "CODE", "the output format (see --list-formats)",
     [](TCliOptions& o, const std::string& value) {
       int32_t code = 0;
       // Only the number's form and range are checked here.
       if (!ParseInt(value, 0, 100000, code)) return false;
       o.FormatCode = code;
       return true;
     },
     "a format code, see --list-formats"},
    {TGroup::Conversion, "--output-dir", "DIR", "write the output files into DIR",
     [](TCliOptions& o, const std::string& value) {
       // An empty value, as from "--output-dir=", is refused.
       if (value.empty()) return false;
       o.OutputDir = value;
       return true;
     },
     "a folder"},
    {TGroup::Conversion, "--output", "FILE", "with one source: write the output into FILE (-o FILE)",
     [](TCliOptions& o, const std::string& value) {
       if (value.empty()) return false;
       o.OutputFile = value;
       return true;
     },
     "a file name"},
    {TGroup::Conversion, "--trim-start", "TIME", "start converting at this time of each source\n(seconds, or [HH:]MM:SS[.ms])",
     [](TCliOptions& o, const std::string& value) { return ParseSeconds(value, o.TrimStart); },
     "seconds or [HH:]MM:SS[.ms], 0 or more"},
    {TGroup::Conversion, "--trim-length", "TIME", "convert only this long a part",
     [](TCliOptions& o, const std::string& value) { return ParseSeconds(value, o.TrimLength) && o.TrimLength > 0; },
     "seconds or [HH:]MM:SS[.ms], more than 0"},
    {TGroup::Conversion, "--crop", "TOP:BOTTOM:LEFT:RIGHT", "cut these margins (source pixels) off the picture",
     SetCrop, "TOP:BOTTOM:LEFT:RIGHT in pixels, 0 or more"},
    {TGroup::Conversion, "--size", "WxH|source", "the frame size for this run (source: the source's own)", SetSize,
     "WIDTHxHEIGHT or source"},
    {TGroup::Conversion, "--fps", "RATE", "the frame rate for this run", SetPositiveDecimal<ProfileKey::paraFrameRate>,
     "frames per second, more than 0"},
    {TGroup::Conversion, "--video-bitrate", "KBITS", "the video bit rate for this run, in kbit/s",
     SetPositiveDecimal<ProfileKey::paraVideoBitRate>, "kbit/s, more than 0"},
    {TGroup::Conversion, "--audio-bitrate", "KBITS", "the audio bit rate for this run, in kbit/s",
     SetPositiveDecimal<ProfileKey::paraAudioBitRate>, "kbit/s, more than 0"},
    {TGroup::Conversion, "--sample-rate", "HZ", "the audio sample rate for this run",
     SetWholeParameter<ProfileKey::paraSampleRate, 1, 10000000>, "samples per second, more than 0"},
    {TGroup::Conversion, "--channels", "N", "the audio channel count for this run",
     SetWholeParameter<ProfileKey::paraChannel, 1, 64>, "1..64"},
    {TGroup::Conversion, "--volume", "PERCENT", "the volume for this run (100: unchanged)", SetVolume, "0..400"},
    {TGroup::Conversion, "--video-encoder", "NAME",
     "the video encoder for this run: an entry of the format's\nlist (h264, hevc, ...) or copy (keep the stream as it is)",
     SetEncoder<&TCliOptions::VideoEncoder>, "an encoder of the format, or copy"},
    {TGroup::Conversion, "--audio-encoder", "NAME", "the audio encoder for this run, or copy",
     SetEncoder<&TCliOptions::AudioEncoder>, "an encoder of the format, or copy"},
    {TGroup::Conversion, "--quality", "Q",
     "constant quality Q for this run instead of a bit rate\n(crf: lower is better; 23 is usual for H.264)", SetQuality,
     "0..63"},
    {TGroup::Conversion, "--zoom", "full|lbox|pan|center",
     "how the picture fits the output frame (the format's\nstored choice otherwise; lbox when none is stored)",
     SetChoice<&TCliOptions::Zoom, ZoomModes>, "full, lbox, pan or center"},
    {TGroup::Conversion, "--brightness", "N", "0..512 (255: unchanged)",
     SetInt<&TCliOptions::Brightness, kBrightnessMin, kBrightnessMax>, "0..512"},
    {TGroup::Conversion, "--contrast", "N", "-100..100 (0: unchanged)",
     SetInt<&TCliOptions::Contrast, kContrastMin, kContrastMax>, "-100..100"},
    {TGroup::Conversion, "--saturation", "N", "0..512 (255: unchanged)",
     SetInt<&TCliOptions::Saturation, kSaturationMin, kSaturationMax>, "0..512"},
    {TGroup::Conversion, "--exposure", "N", "-255..512 (0: unchanged)",
     SetInt<&TCliOptions::Exposure, kExposureMin, kExposureMax>, "-255..512"},
    {TGroup::Conversion, "--jobs", "N|auto",
     "convert up to N files at once, 1..16 (-j N); auto (default):\nas many as the processors and the kind of job allow",
     SetJobs, "1..16 or auto"},
    {TGroup::Conversion, "--yes", nullptr,
     "answer Yes to the question whether to use 320x240 when the\n"
     "format's frame size is unusable (default: No, the source size)",
     SetFlag<&TCliOptions::Yes>},
    {TGroup::Conversion, "--quiet", nullptr, "no progress, no messages except errors", SetFlag<&TCliOptions::Quiet>},
    {TGroup::Conversion, "--progress", "line|json",
     "line: a progress line on stderr (default); json: one JSON\nobject per progress report and per job on stdout",
     SetChoice<&TCliOptions::Progress, ProgressStyles>, "line or json"},
    {TGroup::Conversion, "--log-level", "LEVEL",
     "print the engine's log at LEVEL (quiet, panic, fatal, error,\nwarning, info, verbose, debug) to stderr",
     SetChoice<&TCliOptions::LogLevel, LogLevels>, "quiet, panic, fatal, error, warning, info, verbose or debug"},
    {TGroup::Watermarks, "--text", "'TEXT@X,Y[,WxH][;KEY[=VALUE]]...'", nullptr, AddItem<true>},
    {TGroup::Watermarks, "--picture", "'FILE@X,Y[,WxH][;KEY[=VALUE]]...'", nullptr, AddItem<false>},
    {TGroup::Information, "--list-formats", nullptr, "list the output formats: code, caption, file extension", nullptr,
     nullptr, TCliCommand::ccListFormats},
    {TGroup::Information, "--info", "FILE", "describe FILE's (and every other FILE's) container and\nstreams and exit",
     [](TCliOptions& o, const std::string& value) {
       // Each --info adds its file to the same list as the plain arguments, so "--info a b" lists
       // both a and b.
       o.Files.push_back(value);
       return true;
     },
     nullptr, TCliCommand::ccInfo},
    {TGroup::Information, "--libraries", nullptr, "load the media libraries and report each one", nullptr, nullptr,
     TCliCommand::ccLibraries},
    {TGroup::Information, "--version", nullptr, "print the program version and exit (-V)", nullptr, nullptr,
     TCliCommand::ccVersion},
    {TGroup::Information, "--help", nullptr, "print this help and exit (-h)", nullptr, nullptr, TCliCommand::ccHelp},
};

// The help starts in one column; the few names too long for it share a second one.
constexpr size_t kHelpColumn = 27;
constexpr size_t kWideHelpColumn = 32;

std::string UsageRow(const TOption& option) {
  std::string row = std::string("  ") + option.Name;
  if (option.Value) row = row + " " + option.Value;
  // Rows of up to 25 characters get their help at column 27, and longer rows at column 32 or two
  // spaces past their end. "  --format CODE" (15 characters) is padded to 27, and "  --zoom
  // full|lbox|pan|center" (29 characters) to 32.
  const size_t column = row.size() + 2 <= kHelpColumn ? kHelpColumn : std::max(kWideHelpColumn, row.size() + 2);
  row.append(column - row.size(), ' ');
  // A line after a "\n" in the help always starts at kHelpColumn, even when the row used the wide
  // column. Help must not be null; CliUsage checks this.
  for (const char* c = option.Help; *c != '\0'; ++c) {
    row += *c;
    if (*c == '\n') row.append(kHelpColumn, ' ');
  }
  return row + "\n";
}

}  // namespace

bool ParseTimeText(const std::string& text, int64_t& micros) {
  // Up to two colons: HH:MM:SS or MM:SS, the minutes and seconds of a clock below 60.
  std::vector<std::string> parts;
  size_t start = 0;
  // Each colon ends a part, so an empty part, as in "1::2" or ":30", fails ParseDecimal.
  for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(text.substr(start, colon - start));
  parts.push_back(text.substr(start));
  if (parts.size() > 3) return false;
  double total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    double value = 0;
    // Only the seconds may have a fraction.
    if (!ParseDecimal(parts[i], value) || (!last && parts[i].find('.') != std::string::npos)) return false;
    // The first part has no upper bound, so "90:00" is 5400 seconds; every later part must be
    // below 60.
    if (i > 0 && value >= 60) return false;
    total = total * 60 + value;
  }
  // A year is far beyond any job; the bound keeps the product inside int64.
  if (!std::isfinite(total) || total > 86400.0 * 366) return false;
  // The result is rounded to the nearest microsecond, not truncated.
  micros = static_cast<int64_t>(std::llround(total * 1e6));
  return true;
}

std::string CliUsage() {
  // ItemSpecHelp brings the watermark rows along: their syntax is the item parser's.
  const struct {
    TGroup Group;
    const char* Heading;
  } groups[] = {{TGroup::Conversion, "Conversion:\n"},
                {TGroup::Watermarks, ItemSpecHelp},
                {TGroup::Information, "Information:\n"}};
  // Options without Help, the watermark ones, get no row here; their rows come with the
  // ItemSpecHelp heading. Each section is closed by an empty line.
  std::string usage = UsageIntro;
  for (const auto& group : groups) {
    usage += group.Heading;
    for (const TOption& option : Options)
      if (option.Group == group.Group && option.Help) usage += UsageRow(option);
    usage += "\n";
  }
  return usage + UsageClosing;
}

std::vector<std::string> CliOptionNames() {
  std::vector<std::string> names;
  // Holds every long name in table order, command options included; the short forms are not in it.
  for (const TOption& option : Options) names.emplace_back(option.Name);
  return names;
}

bool ParseCliOptions(int argc, const char* const* argv, TCliOptions& o, std::string& error) {
  // The record is reset first, so nothing from an earlier call survives.
  o = TCliOptions();
  bool commandGiven = false;
  // The short forms users of command-line tools reach for first.
  static const std::pair<std::string_view, std::string_view> shortForms[] = {
      {"-h", "--help"}, {"-V", "--version"}, {"-o", "--output"}, {"-j", "--jobs"}};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Only an exact "-h", "-V", "-o" or "-j" is rewritten; "-j4" or "-ofile" is not, and it falls
    // through to the file case below.
    for (const auto& [shortName, longName] : shortForms)
      if (arg == shortName) arg = longName;
    // Any argument not starting with "--", "-" and single-dash words included, is a source file.
    if (arg.size() < 2 || arg.substr(0, 2) != "--") {
      o.Files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      // After "--" every argument is a file, even one that starts with "--".
      for (++i; i < argc; ++i) o.Files.emplace_back(argv[i]);
      break;
    }
    std::string name(arg);
    std::string value;
    bool hasValue = false;
    // The split is at the first "=", so "--output=a=b.mkv" gives "a=b.mkv" and "--output=" gives
    // an empty value.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const TOption* option =
        std::find_if(std::begin(Options), std::end(Options), [&](const TOption& t) { return name == t.Name; });
    if (option == std::end(Options)) {
      error = "unknown option '" + name + "'";
      return false;
    }
    if (!option->Value && hasValue) {
      error = "option '" + name + "' takes no value";
      return false;
    }
    if (option->Value && !hasValue) {
      if (i + 1 >= argc) {
        error = "option '" + name + "' needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, so "--output --quiet" names a file
      // "--quiet".
      value = argv[++i];
    }
    if (option->Command != TCliCommand::ccConvert) {
      // Repeating the same command, such as several --info, is allowed, but two different commands
      // are not. Conversion options may still appear next to a command, and their values are
      // checked all the same.
      if (commandGiven && o.Command != option->Command) {
        error = "only one of --help, --version, --libraries, --list-formats and --info may be given";
        return false;
      }
      commandGiven = true;
      o.Command = option->Command;
    }
    if (option->Apply && !option->Apply(o, value)) {
      error = "invalid value '" + value + "' for " + name + " (" + option->Expected + ")";
      return false;
    }
  }
  // Only conversion needs plain files; --info supplies its own through its Apply.
  if (o.Command == TCliCommand::ccConvert && o.Files.empty()) {
    error = "no file to convert";
    return false;
  }
  // This is checked for every command, after all arguments are read, since files may come before
  // or after -o.
  if (o.OutputFile && o.Files.size() != 1) {
    error = "-o/--output names the output of one source; " + std::to_string(o.Files.size()) + " are given";
    return false;
  }
  return true;
}

namespace {

// The value key `name` stands for in the format's `listKey` list; false with `error` when none.
bool ResolveEncoder(const std::string& name, const TFormatStore& formats, int code, const char* listKey,
                    const char* valueKey, const char* kind, std::vector<std::pair<std::string, std::string>>& overrides,
                    std::string& error) {
  const TListFill list = SplitListValue(formats.List(code, listKey), true);
  const bool video = std::string_view(listKey) == ProfileKey::VideoEncoder;
  // CopyEncoderValue in any case is turned into CopyEncoderEntry; any other name is lowercased to
  // match entries without regard to case.
  const std::string wanted = LowerCase(name) == CopyEncoderValue ? CopyEncoderEntry : LowerCase(name);
  std::string offered;
  for (const std::string& entry : list.Entries) {
    const std::optional<std::string> value = video ? MapVideoEncoder(entry) : MapAudioEncoder(entry);
    // An entry with no mapped value is skipped: it is neither matched nor offered.
    if (!value) continue;
    // A name matches an entry's text in any case, or exactly the value that entry maps to.
    if (LowerCase(entry) == wanted || *value == name) {
      // An earlier override of this key is dropped, so one value remains for it.
      overrides.erase(std::remove_if(overrides.begin(), overrides.end(), [&](const auto& p) { return p.first == valueKey; }),
                      overrides.end());
      overrides.emplace_back(valueKey, *value);
      return true;
    }
    // The offered list shows CopyEncoderValue in place of CopyEncoderEntry.
    offered += (offered.empty() ? "" : ", ") + (entry == CopyEncoderEntry ? std::string(CopyEncoderValue) : entry);
  }
  // With no mappable entry, the message says the format writes no stream of that kind.
  error = "format " + std::to_string(code) + " has no " + kind + " encoder '" + name + "'" +
          (offered.empty() ? std::string(" (it writes no ") + kind + ")" : " (it offers " + offered + ")");
  return false;
}

}  // namespace

bool FormatEncoderOverrides(const TCliOptions& o, const TFormatStore& formats, int code,
                            std::vector<std::pair<std::string, std::string>>& overrides, std::string& error) {
  // Video is resolved before audio, and the first failure returns at once, so overrides may
  // already hold the video entry when the audio name is refused.
  if (o.VideoEncoder && !ResolveEncoder(*o.VideoEncoder, formats, code, ProfileKey::VideoEncoder,
                                        ProfileKey::paraVideoEncoder, "video", overrides, error))
    return false;
  if (o.AudioEncoder && !ResolveEncoder(*o.AudioEncoder, formats, code, ProfileKey::AudioEncoder,
                                        ProfileKey::paraAudioEncoder, "audio", overrides, error))
    return false;
  return true;
}

bool ParseCliItems(TCliOptions& o, std::string& error) {
  // Items is refilled from ItemSpecs in command-line order. At the first spec its parser refuses,
  // error names the option and the spec, and Items keeps only the specs before it.
  o.Items.clear();
  for (const TCliOptions::TItemSpec& spec : o.ItemSpecs) {
    TWmRec item;
    std::string why;
    if (!(spec.Text ? ParseTextItem(spec.Spec, item, why) : ParsePictureItem(spec.Spec, item, why))) {
      error = std::string(spec.Text ? "--text" : "--picture") + " '" + spec.Spec + "': " + why;
      return false;
    }
    o.Items.push_back(std::move(item));
  }
  return true;
}
