// The editing dialogs under test: the offscreen application, a job list of the test's own
// and generated clips.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "editing/EditHost.h"
#include "tests/support/FakeDialogSeam.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/GuiTestApplication.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

// A job list: the selected row (-1: none), the records, and what the dialogs wrote into
// the "Trimmed Length" column.
class TFakeEditHost : public TEditHost {
 public:
  std::vector<TlvFilesRecord> Jobs;
  int Selected = -1;
  std::vector<std::pair<int, std::string>> TrimmedTexts;

  int EditRow() override {
    if (!Jobs.empty() && Selected < 0) Selected = 0;
    return Selected;
  }
  TlvFilesRecord& EditJob(int row) override { return Jobs.at(static_cast<size_t>(row)); }
  void SetTrimmedLength(int row, const std::string& text) override { TrimmedTexts.emplace_back(row, text); }

  TlvFilesRecord& Add(const std::string& source) {
    Jobs.emplace_back();
    Jobs.back().SourcePath = source;
    return Jobs.back();
  }
};

class TEditingFixture {
 public:
  TEditingFixture() {
    RequireGuiApplication();
    RequireConverterLibraries();
  }

  // A clip of `spec` at `name` in the test's folder; the test fails when it cannot be made.
  std::string Clip(const std::string& name, const TTestMediaSpec& spec) {
    const std::string path = Root.File(name);
    const std::string error = MakeTestMedia(path, spec);
    EXPECT_EQ(error, "");
    return path;
  }

  TTempDir Root;
  TFakeEditHost Host;
  // Messages, file dialogs and the desktop are answered by the test.
  TFakeDialogSeam Seam;
  TDialogSeamOverride SeamScope{Seam};
  TFakePlatform Fake{Root.Path() + "/"};
  TPlatformOverride PlatformScope{Fake};
};
