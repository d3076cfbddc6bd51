/*
 * Runs the Crop dialog for the host's selected job. Each showing opens the job's source in a
 * player whose hook hands over every decoded frame, fits the first frame into a fixed canvas and
 * puts a rectangle tracker over the fitted picture at the job's stored margins. The four margin
 * fields and the tracker keep each other in step: a drag turns the tracker's geometry into
 * margins, and a field change moves one axis of the tracker. The player's thread copies frames
 * into a bitmap under a mutex, and a 100 ms timer paints the latest one. Ok writes the margins
 * back to the job, both in picture pixels and scaled to even video pixels.
 */
#include "editing/WinCrop.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "conversion/run/ProgressTexts.h"
#include "media/FFUtils.h"
#include "qthost/VideoSurfaceWidget.h"
#include "settings/GlobalObject.h"
#include "widgets/ImageButton.h"
#include "widgets/RectTracker.h"
#include "widgets/ShortName.h"
#include "widgets/TrackBar.h"

namespace {

// The colour the canvas shows wherever no picture has been drawn, including the bands left by
// fitting.
const QColor SkyBlue(166, 202, 240);
constexpr int PictureBoxWidth = 370, PictureBoxHeight = 253;

QString Q(const std::string& text) { return QString::fromStdString(text); }


// Makes one of the four margin fields, limited to 0..9999 picture pixels, so SetMargins clamps any
// stored margin into that range.
QSpinBox* MarginField(QWidget* parent) {
  auto* field = new QSpinBox(parent);
  field->setRange(0, 9999);
  field->setSingleStep(1);
  // The arrows only: a typed value would skip the tracker's rules.
  field->findChild<QLineEdit*>()->setReadOnly(true);
  return field;
}

// Maps a job's zoom mode to the hidden combo's row. Index -1 clears the selection, and btnOkClick
// then leaves the job's mode untouched. Any other unknown mode falls to row 0, so Ok would store
// "full" for it.
int ZoomItem(const std::string& mode) {
  if (mode == "full") return 0;
  if (mode == "lbox") return 1;
  // The list has two items; these two modes leave it without a selection.
  if (mode == "orig" || mode == "cent") return -1;
  return 0;
}

}  // namespace

// For example, a 10-pixel picture margin on a 1920-wide video shown 370 wide gives 10 * 1920 / 370
// = 51.89, which rounds to 52. A picture size of 0, or one equal to the video size, keeps the
// margin unscaled.
int32_t EvenVideoMargin(int32_t pictureMargin, int32_t videoSize, int32_t pictureSize) {
  double value = pictureMargin;
  if (pictureSize > 0 && videoSize != pictureSize) value = value * videoSize / pictureSize;
  return static_cast<int32_t>(2 * (RoundHalfEven(value) / 2));
}

