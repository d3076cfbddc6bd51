// The main window's preview pane: plays the selected job through the window's player into the
// panel pan1, with the elapsed and total time, a seek slider, volume and mute, and the
// snapshot button.
#pragma once

#include <QGroupBox>
#include <cstdint>
#include <string>

#include "player/FFPlay.h"
#include "settings/SettingsStore.h"
#include "widgets/TrackBar.h"

class QCheckBox;
class QLabel;
class QToolButton;
class TCustomAVProbe;
class TVideoSurfaceWidget;

// What the pane needs from the window around it. Every call comes on the GUI thread.
class TPreviewHost {
 public:
  virtual ~TPreviewHost() = default;
  virtual int JobCount() const = 0;
  virtual int SelectedRow() const = 0;  // -1 when no row is selected
  // Makes `row` the selected and focused row.
  virtual void SelectAndFocusRow(int row) = 0;
  // The source file of the job in `row`.
  virtual std::string JobSource(int row) const = 0;
  // The Add command, exactly as the Add button runs it.
  virtual void RunAdd() = 0;
  // A line for the window's log.
  virtual void AppendLog(const std::string& line) = 0;
  // The probe that describes the file being looked at now.
  virtual void SetAVProbe(TCustomAVProbe* probe) = 0;
};

// The seek target of a slider release: Trunc(position / max x duration), 0 without a range.
int64_t PreviewSeekTarget(int position, int maximum, int64_t duration);

class TPreviewPane : public QGroupBox {
  Q_OBJECT

 public:
  // The pane sets the player's event handlers and clears them again when it goes.
  TPreviewPane(TFFPlayer& player, TSettingsStore& settings, TPreviewHost& host, QWidget* parent = nullptr);
  ~TPreviewPane() override;

  TVideoSurfaceWidget* pan1;
  TTrackBar* trcPreview;
  QLabel *lblTime, *lblPTS;
  QToolButton *imgbtnPlay, *imgbtnPAuse, *imgbtnStop, *imgbtnSnap;
  QCheckBox* ckMute;
  TTrackBar* trcVolume;

  bool UserPaused = false;
  bool PlayStopped = true;
  // Play found the job list empty and ran Add; Add plays when it has added files.
  bool PlayAfterAdd = false;
  // The panel whose size the player scales its pictures to; set by Play.
  QWidget* DisplayPanel = nullptr;
  int64_t PreviewDuration = 0;  // µs, of the file playing

  // The first show of the main window: the idle state, and volume and mute from the
  // settings.
  void FormShow();

  void imgbtnPlayClick();
  void imgbtnPauseClick();
  void imgbtnStopClick();
  // Saves the picture on screen (Snapshot.h) and opens the folder.
  void imgbtnSnapClick();
  void FFPlayerFileOpen(TFFPlayer* sender, int64_t duration, int32_t frameWidth, int32_t frameHeight,
                        int32_t& screenWidth, int32_t& screenHeight);
  void FFPlayerPosition(TFFPlayer* sender, int64_t pts);
  void FFPlayerState(TFFPlayer* sender, TPlayState state);
  // A left-button release over the seek slider seeks there; the keyboard does not seek.
  void trcPreviewMouseUp();
  void trcVolumeChange(int position);
  // The volume is stored when the mouse lets go of the slider, not on every step.
  void trcVolumeMouseUp();
  void ckMuteClick(bool checked);

 private:
  void OpenRow(int row);
  void SetButtons(bool play, bool pause, bool stop, bool snap);
  void ShowIdle();

  TFFPlayer& FPlayer;
  TSettingsStore& FSettings;
  TPreviewHost& FHost;
};
