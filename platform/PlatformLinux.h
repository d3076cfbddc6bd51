// The platform on Linux (POSIX, procfs, XDG conventions).
#pragma once

#include "platform/Platform.h"

// Each member overrides a virtual of TPlatform, so callers reach the Linux behaviour through a
// TPlatform pointer or reference without naming this class.
class TLinuxPlatform : public TPlatform {
 public:
  std::string DataFolder() const override;
  std::string ProgramFolder() const override;
  std::string DefaultOutputFolder() const override;
  std::string FallbackOutputFolder() const override;

  // The const members only query and can be called on a const platform; the non-const ones act on
  // the system or the process.
  bool CreateAndDeleteTempFile(const std::string& folder) const override;
  std::string LoginUserName() const override;
  bool IsCdRom(const std::string& folder) const override;

  bool OpenFolder(const std::string& path) override;
  bool OpenUrl(const std::string& url) override;
  bool Shutdown(bool force) override;
  bool SetCurrentThreadPriority(TThreadPriority priority) override;
  int ProcessorCount() const override;

  TProgramVersion ProgramVersion() const override;

  std::string GetEnv(const std::string& name) const override;
  bool SetEnv(const std::string& name, const std::string& value) override;
  bool FileExists(const std::string& path) const override;
  bool DirectoryExists(const std::string& path) const override;
  bool ForceDirectories(const std::string& path) override;
};
