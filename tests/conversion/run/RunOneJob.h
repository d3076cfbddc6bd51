// One job converted through a real run, as the desktop program would, for the tests of what a
// format's settings make of it.
#pragma once

#include <filesystem>
#include <string>

#include "conversion/progress/DialogPrompts.h"
#include "conversion/run/ConversionRun.h"
#include "settings/GlobalObject.h"
#include "tests/support/FakeDialogSeam.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

// What a conversion sees: a temporary data folder, the format store shipped beside the
// program, a settings file and an output folder "out"; the dialogs answered by the seam.
struct TConversionSetting {
  TTempDir Root;
  TFakePlatform Fake{Root.Path() + "/"};
  TPlatformOverride PlatformScope{Fake};
  TFakeDialogSeam Seam;
  TDialogSeamOverride SeamScope{Seam};
  TSettingsStore Settings{Root.File("ondrelxvidconverter.ini")};

  TConversionSetting() {
    RequireConverterLibraries();
    Fake.ProgramFolderResult = Fake.TLinuxPlatform::ProgramFolder();  // the shipped store is there
    std::filesystem::create_directories(Root.File("out"));
  }
};

// Converts `job` with the settings as they are, in the caller; the failure's text, empty when
// it converted into `output`.
inline std::string ConvertOneJob(TlvFilesRecord& job, TSettingsStore& settings, std::string& output) {
  TFormatStore formats(LocateFormatStore());
  TFFConverter converter;
  TConversionRun run(converter, settings, formats, DialogPrompts());
  if (run.Prepare({{&job, true}}) != 1) return "not queued";
  std::string failure = "not run";
  converter.SetOnTerminate([&](TCustomFFConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) failure = info.Finished ? "" : info.ExceptionMsg;
  });
  converter.StartTask(0);
  output = run.OutputFileOfTask(0);
  return failure;
}
