/*
 * Keeps the settings section's defaults and ranges in one table, Defs, and reads each key through
 * TIniFile with that table's default. The two folder keys are the exception: they fall back to the
 * platform's default output folder. SettingDef finds a row by linear search and throws for an
 * unknown key, so a misspelled key fails at once instead of reading some default. Writers return
 * the INI file's result. Writers of several keys still write every key after a failure and report
 * false if any write failed. Two start-up helpers check the stored output folders and replace
 * those that cannot be used.
 */
#include "settings/SettingsStore.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "platform/Platform.h"
#include "settings/GlobalObject.h"

namespace {

// The order of rows has no meaning, since lookup is by key. Min and Max are enforced on reading
// only by SimultaneousJobs and VolumeSliderPosition; every other reader returns whatever is
// stored, even when it is out of range.
constexpr std::array<TSettingDef, 15> Defs{{
    {SettingKey::OutPutDir, TSettingType::stText, nullptr, 0, 0},
    {SettingKey::SnapOutPutDir, TSettingType::stText, nullptr, 0, 0},
    {SettingKey::OutPutFormat, TSettingType::stInteger, "0", 0, 0x7fffffff},
    {SettingKey::FormatCode, TSettingType::stText, "1", 0, 599},
    {SettingKey::FormatName, TSettingType::stText, DefaultFormatName, 0, 0},
    {SettingKey::SkinIndex, TSettingType::stInteger, "0", 0, 6},
    {SettingKey::Volume, TSettingType::stInteger, "0", 0, 128},
    {SettingKey::Mute, TSettingType::stInteger, "0", 0, 1},
    {SettingKey::Priority, TSettingType::stInteger, "1", 0, 3},
    {SettingKey::SnapFullSize, TSettingType::stBoolean, "1", 0, 1},
    {SettingKey::SnapSmallSize, TSettingType::stBoolean, "1", 0, 1},
    {SettingKey::SnapBmp, TSettingType::stBoolean, "1", 0, 1},
    {SettingKey::SnapJpg, TSettingType::stBoolean, "1", 0, 1},
    {SettingKey::JpgCmp, TSettingType::stInteger, "30", 1, 100},
    {SettingKey::SimultaneousJobs, TSettingType::stInteger, "0", 0, 16},
}};

// std::stoi throws for a non-numeric Default, and the folder rows' nullptr Default is not valid
// input here, so only rows with a numeric default may be passed.
int IntDefault(const char* key) { return std::stoi(SettingDef(key).Default); }

}  // namespace

std::span<const TSettingDef> SettingDefs() { return Defs; }

int TSettingsStore::ReadInteger(const char* key) const {
  // The table default is looked up and parsed on every call. It applies only when the key is
  // missing, so a stored value outside Min..Max comes back unchanged.
  return FIni.ReadInteger(SettingsSection, key, IntDefault(key));
}

const TSettingDef& SettingDef(std::string_view key) {
  for (const TSettingDef& d : Defs)
    if (key == d.Key) return d;
  // Only a key missing from Defs gets here. That is a programming error, not bad data in the file,
  // hence logic_error.
  throw std::logic_error("no such setting: " + std::string(key));
}

std::string TSettingsStore::OutPutDir() const {
  // The platform default is used only when the key is absent; a stored empty string is returned as
  // it is.
  return FIni.ReadString(SettingsSection, SettingKey::OutPutDir, Platform().DefaultOutputFolder());
}
bool TSettingsStore::SetOutPutDir(const std::string& folder) {
  return FIni.WriteString(SettingsSection, SettingKey::OutPutDir, folder);
}
std::string TSettingsStore::SnapOutPutDir() const {
  return FIni.ReadString(SettingsSection, SettingKey::SnapOutPutDir, Platform().DefaultOutputFolder());
}
bool TSettingsStore::SetSnapOutPutDir(const std::string& folder) {
  return FIni.WriteString(SettingsSection, SettingKey::SnapOutPutDir, folder);
}

int TSettingsStore::OutPutFormat() const {
  return ReadInteger(SettingKey::OutPutFormat);
}
bool TSettingsStore::SetOutPutFormat(int index) {
  return FIni.WriteInteger(SettingsSection, SettingKey::OutPutFormat, index);
}

std::string TSettingsStore::FormatCodeText() const {
  // This uses the same "1" default as FormatCode(), so the text and number forms agree when the
  // key is missing.
  return FIni.ReadString(SettingsSection, SettingKey::FormatCode, SettingDef(SettingKey::FormatCode).Default);
}
int TSettingsStore::FormatCode() const {
  return ReadInteger(SettingKey::FormatCode);
}
std::string TSettingsStore::FormatName() const {
  return FIni.ReadString(SettingsSection, SettingKey::FormatName, SettingDef(SettingKey::FormatName).Default);
}
bool TSettingsStore::SetCurrentFormat(const std::string& caption, int code) {
  // The name is written first and its result kept, so a failed name write does not skip the code;
  // the result is true only when both writes succeeded.
  const bool name = FIni.WriteString(SettingsSection, SettingKey::FormatName, caption);
  return FIni.WriteString(SettingsSection, SettingKey::FormatCode, std::to_string(code)) && name;
}

