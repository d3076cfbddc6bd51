// The watermark and effect dialog: plays the selected job, shows each frame with the job's
// watermark items as movable layers over it, and stores the items and the four picture
// adjustments in the job record.
#pragma once

#include <QDialog>
#include <QImage>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "editing/EditHost.h"
#include "editing/LayerView.h"
#include "media/Bitmap24.h"
#include "player/FFPlay.h"
#include "render/WaterMark.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QGraphicsPixmapItem;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TTrackBar;
class TTrackBar2;
class TVideoSurfaceWidget;

// One row of the item list: the stored item (its text is the row's caption) and the layer
// that shows it. A stored text item with blank text has no layer and is kept as it was.
struct TWmItemRow {
  TWmRec Item;
  QGraphicsPixmapItem* Layer = nullptr;
};

class TfrmWaterMark : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmWaterMark(TEditHost& host, QWidget* parent = nullptr);
  ~TfrmWaterMark() override;

  // Source preview.
  TLayerView* ImgView;
  TVideoSurfaceWidget* imgPreview;  // the player's own picture, shown on the Effect page
  QToolButton *spdBtnPlay, *spdBtnPause;
  TTrackBar* trcPreview;
  QLabel *lblPTS, *lblLength;
  QTabWidget* pgcWatermark;
  // Watermark page.
  QPushButton *btnAddText, *btnAddImage, *btnUp, *btnDown, *btnDelete;
  QListWidget* lsbox;
  QLineEdit* edt1;  // in-place editor of a text row
  QFontComboBox* cmbFont;
  QComboBox* cmbFontSize;
  QCheckBox *chkBold, *chkItalic, *chkUnderline, *chkStrikeOut;
  QComboBox *cmbFontColor, *cmbBackColor;
  QRadioButton *rb1, *rb2;  // "Background color", "Transparent"
  QSlider *trcTextHoriz, *trcTextVert, *trcTextTran;
  QLineEdit *edtTextHoriz, *edtTextVert, *edtTextTran;
  TTrackBar2* trcRange;
  QLineEdit *edtStart, *edtEnd;
  QToolButton *btnStartUp1, *btnStartUpStartDown, *btnStartUpEndUp, *btnStartUpEndDown;
  // Effect page.
  QSlider *trcBrightness, *trcContrast, *trcSaturation, *trcExposure;
  QSpinBox *spedtBrightness, *spedtContrast, *spedtSaturation, *spedtExposure;
  QPushButton* btnReset;
  QCheckBox *chkProcessText, *chkProcessImage;  // hidden
  QPushButton *btnOk, *btnCancel, *btnHelp;
  TFFPlayer FFPlayer;

  int64_t FileDuration = 0;
  bool SeekGuard = false;
  std::vector<TWmItemRow> Rows;  // parallel to lsbox

  void FormShow();
  void btnAddTextClick();
  void btnAddImageClick();
  void btnDeleteClick();
  void btnUpClick();
  void btnDownClick();
  void lsboxClick();
  void lsboxDblClick();
  void edt1Change(const QString& text);
  void cmbFontChange();
  void cmbFontSizeChange();
  void cmbFontColorChange();
  void cmbBackColorChange();
  void StyleClick();  // the four style boxes
  void rb1Click();
  void rb2Click();
  void trcTextHorizChange(int value);
  void trcTextVertChange(int value);
  void trcTextTranChange(int value);
  void trcRangeChange();
  void EffectChange();  // any of the four Effect sliders
  void btnResetClick();
  void ImgViewMouseDown(QGraphicsPixmapItem* layer);
  void ImgViewMouseMove();
  void pgcWatermarkChange(int page);
  void spdBtnPlayClick();
  void spdBtnPauseClick();
  void btnOkClick();
  void btnCancelClick();
  void btnHelpClick();
  void FFPlayerFileOpen(TFFPlayer* sender, int64_t duration, int32_t frameWidth, int32_t frameHeight,
                        int32_t& screenWidth, int32_t& screenHeight);
  void FFPlayerPosition(TFFPlayer* sender, int64_t pts);
  void FFPlayerState(TFFPlayer* sender, TPlayState state);
  // On the player's thread: keeps the frame, draws the crop outline and the adjustments into
  // it, and hands it to the view.
  void FFPlayerHook(TFFPlayer* sender, TBitmap24& bitmap, int64_t pts);

  // The selected row, -1 when none.
  int SelectedRow() const;
  // The text font the controls show now.
  TWmFont ControlsFont() const;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* CreatePreviewGroup();
  QWidget* CreateWatermarkPage();
  QWidget* CreateEffectPage();
  void RebuildRowsFromJob();
  void AppendRow(const QString& caption, TWmItemRow row);
  void SelectRow(int row);
  // Makes the layer of a text item: its box filled with the background or clear, the text on it.
  QGraphicsPixmapItem* MakeTextLayer(const std::string& text, const TWmFont& font, QSize box, bool hasBack,
                                     int32_t backColor, QPointF topLeft, int alpha);
  // The selected text row's layer made again after a change of its text or font.
  void RebuildSelectedText();
  void ShowRowControls(int row);
  void MoveRow(int from, int to);
  void ShowLatestFrame();
  void RenderPausedFrame();
  void EndEditing();
  int LayerRow(const QGraphicsPixmapItem* layer) const;

  TEditHost& FHost;
  int FJobRow = -1;
  int FEditRow = -1;
  bool FUpdatingControls = false;
  // Read by the player's thread.
  std::atomic<int> FBrightness{kBrightnessDefault}, FContrast{kContrastDefault}, FSaturation{kSaturationDefault},
      FExposure{kExposureDefault};
  std::atomic<int> FCropTop{0}, FCropLeft{0}, FCropBottom{0}, FCropRight{0};
  std::mutex FFrameMutex;
  TBitmap24 FLastFrame;    // untouched copy of the last frame the player delivered
  TBitmap24 FViewFrame;    // the last frame as the view is to show it
  int64_t FViewPts = 0;
  bool FViewUpdatePending = false;
};
