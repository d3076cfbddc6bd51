#include "media/Rotation.h"

#include <cmath>
#include <cstdlib>

#include "media/FFmpegEntryPoints.h"

namespace {

// Rounds to the nearest quarter and folds it into 0..270: -90 gives quarters -1, (-1 % 4 + 4) % 4
// = 3, so 270; 135 gives 1.5, which lround takes to 2, so 180.
int QuarterTurn(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  const long quarters = std::lround(degrees / 90.0);
  return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

}  // namespace

int StreamRotation(const AVStream* stream) {
  if (stream == nullptr) return 0;
  size_t size = 0;
  const uint8_t* matrix = Lib.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // A display matrix is nine 32-bit values, 3 by 3; shorter side data is ignored.
  if (matrix != nullptr && size >= 9 * sizeof(int32_t))
    // The matrix turns counter-clockwise.
    return QuarterTurn(-Lib.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
  const AVDictionaryEntry* tag = Lib.av_dict_get(stream->metadata, "rotate", nullptr, 0);
  if (tag == nullptr || tag->value == nullptr) return 0;
  char* end = nullptr;
  const double degrees = std::strtod(tag->value, &end);
  // Only a leading number is needed, so "90deg" reads as 90; text with no number gives 0.
  return end != tag->value ? QuarterTurn(degrees) : 0;
}

std::string RotationFilters(int degrees) {
  switch (degrees) {
    case 90: return "transpose=clock";
    case 180: return "hflip,vflip";
    case 270: return "transpose=cclock";
    default: return {};
  }
}
