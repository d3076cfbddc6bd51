/*
 * Builds the preview group box and drives the shared player from it. The box holds a video panel,
 * a position bar, two time labels, play, pause, stop and snapshot buttons, and mute and volume
 * controls. Clicks open, pause, resume or close the player, and the player's callbacks fill in the
 * duration, the running time and the end of play. UserPaused and PlayStopped decide what Play and
 * Stop do next. Volume and mute are read from the settings when the pane is shown and written when
 * the user changes them.
 */
#include "preview/PreviewPane.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "media/FFUtils.h"
#include "platform/Platform.h"
#include "preview/Snapshot.h"
#include "qthost/VideoSurfaceWidget.h"
#include "settings/GlobalObject.h"
#include "widgets/CameraIcon.h"
#include "widgets/ImageButton.h"
#include "widgets/TrackBar.h"

namespace {

const QString ZeroTime = QStringLiteral("00:00:00");
constexpr QSize PreviewButtonSize(28, 24);


}  // namespace

// Maps a bar position to a time by proportion, truncated toward zero. Position 128 of 256 on a
// duration of 60,000,000 gives 30,000,000. A maximum of 0 or less gives 0.
int64_t PreviewSeekTarget(int position, int maximum, int64_t duration) {
  if (maximum <= 0) return 0;
  return static_cast<int64_t>(std::trunc(static_cast<double>(position) / maximum * static_cast<double>(duration)));
}

TPreviewPane::TPreviewPane(TFFPlayer& player, TSettingsStore& settings, TPreviewHost& host, QWidget* parent)
    : QGroupBox(QStringLiteral("Preview"), parent), FPlayer(player), FSettings(settings), FHost(host) {
  setObjectName(QStringLiteral("grpbxPreview"));
  setFixedWidth(276);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(9, 12, 9, 6);
  layout->setSpacing(3);

  pan1 = new TVideoSurfaceWidget(this);
  pan1->setObjectName(QStringLiteral("pan1"));
  pan1->setFixedSize(256, 183);
  pan1->SetBackground(QColor(128, 128, 128));
  layout->addWidget(pan1, 0, Qt::AlignHCenter);

  trcPreview = new TTrackBar(this);
  trcPreview->setObjectName(QStringLiteral("trcPreview"));
  trcPreview->setEnabled(false);
  layout->addWidget(trcPreview);

  auto* times = new QHBoxLayout;
  lblTime = new QLabel(ZeroTime, this);
  lblTime->setObjectName(QStringLiteral("lblTime"));
  lblPTS = new QLabel(ZeroTime, this);
  lblPTS->setObjectName(QStringLiteral("lblPTS"));
  times->addWidget(lblTime);
  times->addStretch(1);
  times->addWidget(lblPTS);
  layout->addLayout(times);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  imgbtnPlay = ImageButton(this, style()->standardIcon(QStyle::SP_MediaPlay), "play", "imgbtnPlay", PreviewButtonSize);
  imgbtnPAuse = ImageButton(this, style()->standardIcon(QStyle::SP_MediaPause), "pause", "imgbtnPAuse", PreviewButtonSize);
  imgbtnStop = ImageButton(this, style()->standardIcon(QStyle::SP_MediaStop), "stop", "imgbtnStop", PreviewButtonSize);
  imgbtnSnap = ImageButton(this, CameraIcon(16), "capture image", "imgbtnSnap", PreviewButtonSize);
  for (QToolButton* button : {imgbtnPlay, imgbtnPAuse, imgbtnStop, imgbtnSnap}) buttons->addWidget(button);
  buttons->addStretch(1);
  ckMute = new QCheckBox(QStringLiteral("Mute"), this);
  ckMute->setObjectName(QStringLiteral("ckMute"));
  buttons->addWidget(ckMute);
  layout->addLayout(buttons);

  auto* volume = new QHBoxLayout;
  volume->addWidget(new QLabel(QStringLiteral("Volume:"), this));
  trcVolume = new TTrackBar(this);
  trcVolume->setObjectName(QStringLiteral("trcVolume"));
  // The slider's range comes from the setting's definition, so stored values fit onto it.
  trcVolume->setRange(SettingDef(SettingKey::Volume).Min, SettingDef(SettingKey::Volume).Max);
  volume->addWidget(trcVolume, 1);
  layout->addLayout(volume);
  layout->addStretch(1);  // the controls stay together below the picture

  connect(imgbtnPlay, &QToolButton::clicked, this, &TPreviewPane::imgbtnPlayClick);
  connect(imgbtnPAuse, &QToolButton::clicked, this, &TPreviewPane::imgbtnPauseClick);
  connect(imgbtnStop, &QToolButton::clicked, this, &TPreviewPane::imgbtnStopClick);
  connect(imgbtnSnap, &QToolButton::clicked, this, &TPreviewPane::imgbtnSnapClick);
  connect(trcPreview, &TTrackBar::LeftButtonReleased, this, &TPreviewPane::trcPreviewMouseUp);
  connect(trcVolume, &QSlider::valueChanged, this, &TPreviewPane::trcVolumeChange);
  connect(trcVolume, &TTrackBar::LeftButtonReleased, this, &TPreviewPane::trcVolumeMouseUp);
  connect(ckMute, &QCheckBox::toggled, this, &TPreviewPane::ckMuteClick);

  // The window's own hook does nothing, so no picture is converted for it.
  FPlayer.SetHook(true);
  // The callbacks capture this pane, so the destructor clears them and none can run after the pane
  // is gone.
  FPlayer.SetOnFileOpen([this](TFFPlayer* sender, int64_t duration, int32_t width, int32_t height, int32_t& screenWidth,
                               int32_t& screenHeight) {
    FFPlayerFileOpen(sender, duration, width, height, screenWidth, screenHeight);
  });
  FPlayer.SetOnPosition([this](TFFPlayer* sender, int64_t pts) { FFPlayerPosition(sender, pts); });
  FPlayer.SetOnState([this](TFFPlayer* sender, TPlayState state) { FFPlayerState(sender, state); });
}

