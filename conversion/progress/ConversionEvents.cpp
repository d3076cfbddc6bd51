#include "conversion/progress/ConversionEvents.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>

#include "conversion/progress/DialogPrompts.h"
#include "conversion/progress/FormProgress.h"
#include "conversion/run/ProgressTexts.h"
#include "media/MainThreadDispatcher.h"
#include "platform/Platform.h"

TConversionEvents::TConversionEvents(TCustomFFConverter& converter, TProgressHost& host, TSettingsStore& settings,
                                     QWidget* dialogParent)
    : FConverter(converter), FHost(host), FSettings(settings), FDialogParent(dialogParent) {}

TConversionEvents::~TConversionEvents() {
  Detach();
  FAlive.reset();
  delete FForm.data();
}

void TConversionEvents::Attach() {
  FConverter.SetPreviewBitmap(true);
  // The handlers draw on widgets: they must run on the GUI thread.
  FConverter.SetTriggerEventInMainThread(true);
  // A notice already under way when this object goes still arrives: each handler checks, on
  // the GUI thread, that the object is there.
  const std::weak_ptr<const int> alive = FAlive;
  FConverter.SetOnProgress([this, alive](TCustomFFConverter* sender, PProgressInfo info) {
    if (!alive.expired()) CCAVCProgress(sender, info);
  });
  FConverter.SetOnPreviewBitmap([this, alive](TCustomFFConverter* sender, const TPreviewInfo& info) {
    if (!alive.expired()) CCAVCPreviewBitmap(sender, info);
  });
  FConverter.SetOnTerminate([this, alive](TCustomFFConverter*, const TTerminateInfo& info) {
    // Delivered on a thread of the converter's and carried to the GUI thread. The final notice
    // comes after every task's own has been handled; a task's notice may still be on its way
    // when the next task reports (see CCAVCTerminate).
    RunEvent(true, [this, alive, &info] {
      if (!alive.expired()) CCAVCTerminate(nullptr, info);
    });
  });
}

void TConversionEvents::Detach() {
  FConverter.SetOnProgress(nullptr);
  FConverter.SetOnPreviewBitmap(nullptr);
  FConverter.SetOnTerminate(nullptr);
}

TfrmProgress& TConversionEvents::Form() {
  if (FForm.isNull()) {
    FForm = new TfrmProgress(FConverter, FHost, FPreviewBitmap, FDialogParent);
    InstallSnapshotCapture();
  }
  return *FForm;
}

void TConversionEvents::SetSnapshotHandler(TProgressSnapshotHandler handler) {
  FSnapshotHandler = std::move(handler);
  if (!FForm.isNull()) InstallSnapshotCapture();
}

void TConversionEvents::InstallSnapshotCapture() {
  if (!FSnapshotHandler) {
    FForm->SetSnapshotCapture(nullptr);
    return;
  }
  FForm->SetSnapshotCapture([this] { FSnapshotHandler(FPreviewBitmap, FForm->PreviewPicture()); });
}

void TConversionEvents::Execute(TConversionRun& run) {
  FRun = &run;
  FBatch.Reset(run.ExpectedDurations());
  FAnyStopped = FAnyFinished = false;
  FFinalNoticeHandled = false;
  FFailures.clear();
  TfrmProgress& form = Form();
  form.Execute(run);
  // A Cancel closes the window before the final notice has come; the run is over only when
  // it has been handled, so the next Start finds the tasks cleared.
  if (form.RunStarted()) WaitPumping([this] { return FFinalNoticeHandled.load(); });
  FRun = nullptr;
}

