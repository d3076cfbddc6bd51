#include "conversion/run/StreamCopyCheck.h"

#include "conversion/run/OptionBuilder.h"
#include "media/TextUtils.h"
#include "profiles/model/ParameterEditors.h"

namespace {

// True when the current format keeps the video or the audio of its sources as they are.
bool FormatCopies(const TSettingsStore& settings, const TFormatStore& formats, int code) {
  const TFormatStore store = StoreHolding(formats, code);
  if (!store.HasVideo(code)) return false;
  const TConversionValues values(settings.Ini(), store, code);
  return TrimBlanks(values.Value(ProfileKey::paraVideoEncoder)) == CopyEncoderValue ||
         TrimBlanks(values.AudioEncoder(false)) == CopyEncoderValue;
}

}  // namespace

std::vector<TRunJob> SetAsideUnfitCopies(const std::vector<TRunJob>& rows, TRunErrorPolicy policy,
                                         TCustomAVProbe& probe, const TSettingsStore& settings,
                                         const TFormatStore& formats, const std::string& outputOverride,
                                         std::vector<TRunFailure>& failures) {
  const int code = settings.FormatCode();
  if (!FormatCopies(settings, formats, code)) return rows;
  // The container is told by the format, or by the name the output will have.
  const std::string output =
      outputOverride.empty() ? "output." + StoreHolding(formats, code).FileExt(code) : outputOverride;
  std::vector<TRunJob> kept = rows;
  std::string listed;
  for (size_t row = 0; row < rows.size(); ++row) {
    if (!rows[row].Ticked || !rows[row].Record) continue;
    const TlvFilesRecord& job = *rows[row].Record;
    TProbeCloser closer{probe};
    // A source that cannot be opened is reported when its job is prepared.
    if (!probe.LoadFile(job.SourcePath)) continue;
    const std::string why = StreamCopyProblem(job, code, probe, output, settings, formats);
    if (why.empty()) continue;
    kept[row].Ticked = false;
    const std::string message = CannotConvert(job.SourcePath, why);
    if (policy == TRunErrorPolicy::epSkip) failures.push_back({static_cast<int>(row), message});
    listed += "\n" + message;
  }
  if (policy == TRunErrorPolicy::epAbandon && !listed.empty())
    throw EConversionRunError("These jobs keep streams as they are, which cannot be done:" + listed);
  return kept;
}