TPreviewPane::~TPreviewPane() { FPlayer.ClearHandlers(); }

void TPreviewPane::FormShow() {
  SetButtons(true, false, false, false);
  PlayAfterAdd = false;
  trcPreview->setEnabled(false);
  trcVolume->setRange(SettingDef(SettingKey::Volume).Min, SettingDef(SettingKey::Volume).Max);
  // A stored 0 (or none) leaves the player at its own full volume until the slider moves.
  trcVolume->setValue(VolumeSliderPosition(FSettings.Volume()));
  const int mute = FSettings.Mute();
  // A stored mute value other than 0 or 1 leaves the box as it is.
  if (mute == 1 || mute == 0) ckMute->setChecked(mute == 1);
}

void TPreviewPane::SetButtons(bool play, bool pause, bool stop, bool snap) {
  imgbtnPlay->setEnabled(play);
  imgbtnPAuse->setEnabled(pause);
  imgbtnStop->setEnabled(stop);
  imgbtnSnap->setEnabled(snap);
}

void TPreviewPane::imgbtnPlayClick() {
  // After Pause, Play only resumes the open file instead of opening it again.
  if (UserPaused) {
    UserPaused = false;
    PlayStopped = false;
    imgbtnPAuse->setEnabled(true);
    imgbtnPlay->setEnabled(false);
    imgbtnSnap->setEnabled(true);
    FPlayer.Resume();
    return;
  }
  // The media libraries load on the first Play; a failure is logged and nothing opens.
  if (!FPlayer.LibrariesLoaded() && !FPlayer.LoadLibraries(MediaLibraryFolder())) {
    FHost.AppendLog(FPlayer.LastErrorMessage());
    return;
  }
  // FFPlayerFileOpen reads DisplayPanel to size the picture to the panel.
  DisplayPanel = pan1;
  if (FHost.JobCount() == 0) {
    // Add plays the first of the files it adds. When the user cancels, nothing is waiting for
    // the next Add to play.
    PlayAfterAdd = true;
    FHost.RunAdd();
    PlayAfterAdd = false;
    return;
  }
  // With no selection, the first row is selected; if no row is selected even then, nothing opens.
  if (FHost.SelectedRow() < 0) FHost.SelectAndFocusRow(0);
  if (const int row = FHost.SelectedRow(); row >= 0) OpenRow(row);
}

void TPreviewPane::OpenRow(int row) {
  // A file that fails to open shows no picture; the player reports why, and Stop goes back.
  FPlayer.Open(FHost.JobSource(row), pan1, false);
  PlayStopped = false;
  UserPaused = false;
  trcPreview->setEnabled(true);
  SetButtons(false, true, true, true);
}

