// The "File infomation" dialog: the main facts of one job's source file (name, duration,
// container, the first video and audio stream), read afresh at every showing.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

#include "engine/FFConverter.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmFileInfo : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmFileInfo(QWidget* parent = nullptr);

  // The file the next showing describes; empty when the job list is empty.
  void SetSourceFile(const std::string& path);

  // Empties every box and fills them from the source file. Runs at every showing; callable
  // directly (tests) without showing the dialog.
  void FormShow();
  // Releases the file. Runs at every close.
  void FormClose();

  QLabel* lblSourceName;
  QLabel* lblFileLength;
  QLineEdit* edtFormat;
  QLineEdit* edtResloution;
  QLineEdit* edtFrameRate;
  QLineEdit* edtTotalFrame;
  QLineEdit* edtBitRate;
  QLineEdit* edtAudioForamt;
  QLineEdit* edtSampleRate;
  QLineEdit* edtChannel;
  QLineEdit* edtAudioBitRate;
  QPushButton* btn1;

  // Opens the file; its own probe (AVProbe()) describes the container.
  TFFConverter FFConverter;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ClearBoxes();
  void ShowVideo(TAVProbe& own, TAVProbe& task, int64_t fileDurationUs);
  void ShowAudio(TAVProbe& own, TAVProbe& task);

  std::string FSourceFile;
};

// The name as the dialog shows it: whole up to 45 characters, else the first 40, "..", the
// extension with its dot and two blanks. Counts characters, not bytes.
QString ShortSourceName(const QString& name);
// Seconds with milliseconds and " Second"; an unknown (negative) duration shows 0.000.
QString DurationText(int64_t durationUs);
// A frame rate with up to three decimals and no trailing zeros ("29.97", "25"); empty when
// the fraction is not a positive rate.
QString FrameRateText(int32_t num, int32_t den);
// Duration × frame rate, rounded to whole frames; empty when either is unknown.
QString TotalFrameText(int64_t durationUs, int32_t num, int32_t den);
// The codec part of stream `stream`'s "Audio: " line in a probe report: up to the next
// comma, without the codec tag; empty when the report has no such line.
QString AudioFormatText(const std::string& report, int stream);