TfrmCrop::TfrmCrop(TEditHost& host, QWidget* parent) : QDialog(parent), FHost(host) {
  setObjectName(QStringLiteral("frmCrop"));
  setWindowTitle(QStringLiteral("Crop"));
  setFixedSize(615, 435);

  imgPreview = new QLabel(this);
  imgPreview->setObjectName(QStringLiteral("imgPreview"));
  imgPreview->setFixedSize(PictureBoxWidth, PictureBoxHeight);
  FCanvas = QImage(PictureBoxWidth, PictureBoxHeight, QImage::Format_RGB32);
  FCanvas.fill(SkyBlue);
  imgPreview->setPixmap(QPixmap::fromImage(FCanvas));
  // The player renders into this surface, but the dialog draws frames itself from the hook, so the
  // surface stays hidden.
  pan1 = new TVideoSurfaceWidget(this);
  pan1->setFixedSize(33, 41);
  pan1->hide();

  lblSourceName = new QLabel(QStringLiteral("_"), this);
  lblSourceName->setFixedWidth(290);
  lblPTS = new QLabel(QStringLiteral("_"), this);
  lblLength = new QLabel(QStringLiteral("_"), this);

  pageEdit = new QTabWidget(this);
  auto* tabCrop = new QWidget;
  pageEdit->addTab(tabCrop, QStringLiteral("Crop"));
  grpbxCrop = new QGroupBox(QStringLiteral("Crop Size"), tabCrop);
  spedUp = MarginField(grpbxCrop);
  spedDown = MarginField(grpbxCrop);
  spedLeft = MarginField(grpbxCrop);
  spedRight = MarginField(grpbxCrop);
  btnReset = new QPushButton(QStringLiteral("Reset"), grpbxCrop);
  auto* fields = new QGridLayout(grpbxCrop);
  fields->addWidget(new QLabel(QStringLiteral("Up"), grpbxCrop), 0, 0);
  fields->addWidget(spedUp, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("Down"), grpbxCrop), 1, 0);
  fields->addWidget(spedDown, 1, 1);
  fields->addWidget(new QLabel(QStringLiteral("Left"), grpbxCrop), 2, 0);
  fields->addWidget(spedLeft, 2, 1);
  fields->addWidget(new QLabel(QStringLiteral("Right"), grpbxCrop), 3, 0);
  fields->addWidget(spedRight, 3, 1);
  fields->addWidget(btnReset, 4, 1);
  cmbZoom = new QComboBox(tabCrop);
  cmbZoom->addItems({QStringLiteral("Full screen"), QStringLiteral("Letterbox")});
  cmbZoom->hide();
  auto* tabLayout = new QVBoxLayout(tabCrop);
  tabLayout->addWidget(grpbxCrop);
  tabLayout->addStretch(1);

  imgbtnPlay = ImageButton(this, style()->standardIcon(QStyle::SP_MediaPlay));
  imgbtnpause = ImageButton(this, style()->standardIcon(QStyle::SP_MediaPause));
  trcPreview = new TTrackBar(this);
  trcPreview->setObjectName(QStringLiteral("trcPreview"));
  btnDefault = new QPushButton(QStringLiteral("&Default"), this);
  btnOk = new QPushButton(QStringLiteral("Ok"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);

  auto* layout = new QVBoxLayout(this);
  auto* info = new QGridLayout;
  info->addWidget(new QLabel(QStringLiteral("Source File:"), this), 0, 0);
  info->addWidget(lblSourceName, 0, 1);
  info->addWidget(new QLabel(QStringLiteral("Time:"), this), 0, 2);
  info->addWidget(lblPTS, 0, 3);
  info->addWidget(new QLabel(QStringLiteral("Length:"), this), 0, 4);
  info->addWidget(lblLength, 0, 5);
  info->setColumnStretch(3, 1);
  info->setColumnStretch(5, 1);
  layout->addLayout(info);
  auto* middle = new QHBoxLayout;
  middle->addWidget(imgPreview, 0, Qt::AlignTop);
  middle->addWidget(pageEdit, 1);
  layout->addLayout(middle);
  auto* playback = new QHBoxLayout;
  playback->addWidget(imgbtnPlay);
  playback->addWidget(imgbtnpause);
  playback->addWidget(trcPreview, 1);
  layout->addLayout(playback);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnDefault);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  // Over the picture, outside every layout: the dialog places it.
  RectTracker = new TRectTracker(this);
  RectTracker->setObjectName(QStringLiteral("RectTracker"));
  RectTracker->raise();

  // Paints the latest hooked frame ten times a second; FormShow starts it and done stops it.
  Timer = new QTimer(this);
  Timer->setInterval(100);

  connect(RectTracker, &TRectTracker::MouseDown, this, [this](Qt::MouseButton, const QPoint&) { RectTrackerMouseDown(); });
  connect(RectTracker, &TRectTracker::MouseMove, this, &TfrmCrop::RectTrackerMouseMove);
  connect(spedUp, &QSpinBox::valueChanged, this, &TfrmCrop::spedUpChange);
  connect(spedDown, &QSpinBox::valueChanged, this, &TfrmCrop::spedDownChange);
  connect(spedLeft, &QSpinBox::valueChanged, this, &TfrmCrop::spedLeftChange);
  connect(spedRight, &QSpinBox::valueChanged, this, &TfrmCrop::spedRightChange);
  connect(btnReset, &QPushButton::clicked, this, &TfrmCrop::btnResetClick);
  connect(btnDefault, &QPushButton::clicked, this, &TfrmCrop::btnDefaultClick);
  connect(btnOk, &QPushButton::clicked, this, &TfrmCrop::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmCrop::btnCancelClick);
  connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmCrop::imgbtnPlayClick);
  connect(imgbtnpause, &QToolButton::clicked, this, &TfrmCrop::imgbtnpauseClick);
  connect(Timer, &QTimer::timeout, this, &TfrmCrop::TimerTimer);
  // A drag seeks once, when the button comes up; keyboard steps seek at once.
  connect(trcPreview, &QSlider::valueChanged, this, &TfrmCrop::trcPreviewChange);
  connect(trcPreview, &TTrackBar::LeftButtonReleased, this, &TfrmCrop::trcPreviewChange);

  // With the hook on, every frame reaches FFPlayerHook, which is the only source of the preview
  // picture.
  FFPlayer.SetHook(true);
  FFPlayer.SetOnFileOpen([this](TFFPlayer* sender, int64_t duration, int32_t, int32_t, int32_t&, int32_t&) {
    FFPlayerFileOpen(sender, duration);
  });
  FFPlayer.SetOnHook([this](TFFPlayer* sender, TBitmap24& bitmap, int64_t pts) { FFPlayerHook(sender, bitmap, pts); });
  FFPlayer.SetOnPosition([this](TFFPlayer* sender, int64_t pts) { FFPlayerPosition(sender, pts); });
  FFPlayer.SetOnState([this](TFFPlayer* sender, TPlayState state) { FFPlayerState(sender, state); });
  if (!FFPlayer.LibrariesLoaded()) FFPlayer.LoadLibraries(MediaLibraryFolder());
}