void TConversionEvents::CCAVCProgress(TCustomFFConverter*, PProgressInfo info) {
  if (FRun == nullptr) return;
  const int task = info->TaskIndex;
  // A report may still come from a task whose end has been heard of; it changes nothing.
  if (task < 0 || FBatch.HasEnded(task)) return;
  const TlvFilesRecord* job = FRun->JobOfTask(task);
  const int64_t expected = job != nullptr ? ExpectedJobDuration(*job) : 0;
  const int percent = ProgressPercent(info->CurrentDuration, info->TotalDuration, expected);
  const int64_t total = EffectiveTotalDuration(info->TotalDuration, expected);
  FBatch.Report(task, KnownCurrentDuration(info->CurrentDuration), total);

  if (!FForm.isNull()) {
    // A job whose length turns out longer than expected must not take the bar back.
    FForm->progbarFile->setValue(std::max(FForm->progbarFile->value(), FBatch.Percent()));
    FForm->lblProgress->setText(QString::fromStdString(FinishedJobsText()));
    // The labels follow the oldest running job; the others only move the bar and their rows.
    if (task == FBatch.Oldest()) {
      FForm->lblTime->setText(QString::fromStdString(SecondsText(KnownCurrentDuration(info->CurrentDuration))));
      FForm->lblLength->setText(QString::fromStdString(SecondsText(total)));
      FForm->lblSize->setText(QString::fromStdString(KilobytesText(info->TotalSize)));
      if (job != nullptr) {
        FForm->lblOutput->setText(QString::fromStdString(ShortCaption(job->SourcePath)));
        FForm->lblOutput->setToolTip(QString::fromStdString(job->SourcePath));
      }
    }
  }
  const int row = FRun->RowOfTask(task);
  if (row >= 0) FHost.SetRowProgress(row, std::to_string(percent) + "%");
}

std::string TConversionEvents::FinishedJobsText() const {
  // "[k/n]": k jobs of the n have ended.
  return TaskNumberText(FBatch.EndedCount() - 1, FBatch.Count());
}

void TConversionEvents::CCAVCPreviewBitmap(TCustomFFConverter*, const TPreviewInfo& info) {
  // The picture follows the job the labels show.
  if (FRun != nullptr && info.TaskIndex != FBatch.Oldest()) return;
  if (info.Bitmap != nullptr && !info.Bitmap->Empty()) FPreviewBitmap = *info.Bitmap;
}

void TConversionEvents::CCAVCTerminate(TCustomFFConverter*, const TTerminateInfo& info) {
  if (info.TaskIndex < 0) {
    FFinalNoticeHandled = true;
    // The completion options follow a run that went to its end: Cancel stops jobs, and a
    // run of which nothing was converted has nothing to open.
    if (FRun != nullptr && !FAnyStopped && FAnyFinished) RunCompleted();
    FHost.RunFinished();
    FConverter.ClearTasks();
    if (!FForm.isNull() && FForm->isVisible()) FForm->close();
    ReportFailures();
    return;
  }
  if (FRun == nullptr) return;
  FRun->TaskEnded(info);
  const bool wasShown = info.TaskIndex == FBatch.Oldest();
  FBatch.Ended(info.TaskIndex);
  const int row = FRun->RowOfTask(info.TaskIndex);
  if (!FForm.isNull()) {
    FForm->lblProgress->setText(QString::fromStdString(FinishedJobsText()));
    FForm->progbarFile->setValue(std::max(FForm->progbarFile->value(), FBatch.Percent()));
  }
  // A stopped task keeps its last percentage; a failed one says so, and why once the run is over.
  if (info.Exception) {
    if (row >= 0) FHost.SetRowProgress(row, "Failed");
    const TlvFilesRecord* job = FRun->JobOfTask(info.TaskIndex);
    FFailures.push_back((job ? job->SourcePath : FRun->OutputFileOfTask(info.TaskIndex)) + ": " + info.ExceptionMsg);
    return;
  }
  if (!info.Finished) {
    FAnyStopped = true;
    return;
  }
  FAnyFinished = true;
  if (row >= 0) FHost.SetRowProgress(row, "100%");
  if (!FForm.isNull() && wasShown) {
    FForm->lblTime->setText(FForm->lblLength->text());
    // The final notice may close the window at once; the finished job is seen whole first.
    FForm->progbarFile->repaint();
  }
}

void TConversionEvents::ReportFailures() {
  if (FFailures.empty()) return;
  std::string text = FFailures.size() == 1 ? "A file was not converted:\n" : "Some files were not converted:\n";
  for (const std::string& failure : FFailures) text += "\n" + failure;
  FFailures.clear();
  DialogPrompts().Warning("Warning", text);
}

void TConversionEvents::RunCompleted() {
  if (FForm.isNull()) return;
  if (FForm->ckOpen->isChecked()) {
    // As the Open button does: only a folder name of more than two characters is opened.
    const std::string folder = FSettings.OutPutDir();
    if (folder.size() > 2) Platform().OpenFolder(folder);
  }
  // A clean power-off: forcing it could lose other programs' unsaved work.
  if (FForm->ckShutDown->isChecked()) Platform().Shutdown(false);
}
