// The check at the start of a run that every job whose streams the format keeps as they are
// ("copy (no re-encoding)") can be converted so, before any task is queued or file written.
#pragma once

#include <string>
#include <vector>

#include "conversion/run/ConversionRun.h"

// Returns `rows` with every job that cannot keep its streams unticked. With epAbandon (the
// desktop program) such jobs throw one EConversionRunError that lists them all, one line
// each; with epSkip each goes to `failures` ("Cannot convert "a.mkv": HEVC cannot be kept in
// an FLV file; choose an encoder") and the others are converted. `outputOverride` is the
// run's output name when it has one. `probe` is closed afterwards.
std::vector<TRunJob> SetAsideUnfitCopies(const std::vector<TRunJob>& rows, TRunErrorPolicy policy,
                                         TCustomAVProbe& probe, const TSettingsStore& settings,
                                         const TFormatStore& formats, const std::string& outputOverride,
                                         std::vector<TRunFailure>& failures);