TfrmCrop::~TfrmCrop() {
  // No event may reach a half-destroyed dialog, and the player's thread stops before the
  // frame it copies into goes.
  FFPlayer.ClearHandlers();
  FFPlayer.Close(true);
}

void TfrmCrop::showEvent(QShowEvent* event) {
  // A window restored by the window system is not a new showing, so the player is not reopened.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

// Leaves the dialog showing no playback; the tracker and fields keep whatever state they had.
void TfrmCrop::OpenFailed() {
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(false);
}

void TfrmCrop::FormShow() {
  layout()->activate();  // the picture's place is known before the tracker goes on it
  lblSourceName->clear();
  lblPTS->clear();
  lblLength->clear();
  // Starts from "nothing open" so that any early return leaves Ok writing nothing and Play doing
  // nothing useful. The timer still runs, but it draws nothing while the bitmap is empty.
  UserPaused = true;
  PlayStopped = true;
  FFileOpen = false;
  FHasVideo = false;
  Timer->start();
  FRow = FHost.EditRow();
  if (FRow < 0) return OpenFailed();
  const TlvFilesRecord& job = FHost.EditJob(FRow);
  cmbZoom->setCurrentIndex(ZoomItem(job.ZoomMode));

  // Clears any picture left over from an earlier showing before the new source is opened.
  FCanvas.fill(SkyBlue);
  imgPreview->setPixmap(QPixmap::fromImage(FCanvas));
  if (!FFPlayer.LibrariesLoaded() && !FFPlayer.LoadLibraries(MediaLibraryFolder())) return OpenFailed();
  if (!FFPlayer.Open(job.SourcePath, pan1, false)) return OpenFailed();
  FFileOpen = true;
  UserPaused = false;
  PlayStopped = false;
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);

  TAVProbe& probe = FFPlayer.Probe();
  TVideoStreamInfo video;
  // Without a video stream there is no picture to crop, so the tracker is hidden and the fields
  // are zeroed and locked.
  FHasVideo = probe.VideoStreamCount() > 0 && probe.GetVideoStreamInfo(probe.FirstVideoStream(), video);
  if (!FHasVideo) {
    RectTracker->setEnabled(false);
    RectTracker->hide();
    SetMargins(0, 0, 0, 0);
    for (QSpinBox* field : {spedUp, spedDown, spedLeft, spedRight}) field->setEnabled(false);
  } else {
    VideoWidth = video.Width;
    VideoHeight = video.Height;
    const TBitmap24& frame = FFPlayer.CurrentFrame();
    DrawFrame(frame);
    const TFitRect fit = FitPicture(frame.Width, frame.Height, PictureBoxWidth, PictureBoxHeight);
    // The picture's place is the label's position plus the fit offset. For example, a label at
    // (10, 40) with the fit starting at (0, 12) puts PictureLeft at 10 and PictureTop at 52.
    // Fitting the same frame size again gives the rectangle DrawFrame used.
    PictureLeft = imgPreview->x() + fit.Left;
    PictureTop = imgPreview->y() + fit.Top;
    PictureWidth = LimitWidth = fit.Right - fit.Left;
    PictureHeight = LimitHeight = fit.Bottom - fit.Top;
    // The stored margins pass through the fields first, so the tracker is placed from clamped
    // values.
    SetMargins(job.CropTopView, job.CropBottomView, job.CropLeftView, job.CropRightView);
    PlaceTrackerFromMargins();
    RectTracker->setEnabled(true);
    RectTracker->show();
    RectTracker->raise();
    for (QSpinBox* field : {spedUp, spedDown, spedLeft, spedRight}) field->setEnabled(true);
  }
  // ShortenedName shortens a long path for the label; the tooltip keeps the full path.
  lblSourceName->setText(ShortenedName(Q(job.SourcePath), 50, 44));
  lblSourceName->setToolTip(Q(job.SourcePath));
  TFileStreamInfo file;
  if (probe.GetFileStreamInfo(file)) lblLength->setText(Q(FormatSeconds(file.Duration)) + QStringLiteral(" Second"));
  RectTracker->update();
}

