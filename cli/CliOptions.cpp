#include "cli/CliOptions.h"

#include "conversion/hook/ItemSpec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

const char* const UsageIntro =
    "Usage: ondrel-convert [OPTION]... FILE...\n"
    "Converts each FILE into the current output format of Ondrel XviD Converter's settings\n"
    "(or the one given with --format), one after the other, into the settings' output folder.\n"
    "\n";

const char* const UsageClosing =
    "Settings are read from the data folder of the desktop program ($ONDREL_DATA_DIR, else\n"
    "$XDG_CONFIG_HOME/ondrelxvidconverter or ~/.config/ondrelxvidconverter) and never changed.\n"
    "Exit status: 0 when every file was converted, 1 when any failed or was stopped (Ctrl-C),\n"
    "2 for a usage error.\n";

bool ParseInt(std::string_view text, long min, long max, int32_t& value) {
  const std::string s(text);
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || v < min || v > max) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParseSeconds(std::string_view text, int64_t& micros) {
  const std::string s(text);
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // A day is far beyond any job; the bound keeps the product inside int64.
  if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v) || v < 0 || v > 86400.0 * 366) return false;
  micros = static_cast<int64_t>(std::llround(v * 1e6));
  return true;
}

// An option's value into the record; false when the value is not of the kind it takes.
using TApply = bool (*)(TCliOptions& o, const std::string& value);

bool SetCrop(TCliOptions& o, const std::string& value) {
  std::string_view text = value;
  int32_t values[4];
  for (int i = 0; i < 4; ++i) {
    const size_t colon = text.find(':');
    const std::string_view part = i < 3 ? text.substr(0, colon) : text;
    if ((i < 3 && colon == std::string_view::npos) || !ParseInt(part, 0, 100000, values[i])) return false;
    if (i < 3) text.remove_prefix(colon + 1);
  }
  o.CropTop = values[0];
  o.CropBottom = values[1];
  o.CropLeft = values[2];
  o.CropRight = values[3];
  return true;
}

template <int32_t TCliOptions::*Field, int32_t Min, int32_t Max>
bool SetInt(TCliOptions& o, const std::string& value) {
  return ParseInt(value, Min, Max, o.*Field);
}

template <std::optional<std::string> TCliOptions::*Field, const auto& Choices>
bool SetChoice(TCliOptions& o, const std::string& value) {
  if (std::find(std::begin(Choices), std::end(Choices), value) == std::end(Choices)) return false;
  o.*Field = value;
  return true;
}

template <bool TCliOptions::*Field>
bool SetFlag(TCliOptions& o, const std::string&) {
  o.*Field = true;
  return true;
}

template <bool Text>
bool AddItem(TCliOptions& o, const std::string& value) {
  o.ItemSpecs.push_back({Text, value});
  return true;
}

