/*
 * Implements the job record's hook test: each colour adjustment is compared with its default
 * constant before any watermark is looked at.
 */
#include "conversion/run/JobRecord.h"

bool TlvFilesRecord::NeedsCustomHook() const {
  if (Brightness != kBrightnessDefault || Contrast != kContrastDefault || Saturation != kSaturationDefault ||
      Exposure != kExposureDefault)
    return true;
  // Only the first watermark is examined, so later ones never require the hook; an empty list
  // requires none.
  return !Watermarks.empty() && (!Watermarks.front().Text.empty() || !Watermarks.front().ImagePath.empty());
}
