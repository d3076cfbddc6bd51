/*
 * Runs the Trim dialog: the selected job's source plays into a visible surface, with a slider
 * whose range is its own width in pixels. Set Start and Set End take the player's current position
 * and mark the slider's selection at the thumb. TrimChoice turns the chosen start and end into the
 * job's start, length and column seconds when Ok is pressed. SeekGuard keeps position reports from
 * moving the thumb during a drag and for 300 ms after the seek it triggers.
 */
#include "editing/WinTrim.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "media/FFUtils.h"
#include "qthost/VideoSurfaceWidget.h"
#include "settings/GlobalObject.h"
#include "widgets/ImageButton.h"
#include "widgets/ShortName.h"
#include "widgets/TrackBar.h"

namespace {

// Times here count 1000 of these units to a millisecond, and 1,000,000 to a second in
// ColumnSeconds.
constexpr int64_t OneMillisecond = 1000;
constexpr int SeekGuardMs = 300;  // playback keeps off the thumb this long after a seek

QString Q(const std::string& text) { return QString::fromStdString(text); }


}  // namespace

// For example, with duration 60,000,000, start 10,000,000 and end 40,000,000, the length is
// 30,000,000, TrimLength is 30,000,000 and the column shows 30. With end 0 the length becomes the
// duration; that equals the duration, so TrimLength is 0, and the column shows (60,000,000 -
// 10,000,000) / 1,000,000 = 50.
TTrimChoice TrimChoice(int64_t start, int64_t end, int64_t duration) {
  // An inconsistent choice (start after end, end beyond the file) keeps the file to its end.
  const bool consistent = start >= 0 && end > 0 && start < end && end <= duration;
  const int64_t length = consistent ? end - start : duration;
  TTrimChoice choice;
  // A file of zero or unknown length returns the choice as TTrimChoice constructs it.
  if (length <= 0) return choice;
  choice.TrimStart = start > 0 ? start : 0;
  // Less than a millisecond short of the whole file is the whole file; less than a
  // millisecond long is no part at all.
  const bool whole = length < OneMillisecond || duration - length < OneMillisecond || length == duration;
  choice.TrimLength = whole ? 0 : length;
  // The column shows what the conversion will keep: a length of 0 runs from the start to the
  // end of the file.
  const int64_t kept = choice.TrimLength > 0 ? choice.TrimLength : duration - choice.TrimStart;
  choice.ColumnSeconds = std::max<int64_t>(kept, 0) / 1000000;
  return choice;
}

TfrmTrim::TfrmTrim(TEditHost& host, QWidget* parent) : QDialog(parent), FHost(host) {
  setObjectName(QStringLiteral("frmTrim"));
  setWindowTitle(QStringLiteral("Trim"));
  setFixedSize(598, 460);

  imgPreview = new TVideoSurfaceWidget(this);
  imgPreview->setObjectName(QStringLiteral("imgPreview"));
  imgPreview->setFixedSize(564, 275);
  imgPreview->SetBackground(Qt::black);
  trcPreview = new TTrackBar(this);
  trcPreview->setObjectName(QStringLiteral("trcPreview"));
  // Keyboard steps move the slider one pixel at a time.
  trcPreview->setPageStep(1);
  imgbtnPlay = ImageButton(this, style()->standardIcon(QStyle::SP_MediaPlay), "play");
  imgbtnpause = ImageButton(this, style()->standardIcon(QStyle::SP_MediaPause), "pause");
  lblPTS = new QLabel(QStringLiteral("Play Time"), this);
  lblLength = new QLabel(QStringLiteral("Length"), this);
  btnSetStart = new QPushButton(QStringLiteral("<- &Set Start"), this);
  edtStart = new QLineEdit(QStringLiteral("0"), this);
  edtStart->setReadOnly(true);
  btnSetEnd = new QPushButton(QStringLiteral("Set &End ->"), this);
  edtTrimLength = new QLineEdit(QStringLiteral("0"), this);
  edtTrimLength->setReadOnly(true);
  btnDefault = new QPushButton(QStringLiteral("&Reset"), this);
  btnOk = new QPushButton(QStringLiteral("Ok"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(imgPreview, 0, Qt::AlignHCenter);
  layout->addWidget(trcPreview);
  auto* playback = new QHBoxLayout;
  playback->addWidget(imgbtnPlay);
  playback->addWidget(imgbtnpause);
  playback->addSpacing(12);
  playback->addWidget(lblPTS);
  playback->addStretch(1);
  playback->addWidget(lblLength);
  layout->addLayout(playback);
  auto* span = new QGridLayout;
  span->addWidget(edtStart, 0, 0);
  span->addWidget(btnSetStart, 0, 1);
  span->addWidget(btnSetEnd, 0, 3);
  span->addWidget(edtTrimLength, 0, 4);
  span->setColumnStretch(2, 1);
  layout->addLayout(span);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnDefault);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmTrim::imgbtnPlayClick);
  connect(imgbtnpause, &QToolButton::clicked, this, &TfrmTrim::imgbtnpauseClick);
  connect(btnSetStart, &QPushButton::clicked, this, &TfrmTrim::btnSetStartClick);
  connect(btnSetEnd, &QPushButton::clicked, this, &TfrmTrim::btnSetEndClick);
  connect(btnDefault, &QPushButton::clicked, this, &TfrmTrim::btnDefaultClick);
  connect(btnOk, &QPushButton::clicked, this, &TfrmTrim::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmTrim::btnCancelClick);
  connect(trcPreview, &TTrackBar::LeftButtonPressed, this, &TfrmTrim::trcPreviewMouseDown);
  connect(trcPreview, &TTrackBar::LeftButtonReleased, this, &TfrmTrim::trcPreviewMouseUp);

  FFPlayer.SetOnFileOpen([this](TFFPlayer* sender, int64_t duration, int32_t width, int32_t height,
                                int32_t& screenWidth, int32_t& screenHeight) {
    FFPlayerFileOpen(sender, duration, width, height, screenWidth, screenHeight);
  });
  FFPlayer.SetOnPosition([this](TFFPlayer* sender, int64_t pts) { FFPlayerPosition(sender, pts); });
  FFPlayer.SetOnState([this](TFFPlayer* sender, TPlayState state) { FFPlayerState(sender, state); });
  if (!FFPlayer.LibrariesLoaded()) FFPlayer.LoadLibraries(MediaLibraryFolder());
}

