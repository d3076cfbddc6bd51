// The Trim dialog: plays the selected job's source and lets the user pick the part the
// conversion keeps, stored in the job record as a start and a length.
#pragma once

#include <QDialog>
#include <cstdint>

#include "editing/EditHost.h"
#include "player/FFPlay.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TTrackBar;
class TVideoSurfaceWidget;

// What OK stores for a chosen start and end (µs) of a file of `duration`.
struct TTrimChoice {
  int64_t TrimStart = 0;
  int64_t TrimLength = 0;  // 0: to the end of the file
  // The "Trimmed Length" column in whole seconds; -1 leaves it as it is.
  int64_t ColumnSeconds = -1;
  bool operator==(const TTrimChoice&) const = default;
};
TTrimChoice TrimChoice(int64_t start, int64_t end, int64_t duration);

class TfrmTrim : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmTrim(TEditHost& host, QWidget* parent = nullptr);
  ~TfrmTrim() override;

  TVideoSurfaceWidget* imgPreview;
  TTrackBar* trcPreview;
  QToolButton *imgbtnPlay, *imgbtnpause;
  QLabel *lblPTS, *lblLength;
  QPushButton* btnSetStart;
  QLineEdit* edtStart;
  QPushButton* btnSetEnd;
  QLineEdit* edtTrimLength;  // shows the end, not the length
  QPushButton *btnDefault, *btnOk, *btnCancel;
  TFFPlayer FFPlayer;

  int64_t TrimStartTime = 0;  // µs
  int64_t TrimEndTime = 0;
  int64_t FileDuration = 0;
  QWidget* DisplayPanel = nullptr;
  // Set while the left button is down on the slider (and a moment after the release), so
  // playback does not move the thumb under the user's hand.
  bool SeekGuard = false;

  // Every showing: opens the row's file from its start and reads the stored choice.
  void FormShow();
  void imgbtnPlayClick();
  void imgbtnpauseClick();
  void btnSetStartClick();
  void btnSetEndClick();
  void btnDefaultClick();
  void btnOkClick();
  void btnCancelClick() { reject(); }
  void FFPlayerFileOpen(TFFPlayer* sender, int64_t duration, int32_t frameWidth, int32_t frameHeight,
                        int32_t& screenWidth, int32_t& screenHeight);
  void FFPlayerPosition(TFFPlayer* sender, int64_t pts);
  void FFPlayerState(TFFPlayer* sender, TPlayState state);
  void trcPreviewMouseDown();
  void trcPreviewMouseUp();

  // Every way of closing ends here: the player stops, without waiting.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int SliderPositionOf(int64_t time) const;

  TEditHost& FHost;
  int FRow = -1;             // the row shown
  bool FFileOpen = false;    // the row's file opened at this showing
};
