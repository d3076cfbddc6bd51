// The command line of ondrel-convert, parsed into one record.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/WaterMark.h"

class TFormatStore;

enum class TCliCommand { ccConvert, ccHelp, ccVersion, ccLibraries, ccListFormats, ccInfo };

struct TCliOptions {
  TCliCommand Command = TCliCommand::ccConvert;
  std::vector<std::string> Files;  // sources to convert, or the files of --info
  std::optional<int> FormatCode;
  std::optional<std::string> OutputDir;
  std::optional<std::string> OutputFile;  // -o: the one output's name
  int64_t TrimStart = 0;   // µs
  int64_t TrimLength = 0;  // µs; 0: to the end
  int32_t CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
  std::optional<std::string> Zoom;
  // The format's parameters for this run only (value key, stored text), in the order given.
  std::vector<std::pair<std::string, std::string>> Overrides;
  // --video-encoder / --audio-encoder as given: an entry of the format's list ("h264",
  // "copy"), resolved by FormatEncoderOverrides once the format is known.
  std::optional<std::string> VideoEncoder, AudioEncoder;
  int32_t Brightness = kBrightnessDefault;
  int32_t Contrast = kContrastDefault;
  int32_t Saturation = kSaturationDefault;
  int32_t Exposure = kExposureDefault;
  struct TItemSpec {
    bool Text = true;  // false: a picture item
    std::string Spec;
  };
  std::vector<TItemSpec> ItemSpecs;  // --text / --picture values, in the order given
  std::vector<TWmRec> Items;         // the same, parsed by ParseCliItems
  std::optional<std::string> LogLevel;  // the engine's log to stderr at this level
  bool Yes = false;
  bool Quiet = false;
  std::string Progress = "line";  // "line" on stderr, or "json" objects on stdout
  int Jobs = 0;  // files converted at once (--jobs); 0: automatic
};

// Fills `options` from argv; false with a one-line `error` for a usage error. Item specs are
// kept as given: a text box is measured with Qt's fonts, which need the GUI library up.
bool ParseCliOptions(int argc, const char* const* argv, TCliOptions& options, std::string& error);

// The --help text.
std::string CliUsage();

// "SECONDS" or "[HH:]MM:SS[.fraction]" into microseconds; false for anything else.
bool ParseTimeText(const std::string& text, int64_t& micros);

// Every option's name, in the order of --help; the tests hold the help to the parser with it.
std::vector<std::string> CliOptionNames();

// Adds the value keys --video-encoder and --audio-encoder stand for to `overrides`: the
// format's list entry the name matches (case aside; "copy" is "copy (no re-encoding)"), or
// whose stored value it is ("libx264"). False with a one-line `error` when the format's list
// has no such entry.
bool FormatEncoderOverrides(const TCliOptions& options, const TFormatStore& formats, int code,
                            std::vector<std::pair<std::string, std::string>>& overrides, std::string& error);

// Turns the item specs into watermark items; false with a one-line `error`. Needs a
// QGuiApplication.
bool ParseCliItems(TCliOptions& options, std::string& error);