void TfrmCrop::DrawFrame(const TBitmap24& frame) {
  const TFitRect fit = FitPicture(frame.Width, frame.Height, PictureBoxWidth, PictureBoxHeight);
  // An empty fit, for example for a frame of zero size, leaves the canvas as it is.
  if (fit.Right <= fit.Left || fit.Bottom <= fit.Top) return;
  // The QImage wraps the frame's pixels without copying them, so `frame` must stay alive until
  // drawImage returns. TimerTimer passes its own local copy for this reason.
  const QImage picture(frame.Pixels.data(), frame.Width, frame.Height, frame.Stride, QImage::Format_BGR888);
  QPainter painter(&FCanvas);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(fit.Left, fit.Top, fit.Right - fit.Left, fit.Bottom - fit.Top), picture);
  painter.end();
  imgPreview->setPixmap(QPixmap::fromImage(FCanvas));
}

void TfrmCrop::SetMargins(int32_t up, int32_t down, int32_t left, int32_t right) {
  // Blocked signals keep these programmatic values from reaching MarginChanged and moving the
  // tracker back.
  const QSignalBlocker blockUp(spedUp), blockDown(spedDown), blockLeft(spedLeft), blockRight(spedRight);
  spedUp->setValue(up);
  spedDown->setValue(down);
  spedLeft->setValue(left);
  spedRight->setValue(right);
  // The values are read back rather than taken from the arguments, so the Last fields hold what
  // the spin range accepted.
  LastUp = spedUp->value();
  LastDown = spedDown->value();
  LastLeft = spedLeft->value();
  LastRight = spedRight->value();
}

void TfrmCrop::PlaceTrackerFromMargins() {
  // For example, PictureLeft 10, PictureWidth 370, left 20 and right 30 give x 30 and width 320.
  RectTracker->setGeometry(PictureLeft + spedLeft->value(), PictureTop + spedUp->value(),
                           PictureWidth - spedRight->value() - spedLeft->value(),
                           PictureHeight - spedDown->value() - spedUp->value());
}

// The tracker's position at the press. RectTrackerMouseMove falls back to it when a drag pushes
// past the right or bottom limit.
void TfrmCrop::RectTrackerMouseDown() {
  PressTop = RectTracker->y();
  PressLeft = RectTracker->x();
}

