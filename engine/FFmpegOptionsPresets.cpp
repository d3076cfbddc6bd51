// The preset options "apre", "vpre", "spre" and "fpre": a built-in preset (FFmpegPresets.cpp)
// or a preset file, one "name=value" option a line.
#include <fstream>
#include <iterator>

#include "engine/FFmpegOptionsInternal.h"
#include "engine/FFmpegPresets.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/TextUtils.h"
#include "platform/Platform.h"

namespace {

std::string ReadPresetFile(const std::string& path) {
  if (!Platform().FileExists(path)) throw EFFmpegError(Format("Preset \"%s\" not found", path.c_str()));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFFmpegError(Format("Preset \"%s\" cannot be read", path.c_str()));
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw EFFmpegError(Format("Preset \"%s\" cannot be read", path.c_str()));
  return text;
}

}  // namespace

void ApplyPreset(TFFmpegOptions& task, const std::string& option, const std::string& value) {
  if (option.empty() || value.empty()) return;
  // A stream preset may be built in, by its own name or after the stream's codec
  // ("libx264-" + "slow"); "fpre" and every other name are files.
  const TBuiltInPreset* builtIn = nullptr;
  if (option != "fpre") {
    const TStreamKindOptions& kind = FFmpegOptionsDetail::Kind(task, option[0]);
    builtIn = FindBuiltInPresetEntry(value);
    if (!builtIn && !kind.StreamCopy && !kind.CodecName.empty())
      builtIn = FindBuiltInPresetEntry(kind.CodecName + "-" + value);
  }
  // Errors name a built-in preset as the table spells it.
  const std::string presetName = builtIn ? builtIn->Name : value;
  const std::string text = builtIn ? builtIn->Text : ReadPresetFile(value);
  // Files may come from any system, so any line ending counts.
  for (const TNameValueLine& line : ParseNameValueLines(text, TCrlfMarker::Text)) {
    if (line.Name.empty() || line.Value.empty())
      throw EFFmpegError(Format("%s: Invalid syntax: \"%s\"", presetName.c_str(), line.Line.c_str()));
    const std::string lowerName = LowerCase(line.Name);
    if (lowerName == "acodec" || lowerName == "vcodec" || lowerName == "scodec") {
      FFmpegOptionsDetail::SetCodec(task, lowerName[0], line.Value);
    } else if (ApplyLibraryOption(task, line.Name, line.Value) != TLibraryOptionResult::Accepted) {
      throw EFFmpegError(Format("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                presetName.c_str(), line.Line.c_str(), line.Name.c_str(), line.Value.c_str()));
    }
  }
}
