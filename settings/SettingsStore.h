// Section "settings" of the settings file: every key the program uses, with the default its
// readers pass, and the start-up rules for the two folders.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <string>

#include "platform/IniFile.h"

inline constexpr const char* SettingsSection = "settings";

namespace SettingKey {
inline constexpr const char* OutPutDir = "OutPutDir";
inline constexpr const char* SnapOutPutDir = "SnapOutPutDir";
inline constexpr const char* OutPutFormat = "OutPutFormat";
inline constexpr const char* FormatCode = "FormatCode";
inline constexpr const char* FormatName = "FormatName";
inline constexpr const char* SkinIndex = "skinIndex";
inline constexpr const char* Volume = "volume";
inline constexpr const char* Mute = "mute";
inline constexpr const char* Priority = "priority";
inline constexpr const char* SnapFullSize = "snapFullSize";
inline constexpr const char* SnapSmallSize = "snapSmallSize";
inline constexpr const char* SnapBmp = "snapBmp";
inline constexpr const char* SnapJpg = "snapJpg";
inline constexpr const char* JpgCmp = "jpgCmp";
inline constexpr const char* SimultaneousJobs = "simultaneousJobs";
}  // namespace SettingKey

// The current format before the user has chosen one: code 1, shown by its caption in the
// format box and by its short name elsewhere.
inline constexpr int DefaultFormatCode = 1;
inline constexpr const char* DefaultFormatName = "iPod Video MPEG-4";
inline constexpr const char* DefaultFormatCaption = "Apple iPod Video MPEG-4 Movie (*.mp4)";

enum class TSettingType { stText, stInteger, stBoolean };

struct TSettingDef {
  const char* Key;
  TSettingType Type;
  // The default of the main readers; nullptr for the folders, whose default is the
  // platform's default output folder.
  const char* Default;
  int Min;  // integers: the range the program writes (0, 0 for texts)
  int Max;
};

// Every setting of the section, the one place their defaults and ranges are written.
std::span<const TSettingDef> SettingDefs();
// The row of `key`, one of SettingKey's.
const TSettingDef& SettingDef(std::string_view key);

class TSettingsStore {
 public:
  explicit TSettingsStore(std::string fileName) : FIni(std::move(fileName)) {}

  TIniFile& Ini() { return FIni; }
  const TIniFile& Ini() const { return FIni; }

  std::string OutPutDir() const;
  bool SetOutPutDir(const std::string& folder);
  std::string SnapOutPutDir() const;
  bool SetSnapOutPutDir(const std::string& folder);

  int OutPutFormat() const;
  bool SetOutPutFormat(int index);

  // The code as text ("1" when missing), as the windows keep it, and as a number (1 when
  // missing or not a number), as the job list and the run use it.
  std::string FormatCodeText() const;
  int FormatCode() const;
  std::string FormatName() const;  // "iPod Video MPEG-4" when missing
  // Both keys of a choice; the code in decimal text.
  bool SetCurrentFormat(const std::string& caption, int code);

  // The skin menu reads the index with 1 as its default, start-up with the table's.
  int SkinIndex(int defaultValue) const;
  int SkinIndex() const;
  bool SetSkinIndex(int index);
  int Volume() const;  // the stored value, 0 when missing; see VolumeSliderPosition
  bool SetVolume(int volume);
  int Mute() const;  // 1 muted, 0 not; other values are left to the caller
  bool SetMute(bool muted);
  int Priority() const;
  bool SetPriority(int priority);
  bool SnapFullSize() const;
  bool SnapSmallSize() const;
  bool SnapBmp() const;
  bool SnapJpg() const;
  int JpgCmp() const;
  bool SetSnapOptions(bool fullSize, bool smallSize, bool bmp, bool jpg, int jpgQuality);
  // How many jobs of a run convert at once: 0 automatic (see SimultaneousJobCount), else
  // 1..16. A value out of range reads as automatic.
  int SimultaneousJobs() const;
  bool SetSimultaneousJobs(int count);

 private:
  // The stored value of `key`, or the table's default when it is missing.
  int ReadInteger(const char* key) const;

  TIniFile FIni;
};

// The preview volume slider's position for a stored volume: values outside the setting's range
// (0..128) show its middle, 64.
int VolumeSliderPosition(int storedVolume);

struct TStartupFolders {
  std::string Output;
  std::string Snapshot;
};

// The folder check of the first show of the main window: a stored output or snapshot folder
// that is missing or not writable is replaced by UsableOutputFolder() (the default folder,
// created when missing; the fallback only when that cannot be made), and the replacement is
// stored.
TStartupFolders SettleStartupFolders(TSettingsStore& settings);

// Makes sure `folder` exists, with all its missing parents. When it cannot be created,
// UsableOutputFolder() is taken instead (the default folder, created; the fallback when that
// cannot be made) and `warn` gets the text that tells the user so ("Cannot create output
// directory:..."). Returns the folder to use now; the caller stores it where it belongs.
std::string CreateFolderOrDefault(const std::string& folder, const std::function<void(const std::string&)>& warn);