void TPreviewPane::FFPlayerFileOpen(TFFPlayer*, int64_t duration, int32_t frameWidth, int32_t frameHeight,
                                    int32_t& screenWidth, int32_t& screenHeight) {
  FHost.AppendLog(FPlayer.Probe().GetFileInfoText());
  FHost.AppendLog(Format("duration: %.2f, frame size: %dx%d", static_cast<double>(duration) / 1000000, frameWidth,
                         frameHeight));
  FHost.SetAVProbe(&FPlayer.Probe());
  // The size handed back to the player is the panel's; without a panel, the player's values stand.
  if (DisplayPanel != nullptr) {
    screenWidth = DisplayPanel->width();
    screenHeight = DisplayPanel->height();
  }
  PreviewDuration = duration;
  // The duration in microseconds is rounded to whole seconds, half to even, for the total-time
  // label.
  lblPTS->setText(QString::fromStdString(FormatClock(RoundHalfEven(static_cast<double>(duration) / 1000000))));
  // The bar's maximum is its width in pixels, so each pixel is one step, and PreviewSeekTarget
  // scales steps back to time.
  trcPreview->setMaximum(trcPreview->width());
  // A duration of 0 or less shows no thumb, since there is nowhere to seek.
  trcPreview->SetThumbVisible(duration > 0);
  trcPreview->setValue(0);
}

void TPreviewPane::FFPlayerPosition(TFFPlayer*, int64_t pts) {
  lblTime->setText(QString::fromStdString(FormatTimeCode(pts)));
}

void TPreviewPane::FFPlayerState(TFFPlayer*, TPlayState state) {
  // Only the end of play is handled; other states leave the pane unchanged.
  if (state != psEnd) return;
  // Hold the file paused at its start; the next Play opens it again.
  trcPreview->setValue(0);
  FPlayer.Seek(0, 4, false);
  FPlayer.Pause();
  ShowIdle();
}

void TPreviewPane::imgbtnPauseClick() {
  // A second Pause while paused does nothing, so the next Play still resumes.
  if (UserPaused) return;
  FPlayer.Pause();
  UserPaused = true;
  PlayStopped = false;
  SetButtons(true, false, true, true);
}

void TPreviewPane::imgbtnStopClick() {
  // Stop while already stopped does nothing.
  if (PlayStopped) return;
  FPlayer.Close(true);
  ShowIdle();
  // The panel is cleared and repainted at once so the last picture does not linger.
  pan1->clear();
  pan1->repaint();
}

void TPreviewPane::ShowIdle() {
  trcPreview->setValue(0);
  trcPreview->setEnabled(false);
  PlayStopped = true;
  UserPaused = false;
  SetButtons(true, false, false, false);
  lblTime->setText(ZeroTime);
  lblPTS->setText(ZeroTime);
}

void TPreviewPane::trcPreviewMouseUp() {
  // Releasing the bar is ignored while no file is open, which ShowIdle and FormShow enforce by
  // disabling it.
  if (!trcPreview->isEnabled()) return;
  FPlayer.Seek(PreviewSeekTarget(trcPreview->value(), trcPreview->maximum(), PreviewDuration), 0, false);
}

// The player follows every slider change, but the setting is stored only when the mouse is
// released.
void TPreviewPane::trcVolumeChange(int position) { FPlayer.SetAudioVolume(position); }

void TPreviewPane::trcVolumeMouseUp() { FSettings.SetVolume(trcVolume->value()); }

void TPreviewPane::ckMuteClick(bool checked) {
  FPlayer.SetMute(checked);
  // Unlike the volume, mute is stored at once.
  FSettings.SetMute(checked);
}

void TPreviewPane::imgbtnSnapClick() {
  const TBitmap24& frame = FPlayer.CurrentFrame();
  // A width of 0 or less means the player has no current picture, so nothing is saved.
  if (frame.Width <= 0) return;
  const QImage full = SnapshotImage(frame);
  // Both the full-size image and one stretched to the panel's size are saved. The folder opens
  // only when the result reports complete.
  const TSnapshotResult saved = SaveSnapshots(FSettings, full, StretchedSnapshot(full, pan1->size()));
  if (saved.Complete) Platform().OpenFolder(saved.Folder);
}