TfrmTrim::~TfrmTrim() {
  // The player stops before the surface it draws into goes, and no event reaches this
  // half-destroyed dialog.
  FFPlayer.ClearHandlers();
  FFPlayer.Close(true);
}

void TfrmTrim::showEvent(QShowEvent* event) {
  // A window restored by the window system is not a new showing.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

int TfrmTrim::SliderPositionOf(int64_t time) const {
  // Scales a time onto the slider's range, multiplying in 64 bits before dividing. For example,
  // maximum 500, duration 100,000,000 and time 25,000,000 give 125. An unknown duration gives 0.
  return FileDuration > 0 ? static_cast<int>(trcPreview->maximum() * time / FileDuration) : 0;
}

void TfrmTrim::FormShow() {
  // The plain title comes back on each showing; failures below return with it and with Ok writing
  // nothing.
  setWindowTitle(QStringLiteral("Trim"));
  lblPTS->clear();
  lblLength->clear();
  FFileOpen = false;
  FRow = FHost.EditRow();
  if (FRow < 0) return;
  if (!FFPlayer.LibrariesLoaded() && !FFPlayer.LoadLibraries(MediaLibraryFolder())) return;
  const TlvFilesRecord& job = FHost.EditJob(FRow);
  // FFPlayerFileOpen reads this panel's size as the screen size the player is given.
  DisplayPanel = imgPreview;
  if (!FFPlayer.Open(job.SourcePath, imgPreview, false)) return;
  FFileOpen = true;

  const QString path = Q(job.SourcePath);
  setWindowTitle(path.size() <= 50 ? path : QStringLiteral("Trim   ") + ShortenedName(path, 50, 50));
  // A negative stored start keeps whatever TrimStartTime already held. The end uses the stored
  // length when it is positive, and otherwise the FileDuration last set by FFPlayerFileOpen.
  if (job.TrimStart >= 0) TrimStartTime = job.TrimStart;
  TrimEndTime = job.TrimLength > 0 ? job.TrimStart + job.TrimLength : FileDuration;
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);
  edtStart->setText(Q(FormatTimeCode(TrimStartTime)));
  edtTrimLength->setText(Q(FormatTimeCode(TrimEndTime)));
  trcPreview->SetSelection(SliderPositionOf(TrimStartTime), SliderPositionOf(TrimEndTime));
}

void TfrmTrim::FFPlayerFileOpen(TFFPlayer*, int64_t duration, int32_t, int32_t, int32_t& screenWidth,
                                int32_t& screenHeight) {
  if (DisplayPanel != nullptr) {
    screenWidth = DisplayPanel->width();
    screenHeight = DisplayPanel->height();
  }
  FileDuration = duration;
  // Opening resets the chosen span and its fields. FormShow then restores the job's stored span
  // after a successful Open.
  TrimStartTime = 0;
  TrimEndTime = 0;
  edtStart->setText(QStringLiteral("0"));
  edtTrimLength->setText(QStringLiteral("0"));
  lblLength->setText(QStringLiteral("Duration:    ") + Q(FormatTimeCode(duration)));
  lblPTS->setText(QStringLiteral("0.0"));
  // The guard keeps the slider's reset here from being taken as a user move.
  SeekGuard = true;
  trcPreview->setEnabled(true);
  trcPreview->setMaximum(trcPreview->width());
  trcPreview->SetSelection(0, 0);
  trcPreview->SetThumbVisible(duration > 0);
  trcPreview->setValue(0);
  SeekGuard = false;
}

