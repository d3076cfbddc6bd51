/*
 * Holds the process-wide dialog seam and program title: an atomic pointer to the installed seam,
 * which falls back to a seam that writes to stderr, and a title string guarded by a mutex.
 * TDialogSeamOverride keeps the pointer it replaces and puts it back when it is destroyed, so
 * overrides nest when they are destroyed in reverse order.
 */
#include "qthost/DialogSeam.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "settings/GlobalObject.h"

namespace {

class TStderrDialogSeam : public TDialogSeam {
 public:
  void ShowMessage(const std::string& caption, const std::string& text, TMessageIcon) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    std::fprintf(stderr, "%s: %s (answered No)\n", caption.c_str(), text.c_str());
    // Every question is answered No, so nothing waits for input.
    return false;
  }
};

TDialogSeam& StderrSeam() {
  // Created on first use and kept until the program ends.
  static TStderrDialogSeam seam;
  return seam;
}

std::atomic<TDialogSeam*> GInstalledSeam{nullptr};

std::mutex GTitleMutex;
// Starts as ApplicationTitleText until SetApplicationTitle replaces it.
std::string GApplicationTitle = ApplicationTitleText;

}  // namespace

TDialogSeam& DialogSeam() {
  TDialogSeam* installed = GInstalledSeam.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : StderrSeam();
}

void SetDialogSeam(TDialogSeam* seam) { GInstalledSeam.store(seam, std::memory_order_release); }

TDialogSeamOverride::TDialogSeamOverride(TDialogSeam& seam)
    : FPrevious(GInstalledSeam.load(std::memory_order_acquire)) {
  SetDialogSeam(&seam);
}

TDialogSeamOverride::~TDialogSeamOverride() { SetDialogSeam(FPrevious); }

std::string ApplicationTitle() {
  std::lock_guard lock(GTitleMutex);
  return GApplicationTitle;
}

void SetApplicationTitle(const std::string& title) {
  std::lock_guard lock(GTitleMutex);
  GApplicationTitle = title;
}
