/*
 * Builds the process-wide TGlobalObject from the platform's data and program folders. The settings
 * file sits in the data folder, and the format store prefers a data-folder copy over the one
 * shipped with the program. The help, web and support addresses all come from the installed
 * manual's file URL. WithSeparator makes each folder end in "/" before a file name is appended.
 * Each setter replaces its field only when the value passes a small check, so a rejected value
 * leaves the constructor's value in place.
 */
#include "settings/GlobalObject.h"

#include <filesystem>

#include "platform/Platform.h"

// The build passes the path its install directories give; this is the GNU default.
#ifndef ONDREL_DATA_FROM_PROGRAM
#define ONDREL_DATA_FROM_PROGRAM "../share/ondrel-converter/"
#endif

namespace {

constexpr const char* ManualFileName = "manual.html";

void SetUnlessEmpty(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

void SetFileName(std::string& field, const std::string& value) {
  // Only names longer than 3 bytes are taken: "a/b" (3) is ignored, "a/bc" (4) is stored.
  if (value.size() > 3) field = value;
}

std::string WithSeparator(const std::string& folder) {
  // An empty folder stays empty rather than becoming "/", so callers can still test it for
  // emptiness: "x" gives "x/", and "x/" is returned unchanged.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

}  // namespace

std::string ShippedDataFolder() {
  const std::string programFolder = WithSeparator(Platform().ProgramFolder());
  // Without a program folder the relative suffix would stand alone as a path, so empty is returned
  // instead.
  if (programFolder.empty()) return {};
  // Resolved by name only: the program folder comes from the kernel with links already
  // resolved, and paths in messages and in the manual's address read better without "..".
  const std::filesystem::path folder = std::filesystem::path(programFolder + ONDREL_DATA_FROM_PROGRAM).lexically_normal();
  // lexically_normal keeps the trailing separator the default suffix ends with; WithSeparator adds
  // one if a build passes a suffix without it.
  return WithSeparator(folder.string());
}

std::string LocateFormatStore() {
  const std::string inData = WithSeparator(Platform().DataFolder()) + FormatStoreFileName;
  if (Platform().FileExists(inData)) return inData;
  const std::string shipped = ShippedDataFolder();
  // With no shipped folder, the data-folder path is returned even though no file exists there.
  if (shipped.empty()) return inData;
  return shipped + FormatStoreFileName;
}

std::string LocateManual() { return ShippedDataFolder() + ManualFileName; }

std::string FileUrl(const std::string& path) {
  static const char* const hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Letters, digits, "-", ".", "_", "~" and "/" pass unchanged. Every other byte, including each
    // byte of a multi-byte UTF-8 character, becomes % and two upper-case hex digits, high nibble
    // first: a space gives "%20".
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += hex[byte >> 4];
      url += hex[byte & 15];
    }
  }
  return url;
}

std::string RightString(const std::string& text, int n) {
  if (n <= 0) return {};
  // A count at or beyond the length returns the whole text: "abc" with n=5 gives "abc", and with
  // n=2 gives "bc".
  if (static_cast<size_t>(n) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(n));
}

// Members are initialized in declaration order, so FHelpPageUrl must stay declared before
// FWebSiteUrl and FSupportPageUrl, which copy it; reordering the fields in the header would make
// them read a string not yet constructed.
TGlobalObject::TGlobalObject()
    : FSettingsFile(WithSeparator(Platform().DataFolder()) + SettingsFileName),
      FFormatStoreFile(LocateFormatStore()),
      FProductTitle(ProductTitleText),
      FVersionText(InitialVersionText),
      FHelpPageUrl(FileUrl(LocateManual())),
      FWebSiteUrl(FHelpPageUrl),
      FSupportPageUrl(FHelpPageUrl + "#support") {}

void TGlobalObject::SetSettingsFile(const std::string& value) { SetFileName(FSettingsFile, value); }
void TGlobalObject::SetFormatStoreFile(const std::string& value) { SetFileName(FFormatStoreFile, value); }
void TGlobalObject::SetProductTitle(const std::string& value) { SetUnlessEmpty(FProductTitle, value); }
void TGlobalObject::SetVersionText(const std::string& value) { SetUnlessEmpty(FVersionText, value); }
void TGlobalObject::SetHelpPageUrl(const std::string& value) { SetUnlessEmpty(FHelpPageUrl, value); }
void TGlobalObject::SetWebSiteUrl(const std::string& value) { SetUnlessEmpty(FWebSiteUrl, value); }
void TGlobalObject::SetSupportPageUrl(const std::string& value) { SetUnlessEmpty(FSupportPageUrl, value); }

// The :: prefix calls the free function of the same name instead of recursing into this member.
std::string TGlobalObject::GetVersionString() const { return ::GetVersionString(); }

bool IsDirectoryWritable(const std::string& folder) {
  if (folder.empty() || !Platform().DirectoryExists(folder)) return false;
  // Writability is tested by really creating and deleting a file, not by looking at permissions.
  return Platform().CreateAndDeleteTempFile(folder);
}

bool TGlobalObject::IsDirectoryWritable(const std::string& folder) const { return ::IsDirectoryWritable(folder); }

std::string TGlobalObject::GetLoginUserName() const { return Platform().LoginUserName(); }

std::string TGlobalObject::GetSpecialFolderPath(TSpecialFolder folder) const {
  switch (folder) {
    case TSpecialFolder::sfCommonAppData: return WithSeparator(Platform().DataFolder());
    case TSpecialFolder::sfProgram: return WithSeparator(Platform().ProgramFolder());
  }
  // Reached only for a value outside the enum's two cases.
  return {};
}

std::string MediaLibraryFolder() { return Platform().ProgramFolder() + "LibAV"; }