// Keeps the tracker on the picture while it is dragged, then shows its margins.
void TfrmCrop::RectTrackerMouseMove(const QPoint& position) {
  // Marks the drag in progress, so that MarginChanged ignores any field change made while the
  // tracker moves.
  TrackerUpdating = true;
  TRectTracker& t = *RectTracker;
  const auto innerRight = [&] { return t.x() + t.width() - 2; };
  const auto innerBottom = [&] { return t.y() + t.height() - 2; };
  // The tracker's inner edge is 2 pixels in from its frame. Left of the picture it snaps back to
  // the current left margin, and above the picture it snaps to the picture's top.
  if (t.x() + 2 < PictureLeft + 3) t.move(PictureLeft + spedLeft->value(), t.y());
  if (t.y() + 2 < PictureTop + 3) t.move(t.x(), PictureTop);
  // When the mouse is at or past the right limit, the width shrinks so that the current right
  // margin is kept. The next line caps any width larger than the limit.
  if (innerRight() > LimitWidth && position.x() >= LimitWidth - (t.x() - PictureLeft))
    t.resize(LimitWidth - (t.x() - PictureLeft) - spedRight->value(), t.height());
  if (t.width() > LimitWidth) t.resize(LimitWidth - (t.x() - PictureLeft), t.height());
  if (innerBottom() > LimitHeight && position.y() >= LimitHeight - (t.y() - PictureTop))
    t.resize(t.width(), LimitHeight - (t.y() - PictureTop));
  if (t.height() > LimitHeight) t.resize(t.width(), LimitHeight - (t.y() - PictureTop));
  // If the edges are still past the limits, the press position comes back and the size is
  // stretched from there to the limit, on one or both axes.
  const bool pastRight = innerRight() - PictureLeft > LimitWidth, pastBottom = innerBottom() - PictureTop > LimitHeight;
  if (pastRight && pastBottom) {
    t.setGeometry(PressLeft, PressTop, LimitWidth - (PressLeft - PictureLeft), LimitHeight - (PressTop - PictureTop));
  } else if (pastRight) {
    t.setGeometry(PressLeft, t.y(), LimitWidth - (PressLeft - PictureLeft), t.height());
  } else if (pastBottom) {
    t.setGeometry(t.x(), PressTop, t.width(), LimitHeight - (PressTop - PictureTop));
  }
  // The margins come from the final geometry. For example, PictureTop 20, PictureHeight 200, y 50
  // and height 120 give up 30 and down 50. A negative value becomes 0 before it reaches the
  // fields.
  const int32_t up = t.y() - PictureTop;
  const int32_t down = PictureHeight - t.height() - up;
  const int32_t left = t.x() - PictureLeft;
  const int32_t right = PictureWidth - t.width() - left;
  SetMargins(std::max(up, 0), std::max(down, 0), std::max(left, 0), std::max(right, 0));
  TrackerUpdating = false;
}

void TfrmCrop::MarginChanged(bool vertical, QSpinBox* changed, int32_t& last) {
  if (TrackerUpdating) return;
  TRectTracker& t = *RectTracker;
  // The crop rectangle cannot shrink below the tracker's smallest size.
  if ((vertical ? t.height() : t.width()) <= TRectTracker::MinimumSide && changed->value() >= last) {
    const QSignalBlocker block(changed);
    changed->setValue(last);
  } else if (vertical) {
    t.setGeometry(t.x(), PictureTop + spedUp->value(), t.width(), PictureHeight - spedDown->value() - spedUp->value());
    // The press origin follows the new edge, so a later drag's fallback starts from where the
    // fields put the tracker.
    PressTop = spedUp->value() + PictureTop;
  } else {
    t.setGeometry(PictureLeft + spedLeft->value(), t.y(), PictureWidth - spedRight->value() - spedLeft->value(),
                  t.height());
    PressLeft = spedLeft->value() + PictureLeft;
  }
  // Both fields of the axis are recorded, because either one may have been reverted or accepted.
  if (vertical) {
    LastUp = spedUp->value();
    LastDown = spedDown->value();
  } else {
    LastLeft = spedLeft->value();
    LastRight = spedRight->value();
  }
}

// Each field passes its axis and its own last value, so that a rejected change can be rolled back.
void TfrmCrop::spedUpChange() { MarginChanged(true, spedUp, LastUp); }
void TfrmCrop::spedDownChange() { MarginChanged(true, spedDown, LastDown); }
void TfrmCrop::spedLeftChange() { MarginChanged(false, spedLeft, LastLeft); }
void TfrmCrop::spedRightChange() { MarginChanged(false, spedRight, LastRight); }

void TfrmCrop::btnResetClick() {
  SetMargins(0, 0, 0, 0);
  // Zero margins mean the tracker covers the whole fitted picture.
  RectTracker->setGeometry(PictureLeft, PictureTop, PictureWidth, PictureHeight);
}

void TfrmCrop::btnOkClick() {
  // Without an open file nothing was chosen for this job: its crop stays as it was.
  if (FFileOpen && FRow >= 0) {
    TlvFilesRecord& job = FHost.EditJob(FRow);
    job.CropTopView = spedUp->value();
    job.CropLeftView = spedLeft->value();
    job.CropBottomView = spedDown->value();
    job.CropRightView = spedRight->value();
    // The view margins are stored as entered. The video margins scale vertical values by the
    // heights and horizontal ones by the widths.
    job.CropTop = EvenVideoMargin(job.CropTopView, VideoHeight, PictureHeight);
    job.CropBottom = EvenVideoMargin(job.CropBottomView, VideoHeight, PictureHeight);
    job.CropLeft = EvenVideoMargin(job.CropLeftView, VideoWidth, PictureWidth);
    job.CropRight = EvenVideoMargin(job.CropRightView, VideoWidth, PictureWidth);
    // With no combo selection, index -1, the job's zoom mode stays as it was.
    if (cmbZoom->currentIndex() == 0) job.ZoomMode = "full";
    if (cmbZoom->currentIndex() == 1) job.ZoomMode = "lbox";
  }
  accept();
}