// Start-up gets the table's default of 0; the skin menu calls the overload with its own default.
int TSettingsStore::SkinIndex() const { return SkinIndex(IntDefault(SettingKey::SkinIndex)); }

int TSettingsStore::SkinIndex(int defaultValue) const {
  return FIni.ReadInteger(SettingsSection, SettingKey::SkinIndex, defaultValue);
}
bool TSettingsStore::SetSkinIndex(int index) {
  return FIni.WriteInteger(SettingsSection, SettingKey::SkinIndex, index);
}
int TSettingsStore::Volume() const {
  return ReadInteger(SettingKey::Volume);
}
bool TSettingsStore::SetVolume(int volume) { return FIni.WriteInteger(SettingsSection, SettingKey::Volume, volume); }
int TSettingsStore::Mute() const {
  return ReadInteger(SettingKey::Mute);
}
bool TSettingsStore::SetMute(bool muted) { return FIni.WriteInteger(SettingsSection, SettingKey::Mute, muted ? 1 : 0); }
int TSettingsStore::Priority() const {
  return ReadInteger(SettingKey::Priority);
}
bool TSettingsStore::SetPriority(int priority) {
  return FIni.WriteInteger(SettingsSection, SettingKey::Priority, priority);
}
// Only 1 switches a snapshot output on; any other value switches it off.
bool TSettingsStore::SnapFullSize() const { return ReadInteger(SettingKey::SnapFullSize) == 1; }
bool TSettingsStore::SnapSmallSize() const { return ReadInteger(SettingKey::SnapSmallSize) == 1; }
bool TSettingsStore::SnapBmp() const { return ReadInteger(SettingKey::SnapBmp) == 1; }
bool TSettingsStore::SnapJpg() const { return ReadInteger(SettingKey::SnapJpg) == 1; }
int TSettingsStore::JpgCmp() const {
  return ReadInteger(SettingKey::JpgCmp);
}
bool TSettingsStore::SetSnapOptions(bool fullSize, bool smallSize, bool bmp, bool jpg, int jpgQuality) {
  // Each write call comes before "&& ok", so every key is written even after an earlier failure;
  // swapping the operands would skip the remaining keys once one write fails.
  bool ok = FIni.WriteBool(SettingsSection, SettingKey::SnapFullSize, fullSize);
  ok = FIni.WriteBool(SettingsSection, SettingKey::SnapSmallSize, smallSize) && ok;
  ok = FIni.WriteBool(SettingsSection, SettingKey::SnapBmp, bmp) && ok;
  ok = FIni.WriteBool(SettingsSection, SettingKey::SnapJpg, jpg) && ok;
  // jpgQuality is written as given, with no check against the table's 1..100.
  return FIni.WriteInteger(SettingsSection, SettingKey::JpgCmp, jpgQuality) && ok;
}

int TSettingsStore::SimultaneousJobs() const {
  const TSettingDef& def = SettingDef(SettingKey::SimultaneousJobs);
  const int count = ReadInteger(SettingKey::SimultaneousJobs);
  // A stored 17 or -1 reads as 0, which means automatic; a missing key also reads as 0, the table
  // default.
  return count < def.Min || count > def.Max ? 0 : count;
}
bool TSettingsStore::SetSimultaneousJobs(int count) {
  return FIni.WriteInteger(SettingsSection, SettingKey::SimultaneousJobs, count);
}

int VolumeSliderPosition(int storedVolume) {
  const TSettingDef& volume = SettingDef(SettingKey::Volume);
  // Example: a stored 200 is above 128, so the slider shows (0 + 128) / 2 = 64; a stored 100 shows
  // 100.
  return storedVolume < volume.Min || storedVolume > volume.Max ? (volume.Min + volume.Max) / 2 : storedVolume;
}

TStartupFolders SettleStartupFolders(TSettingsStore& settings) {
  TStartupFolders folders{settings.OutPutDir(), settings.SnapOutPutDir()};
  std::string replacement;  // looked for (and created) once, for both
  // settle leaves a writable folder alone. Otherwise it puts in the shared replacement and stores
  // it through the given setter, whose result is ignored.
  const auto settle = [&](std::string& folder, bool (TSettingsStore::*store)(const std::string&)) {
    if (IsDirectoryWritable(folder)) return;
    // Looked up only when a folder fails the check, and not again for the second folder once the
    // first produced a non-empty result, so both end up with the same folder.
    if (replacement.empty()) replacement = UsableOutputFolder();
    folder = replacement;
    (settings.*store)(folder);
  };
  // The output folder is settled first, so a replacement found for it is reused for the snapshot
  // folder.
  settle(folders.Output, &TSettingsStore::SetOutPutDir);
  settle(folders.Snapshot, &TSettingsStore::SetSnapOutPutDir);
  return folders;
}

std::string CreateFolderOrDefault(const std::string& folder, const std::function<void(const std::string&)>& warn) {
  // An existing folder is returned with no writability check; ForceDirectories runs only when the
  // folder is missing.
  if (Platform().DirectoryExists(folder) || Platform().ForceDirectories(folder)) return folder;
  const std::string replacement = UsableOutputFolder();
  // The warning is sent only on this fallback path, and its text names both the requested folder
  // and the one used instead.
  warn("Cannot create output directory:" + folder + ".It will create default directory " + replacement + "!");
  return replacement;
}