constexpr std::string_view ZoomModes[] = {"full", "lbox", "pan", "center"};
constexpr std::string_view LogLevels[] = {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug"};

enum class TGroup { Conversion, Watermarks, Information };

struct TOption {
  TGroup Group;
  const char* Name;
  const char* Value;               // the value's placeholder; nullptr: the option takes none
  const char* Help;                // a "\n" goes on at the help column; nullptr: ItemSpecHelp describes it
  TApply Apply;                    // nullptr: the option only chooses the command
  const char* Expected = nullptr;  // what Apply takes, for the error when it refuses the value
  TCliCommand Command = TCliCommand::ccConvert;  // another: the option is that command
};

constexpr TOption Options[] = {
    {TGroup::Conversion, "--format", "CODE", "the output format (see --list-formats)",
     [](TCliOptions& o, const std::string& value) {
       int32_t code = 0;
       if (!ParseInt(value, 0, 100000, code)) return false;
       o.FormatCode = code;
       return true;
     },
     "a format code, see --list-formats"},
    {TGroup::Conversion, "--output-dir", "DIR", "write the output files into DIR",
     [](TCliOptions& o, const std::string& value) {
       if (value.empty()) return false;
       o.OutputDir = value;
       return true;
     },
     "a folder"},
    {TGroup::Conversion, "--trim-start", "SECONDS", "start converting at this time of each source",
     [](TCliOptions& o, const std::string& value) { return ParseSeconds(value, o.TrimStart); }, "seconds, 0 or more"},
    {TGroup::Conversion, "--trim-length", "SECONDS", "convert only this long a part",
     [](TCliOptions& o, const std::string& value) { return ParseSeconds(value, o.TrimLength) && o.TrimLength > 0; },
     "seconds, more than 0"},
    {TGroup::Conversion, "--crop", "TOP:BOTTOM:LEFT:RIGHT", "cut these margins (source pixels) off the picture",
     SetCrop, "TOP:BOTTOM:LEFT:RIGHT in pixels, 0 or more"},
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
    {TGroup::Conversion, "--yes", nullptr,
     "answer Yes to the question whether to use 320x240 when the\n"
     "format's frame size is unusable (default: No, the source size)",
     SetFlag<&TCliOptions::Yes>},
    {TGroup::Conversion, "--quiet", nullptr, "no progress, no messages except errors", SetFlag<&TCliOptions::Quiet>},
    {TGroup::Conversion, "--log-level", "LEVEL",
     "print the engine's log at LEVEL (quiet, panic, fatal, error,\nwarning, info, verbose, debug) to stderr",
     SetChoice<&TCliOptions::LogLevel, LogLevels>, "quiet, panic, fatal, error, warning, info, verbose or debug"},
    {TGroup::Watermarks, "--text", "'TEXT@X,Y[,WxH][;KEY[=VALUE]]...'", nullptr, AddItem<true>},
    {TGroup::Watermarks, "--picture", "'FILE@X,Y[,WxH][;KEY[=VALUE]]...'", nullptr, AddItem<false>},
    {TGroup::Information, "--list-formats", nullptr, "list the output formats: code, caption, file extension", nullptr,
     nullptr, TCliCommand::ccListFormats},
    {TGroup::Information, "--info", "FILE", "describe FILE's container and streams and exit",
     [](TCliOptions& o, const std::string& value) {
       o.Files.push_back(value);
       return true;
     },
     nullptr, TCliCommand::ccInfo},
    {TGroup::Information, "--libraries", nullptr, "load the media libraries and report each one", nullptr, nullptr,
     TCliCommand::ccLibraries},
    {TGroup::Information, "--version", nullptr, "print the program version and exit", nullptr, nullptr,
     TCliCommand::ccVersion},
    {TGroup::Information, "--help", nullptr, "print this help and exit", nullptr, nullptr, TCliCommand::ccHelp},
};

// The help starts in one column; the few names too long for it share a second one.
constexpr size_t kHelpColumn = 27;
constexpr size_t kWideHelpColumn = 32;

std::string UsageRow(const TOption& option) {
  std::string row = std::string("  ") + option.Name;
  if (option.Value) row = row + " " + option.Value;
  const size_t column = row.size() + 2 <= kHelpColumn ? kHelpColumn : std::max(kWideHelpColumn, row.size() + 2);
  row.append(column - row.size(), ' ');
  for (const char* c = option.Help; *c != '\0'; ++c) {
    row += *c;
    if (*c == '\n') row.append(kHelpColumn, ' ');
  }
  return row + "\n";
}

}  // namespace

std::string CliUsage() {
  // ItemSpecHelp brings the watermark rows along: their syntax is the item parser's.
  const struct {
    TGroup Group;
    const char* Heading;
  } groups[] = {{TGroup::Conversion, "Conversion:\n"},
                {TGroup::Watermarks, ItemSpecHelp},
                {TGroup::Information, "Information:\n"}};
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
  for (const TOption& option : Options) names.emplace_back(option.Name);
  return names;
}

bool ParseCliOptions(int argc, const char* const* argv, TCliOptions& o, std::string& error) {
  o = TCliOptions();
  bool commandGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg.substr(0, 2) != "--") {
      o.Files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) o.Files.emplace_back(argv[i]);
      break;
    }
    std::string name(arg);
    std::string value;
    bool hasValue = false;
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
      value = argv[++i];
    }
    if (option->Command != TCliCommand::ccConvert) {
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
  if (o.Command == TCliCommand::ccConvert && o.Files.empty()) {
    error = "no file to convert";
    return false;
  }
  return true;
}

bool ParseCliItems(TCliOptions& o, std::string& error) {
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