void TfrmCrop::imgbtnPlayClick() {
  // A paused player resumes. After the end of the file (PlayStopped) the source is reopened. While
  // playing, the click does nothing.
  if (UserPaused) {
    FFPlayer.Resume();
  } else if (PlayStopped) {
    if (FRow < 0 || !FFPlayer.Open(FHost.EditJob(FRow).SourcePath, pan1, false)) return OpenFailed();
  } else {
    return;
  }
  UserPaused = false;
  PlayStopped = false;
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);
}

void TfrmCrop::imgbtnpauseClick() {
  // The flags change before Pause, so any frame the hook receives after the click is not kept.
  UserPaused = true;
  PlayStopped = false;
  FFPlayer.Pause();
  imgbtnPlay->setEnabled(true);
  imgbtnpause->setEnabled(false);
}

void TfrmCrop::TimerTimer() {
  TBitmap24 frame;
  {
    // The copy is made under the lock and painting happens outside it, so the player's thread
    // waits only for the copy.
    std::lock_guard lock(FFrameMutex);
    if (FFrameBitmap.Empty()) return;
    frame = FFrameBitmap;
  }
  DrawFrame(frame);
}

void TfrmCrop::trcPreviewChange() {
  // SeekGuard skips the value resets made in FFPlayerFileOpen. While the left button is held, the
  // seek waits for the release signal.
  if (SeekGuard || (QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
  const int64_t maximum = trcPreview->maximum(), position = trcPreview->value();
  // The slider runs from 0 to its width in pixels. For example, value 150 of 300 on a
  // 10,000,000-unit file seeks to 5,000,000. A target that truncates to 0 or less, including the
  // slider's start, seeks nothing.
  if (maximum <= 0 || FileDuration * position / maximum <= 0) return;
  FFPlayer.Seek(static_cast<int64_t>(std::trunc(static_cast<double>(position) / maximum * FileDuration)), 0, false);
}

void TfrmCrop::FFPlayerFileOpen(TFFPlayer*, int64_t duration) {
  FileDuration = duration;
  // The duration is divided by 1,000,000 and rounded halves-to-even before FormatClock shows it.
  lblLength->setText(Q(FormatClock(RoundHalfEven(static_cast<double>(duration) / 1000000))));
  lblPTS->setText(QStringLiteral("0.0"));
  SeekGuard = true;
  // One slider step per pixel of its width.
  trcPreview->setMaximum(trcPreview->width());
  trcPreview->SetSelection(0, 0);
  trcPreview->SetThumbVisible(duration > 0);
  trcPreview->setValue(0);
  SeekGuard = false;
}

void TfrmCrop::FFPlayerHook(TFFPlayer*, TBitmap24& bitmap, int64_t) {
  // Runs on the player's thread. Frames that arrive while paused or stopped are not kept, so the
  // preview keeps the last played picture.
  if (PlayStopped || UserPaused) return;
  std::lock_guard lock(FFrameMutex);
  FFrameBitmap = bitmap;
}

void TfrmCrop::FFPlayerPosition(TFFPlayer*, int64_t pts) {
  lblPTS->setText(Q(FormatClock(RoundHalfEven(static_cast<double>(pts) / 1000000))));
}

void TfrmCrop::FFPlayerState(TFFPlayer*, TPlayState state) {
  // A pause coming from the player leaves the buttons as a user pause would.
  if (state == psPause) {
    UserPaused = true;
    PlayStopped = false;
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
  } else if (state == psEnd) {
    // At the end the player rewinds and pauses. PlayStopped is set, and the Play button checks it
    // after UserPaused.
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
    PlayStopped = true;
    FFPlayer.Seek(0, 0, false);
    FFPlayer.Pause();
  }
}

void TfrmCrop::done(int result) {
  // Close(true) runs before the bitmap is cleared, and the cleared bitmap means the next showing's
  // timer starts with nothing to draw.
  FFPlayer.Close(true);
  {
    std::lock_guard lock(FFrameMutex);
    FFrameBitmap = TBitmap24();
  }
  PlayStopped = true;
  Timer->stop();
  QDialog::done(result);
}
