/*
 * Implements the reads of both per-format schemas, each from section "formatInfo" + code. The
 * format store's getters pass fixed fallbacks, so a missing file, section or key still yields a
 * usable value. The user section picks its fallback by key from ValueDefaults: the Editor column
 * for the dialog, the Conversion column for a conversion. StoreHolding turns to the shipped store
 * only when the given store lacks the format.
 */
#include "profiles/model/ProfileStore.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "profiles/model/FormatCatalogue.h"
#include "settings/GlobalObject.h"

namespace {

// H264Keys hands out this array as it stands, so its order is the copy order.
constexpr std::array<const char*, 7> H264KeyList{
    ProfileKey::paraBitExact, ProfileKey::paraMaxBitrate, ProfileKey::paraBufferSize, ProfileKey::paraLevel,
    ProfileKey::paraQscale,   ProfileKey::paraGop,        ProfileKey::paraCoder};

// One row per value key: the fallback the dialog reads and the one a conversion reads.
struct TValueDefaults {
  const char* Key;
  const char* Editor;
  const char* Conversion;
};

// Each reader passes its own default; both sets live here.
constexpr std::array<TValueDefaults, 10> ValueDefaults{{
    {ProfileKey::paraVideoSize, "320x240", "null"},
    {ProfileKey::paraVideoBitRate, "800", "512"},
    {ProfileKey::paraFrameRate, "25", "29.97"},
    {ProfileKey::paraSampleRate, "44100", "44100"},
    {ProfileKey::paraAudioBitRate, "96", "128"},
    {ProfileKey::paraVideoEncoder, "", ""},
    {ProfileKey::paraAudioEncoder, "", ""},
    {ProfileKey::paraChannel, "", "2"},
    // No stored volume means unchanged: a default of 3 (of 256) would make the audio of
    // every format the user never set up all but silent.
    {ProfileKey::paraVolume, "", "256"},
    {ProfileKey::paraZoom, ZoomFull, ZoomLetterbox},
}};

// Linear search comparing key text, not pointers; nullptr for a key not in the table, whose
// readers then fall back to an empty string.
const TValueDefaults* DefaultsOf(std::string_view key) {
  for (const TValueDefaults& d : ValueDefaults)
    if (key == d.Key) return &d;
  return nullptr;
}

}  // namespace

// For example, code 12 gives "formatInfo12".
std::string FormatSectionName(int code) { return "formatInfo" + std::to_string(code); }

std::span<const char* const> H264Keys() { return H264KeyList; }

std::string TFormatStore::Format(int code) const {
  return FIni.ReadString(FormatSectionName(code), ProfileKey::Format, NullListValue);
}
std::string TFormatStore::FileExt(int code) const {
  return FIni.ReadString(FormatSectionName(code), ProfileKey::FileExt, "mp4");
}
std::string TFormatStore::List(int code, const char* listKey) const {
  return FIni.ReadString(FormatSectionName(code), listKey, NullListValue);
}
int TFormatStore::DefaultIndex(int code, const char* indexKey) const {
  return FIni.ReadInteger(FormatSectionName(code), indexKey, 0);
}
std::string TFormatStore::H264Value(int code, const char* key) const {
  return FIni.ReadString(FormatSectionName(code), key, "");
}

bool TFormatStore::Holds(int code) const {
  // Read with an empty default so that a missing key counts as not held, as does "null".
  const std::string format = FIni.ReadString(FormatSectionName(code), ProfileKey::Format, "");
  return !format.empty() && format != NullListValue;
}

bool TFormatStore::HasVideo(int code) const {
  // The catalogue's answer wins; otherwise a VideoEncoder list that is neither empty nor "null"
  // (List's missing value) means video.
  if (const std::optional<bool> video = CatalogueFormatHasVideo(code)) return *video;
  const std::string encoders = List(code, ProfileKey::VideoEncoder);
  return !encoders.empty() && encoders != NullListValue;
}

std::string ShippedFormatStoreFile() { return ShippedDataFolder() + FormatStoreFileName; }

bool IsSameStoreFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // With an error_code, a missing file sets ec and gives false instead of throwing.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// If neither store holds the format, the given store comes back and its "null" fallbacks apply.
TFormatStore StoreHolding(const TFormatStore& store, int code) {
  if (store.Holds(code)) return store;
  TFormatStore shipped(ShippedFormatStoreFile());
  return shipped.Holds(code) ? shipped : store;
}

int TUserFormatSection::Index(const char* indexKey) const { return FIni.ReadInteger(FSection, indexKey, 0); }

// For example, a missing paraVideoBitRate reads "800" here but "512" from ConversionValue.
std::string TUserFormatSection::EditorValue(const char* valueKey) const {
  const TValueDefaults* d = DefaultsOf(valueKey);
  return FIni.ReadString(FSection, valueKey, d ? d->Editor : "");
}

std::string TUserFormatSection::ConversionValue(const char* valueKey) const {
  const TValueDefaults* d = DefaultsOf(valueKey);
  return FIni.ReadString(FSection, valueKey, d ? d->Conversion : "");
}

// The fallback applies only when the key is missing; a stored encoder is returned whatever
// audioOnly says.
std::string TUserFormatSection::ConversionAudioEncoder(bool audioOnly) const {
  return FIni.ReadString(FSection, ProfileKey::paraAudioEncoder, audioOnly ? "libfaac" : "");
}
