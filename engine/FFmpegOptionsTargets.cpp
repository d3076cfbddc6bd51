// The disc targets ("target" and ApplyTarget): the settings a VCD, SVCD, DVD or DV player
// expects, for the PAL, NTSC or film norm.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/FFmpegOptionsInternal.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"

using FFmpegOptionsDetail::Log;

namespace {

// An option a target sets, with its value for each norm.
struct TTargetSetting {
  const char* Name;
  const char* Pal;
  const char* Ntsc = nullptr;  // nullptr: as for PAL
  const char* Film = nullptr;  // nullptr: as for NTSC (film discs have the NTSC frame sizes)

  const char* For(TTargetNorm norm) const {
    if (norm == TTargetNorm::FILM && Film) return Film;
    return norm != TTargetNorm::PAL && Ntsc ? Ntsc : Pal;
  }
};

constexpr TTargetSetting FrameRate{"r", "25", "30000/1001", "24000/1001"};
constexpr TTargetSetting Gop{"g", "15", "18"};

enum class TStereo { Always, InsteadOfMono };  // what a target does to the channel count

struct TTarget {
  std::string_view Type;
  std::vector<TTargetSetting> Settings;  // applied in this order
  int SampleRate;
  TStereo Stereo;
  double MuxPreload;       // s; 0: the task's
  const char* Aspect;      // assumed when none was given; nullptr: none
};

const std::vector<TTarget>& Targets() {
  static const std::vector<TTarget> targets = {
      {"vcd",
       {{"vcodec", "mpeg1video"}, {"acodec", "mp2"}, {"f", "vcd"}, {"s", "352x288", "352x240"}, FrameRate, Gop,
        {"b", "1150000"}, {"maxrate", "1150000"}, {"minrate", "1150000"},
        {"bufsize", "327680"},  // 40 KiB, the VCD decoder buffer
        {"ab", "224000"}, {"packetsize", "2324"}, {"muxrate", "1411200"}},
       44100, TStereo::Always,
       // A VCD player expects 36000 + 3 * 1200 ticks of 90 kHz before the first packet.
       (36000 + 3 * 1200) / 90000.0, "4:3"},
      {"svcd",
       {{"vcodec", "mpeg2video"}, {"acodec", "mp2"}, {"f", "svcd"}, {"s", "480x576", "480x480"}, FrameRate, Gop,
        {"b", "2040000"}, {"maxrate", "2516000"}, {"minrate", "0"},
        {"bufsize", "1835008"},  // 224 KiB
        {"flags", "+scan_offset"}, {"ab", "224000"}, {"packetsize", "2324"}},
       44100, TStereo::InsteadOfMono, 0, "4:3"},
      {"dvd",
       {{"vcodec", "mpeg2video"}, {"acodec", "ac3"}, {"f", "dvd"}, {"s", "720x576", "720x480"}, FrameRate, Gop,
        {"b", "6000000"}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"ab", "448000"},
        {"packetsize", "2048"},  // one DVD sector
        {"muxrate", "10080000"}},
       48000, TStereo::InsteadOfMono, 0, "16:9"},
      {"dv", {{"f", "dv"}, {"s", "720x576", "720x480"}, {"pix_fmt", "yuv420p", "yuv411p"}, FrameRate},
       48000, TStereo::Always, 0, nullptr},
      {"dv50", {{"f", "dv"}, {"s", "720x576", "720x480"}, {"pix_fmt", "yuv422p"}, FrameRate},
       48000, TStereo::Always, 0, nullptr},
  };
  return targets;
}

// The norm the frame rate of the task (else of the inputs' video) tells, logged; else
// `fallbackNorm`.
TTargetNorm AutomaticNorm(TFFmpegOptions& task, const std::string& fallbackNorm) {
  static const char* const normNames[] = {"", "PAL", "NTSC", "FILM"};
  const AVRational rate = task.File.FrameRate;
  if (rate.den == 0) throw EFFmpegError("frame_rate is invalid.");
  const auto normOf = [](int64_t milliHertz) {
    if (milliHertz == 25000) return TTargetNorm::PAL;
    if (milliHertz == 29970 || milliHertz == 23976) return TTargetNorm::NTSC;
    return TTargetNorm::Automatic;
  };
  TTargetNorm norm = normOf(RoundHalfEven(1000.0 * rate.num / rate.den));
  if (norm == TTargetNorm::Automatic && task.Host())
    for (const AVRational& tb : task.Host()->InputVideoTimeBases()) {
      if (tb.num == 0) continue;
      norm = normOf(RoundHalfEven(1000.0 * tb.den / tb.num));
      if (norm != TTargetNorm::Automatic) break;
    }
  if (norm == TTargetNorm::Automatic)
    return fallbackNorm == "film" ? TTargetNorm::FILM : fallbackNorm == "ntsc" ? TTargetNorm::NTSC : TTargetNorm::PAL;
  if (task.ShowTargetNotes()) Log(task, llVerbose, Format("Assuming %s for target.", normNames[static_cast<int>(norm)]));
  return norm;
}

}  // namespace

void FFmpegOptionsDetail::SetTargetOption(TFFmpegOptions& task, const std::string& value) {
  static const std::pair<const char*, TTargetNorm> prefixes[] = {
      {"pal-", TTargetNorm::PAL}, {"ntsc-", TTargetNorm::NTSC}, {"film-", TTargetNorm::FILM}};
  for (const auto& [prefix, norm] : prefixes)
    if (value.rfind(prefix, 0) == 0) return ApplyTarget(task, value.substr(std::strlen(prefix)), norm, "ntsc");
  ApplyTarget(task, value, TTargetNorm::Automatic, "ntsc");
}

void ApplyTarget(TFFmpegOptions& task, const std::string& type, TTargetNorm norm, const std::string& fallbackNorm) {
  if (norm == TTargetNorm::Automatic) norm = AutomaticNorm(task, fallbackNorm);
  const auto& targets = Targets();
  const auto target = std::find_if(targets.begin(), targets.end(), [&](const TTarget& t) { return t.Type == type; });
  if (target == targets.end()) throw EFFmpegError("Unknown target type");
  for (const TTargetSetting& setting : target->Settings) ApplyFFmpegOption(task, setting.Name, setting.For(norm));
  task.File.AudioSampleRate = target->SampleRate;
  if (target->Stereo == TStereo::Always || task.File.AudioChannels == 1) task.File.AudioChannels = 2;
  if (target->MuxPreload > 0) task.MuxPreload = target->MuxPreload;
  if (target->Aspect && task.File.AspectRatio == 0) {
    ApplyFFmpegOption(task, "aspect", target->Aspect);
    Log(task, llInfo, Format("Assuming %s for aspect ratio", target->Aspect));
  }
}