void TfrmTrim::FFPlayerPosition(TFFPlayer*, int64_t pts) {
  lblPTS->setText(QStringLiteral("Time:    ") + Q(FormatTimeCode(pts)));
  // The thumb follows playback unless a drag or a recent seek holds it.
  if (!SeekGuard && FileDuration != 0) trcPreview->setValue(SliderPositionOf(pts));
}

void TfrmTrim::FFPlayerState(TFFPlayer*, TPlayState state) {
  // Only the end of the file is handled: the player rewinds and pauses, and the slider stays off
  // until Play turns it on again.
  if (state != psEnd) return;
  trcPreview->setValue(0);
  FFPlayer.Seek(0, 4, false);
  FFPlayer.Pause();
  imgbtnPlay->setEnabled(true);
  imgbtnpause->setEnabled(false);
  trcPreview->SetSelection(0, 0);
  trcPreview->setEnabled(false);
  lblPTS->setText(QStringLiteral("00:00:00"));
  lblLength->setText(QStringLiteral("00:00:00"));
}

// Holds the thumb still while the user drags it; trcPreviewMouseUp releases it later.
void TfrmTrim::trcPreviewMouseDown() { SeekGuard = true; }

void TfrmTrim::trcPreviewMouseUp() {
  // For example, value 250 of 500 on a 100,000,000-unit file targets 50,000,000. A maximum of 0 is
  // treated as 1, so the division cannot fail.
  const double target = static_cast<double>(trcPreview->value()) / std::max(trcPreview->maximum(), 1) * FileDuration;
  FFPlayer.Seek(static_cast<int64_t>(std::trunc(target)), 0, false);
  // The pictures before the seek target still arrive for a moment; they must not pull the
  // thumb back. The guard ends after a while without holding up the window meanwhile.
  QTimer::singleShot(SeekGuardMs, this, [this] { SeekGuard = false; });
}

void TfrmTrim::imgbtnPlayClick() {
  FFPlayer.Resume();
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);
  trcPreview->setEnabled(true);
}

void TfrmTrim::imgbtnpauseClick() {
  FFPlayer.Pause();
  imgbtnpause->setEnabled(false);
  imgbtnPlay->setEnabled(true);
}

void TfrmTrim::btnSetStartClick() {
  const int64_t position = FFPlayer.CurrentPosition();
  // A position of 0 or less is ignored, so only Reset puts the start back at 0.
  if (position <= 0) return;
  TrimStartTime = position;
  edtStart->setText(Q(FormatTimeCode(position)));
  trcPreview->SetSelStart(trcPreview->value());
}

void TfrmTrim::btnSetEndClick() {
  const int64_t position = FFPlayer.CurrentPosition();
  if (position <= 0) return;
  TrimEndTime = position;
  edtTrimLength->setText(Q(FormatTimeCode(position)));
  trcPreview->SetSelEnd(trcPreview->value());
}

void TfrmTrim::btnDefaultClick() {
  TrimStartTime = 0;
  TrimEndTime = FileDuration;
  edtStart->setText(QStringLiteral("00:00:00"));
  edtTrimLength->setText(Q(FormatTimeCode(FileDuration)));
  // The selection spans the whole slider, matching a span from 0 to the full duration.
  trcPreview->SetSelection(0, trcPreview->maximum());
}

void TfrmTrim::btnOkClick() {
  // Without an open file the dialog holds nothing chosen for this job: the record stays.
  if (FFileOpen && FRow >= 0) {
    const TTrimChoice choice = TrimChoice(TrimStartTime, TrimEndTime, FileDuration);
    TlvFilesRecord& job = FHost.EditJob(FRow);
    job.TrimStart = choice.TrimStart;
    job.TrimLength = choice.TrimLength;
    // Updates the job's trimmed-length column with the seconds kept.
    if (choice.ColumnSeconds >= 0) FHost.SetTrimmedLength(FRow, std::to_string(choice.ColumnSeconds));
  }
  accept();
}

void TfrmTrim::done(int result) {
  // Closes the player on every way out, so the next FormShow opens the source afresh.
  FFPlayer.Close(false);
  QDialog::done(result);
}
