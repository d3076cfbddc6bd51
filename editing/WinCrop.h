// The Crop dialog: plays the selected job's source, shows its picture with a rectangle
// tracker over it, and stores the margins the user cuts off, in the dialog's picture pixels
// and in even video pixels.
#pragma once

#include <QDialog>
#include <QImage>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "editing/EditHost.h"
#include "media/Bitmap24.h"
#include "player/FFPlay.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QGroupBox;
class QTimer;
class QToolButton;
class TRectTracker;
class TTrackBar;
class TVideoSurfaceWidget;

// A margin of the dialog's picture in even video pixels: scaled by video / picture when the
// two differ, rounded (halves to even), then rounded down to an even number.
int32_t EvenVideoMargin(int32_t pictureMargin, int32_t videoSize, int32_t pictureSize);

class TfrmCrop : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmCrop(TEditHost& host, QWidget* parent = nullptr);
  ~TfrmCrop() override;

  QLabel* imgPreview;  // the fitted picture
  TRectTracker* RectTracker;
  TVideoSurfaceWidget* pan1;  // the player's own surface, never shown
  QLabel *lblSourceName, *lblPTS, *lblLength;
  QTabWidget* pageEdit;
  QGroupBox* grpbxCrop;
  QSpinBox *spedUp, *spedDown, *spedLeft, *spedRight;
  QPushButton* btnReset;
  QComboBox* cmbZoom;  // hidden: "Full screen", "Letterbox"
  QToolButton *imgbtnPlay, *imgbtnpause;
  TTrackBar* trcPreview;
  QPushButton *btnDefault, *btnOk, *btnCancel;
  QTimer* Timer;
  TFFPlayer FFPlayer;

  // The fitted picture in the dialog's coordinates: the tracker's bounds at zero margins.
  int32_t PictureLeft = 0, PictureTop = 0, PictureWidth = 0, PictureHeight = 0;
  int32_t LimitWidth = 0, LimitHeight = 0;
  int32_t VideoWidth = 0, VideoHeight = 0;
  int32_t PressLeft = 0, PressTop = 0;
  int32_t LastUp = 0, LastDown = 0, LastLeft = 0, LastRight = 0;
  bool TrackerUpdating = false;
  int64_t FileDuration = 0;
  std::atomic<bool> UserPaused{true}, PlayStopped{true};
  bool SeekGuard = false;

  void FormShow();
  void RectTrackerMouseDown();
  void RectTrackerMouseMove(const QPoint& position);
  void spedUpChange();
  void spedDownChange();
  void spedLeftChange();
  void spedRightChange();
  void btnResetClick();
  void btnDefaultClick() { btnResetClick(); }
  void btnOkClick();
  void btnCancelClick() { reject(); }
  void imgbtnPlayClick();
  void imgbtnpauseClick();
  // Draws the latest frame, fitted into the picture.
  void TimerTimer();
  void trcPreviewChange();
  void FFPlayerFileOpen(TFFPlayer* sender, int64_t duration);
  // On the player's thread: keeps a copy of the frame for the timer.
  void FFPlayerHook(TFFPlayer* sender, TBitmap24& bitmap, int64_t pts);
  void FFPlayerPosition(TFFPlayer* sender, int64_t pts);
  void FFPlayerState(TFFPlayer* sender, TPlayState state);

  // Every way of closing ends here: the player stops, waiting for it, and the timer ends.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // One axis of the margin fields: Up/Down with the height, or Left/Right with the width.
  void MarginChanged(bool vertical, QSpinBox* changed, int32_t& last);
  void SetMargins(int32_t up, int32_t down, int32_t left, int32_t right);
  void PlaceTrackerFromMargins();
  void DrawFrame(const TBitmap24& frame);
  void OpenFailed();

  TEditHost& FHost;
  int FRow = -1;
  bool FFileOpen = false;
  bool FHasVideo = false;
  std::mutex FFrameMutex;
  TBitmap24 FFrameBitmap;  // the latest played frame, shared with the player's thread
  QImage FCanvas;          // what imgPreview shows
};
