// The main window: toolbar and menus, the job list, the format and output-folder boxes, the
// preview group, and the converter and player components.
#pragma once

#include <QMainWindow>
#include <QSize>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/JobList.h"
#include "conversion/progress/ProgressHost.h"
#include "conversion/run/ConversionRun.h"
#include "conversion/run/JobRecord.h"
#include "editing/EditHost.h"
#include "engine/FFConverter.h"
#include "player/FFPlay.h"
#include "preview/PreviewPane.h"
#include "profiles/model/ProfileStore.h"
#include "settings/GlobalObject.h"
#include "settings/SettingsStore.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TConversionEvents;
class TfrmPreference;
class TfrmFileInfo;
class TfrmTrim;
class TfrmCrop;
class TfrmWaterMark;
class TTrackBar;
class TFormatChooser;
class TVideoSurfaceWidget;
class TCustomAVProbe;

// The file-open dialog's filter of Add: display texts and patterns separated by "|".
extern const char* const AddFilesFilter;
class TfrmMain : public QMainWindow, public TProgressHost, public TPreviewHost, public TEditHost {
  Q_OBJECT

 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Toolbar, in its order, and the large Start button.
  QToolButton *btnAdd, *btnRemove, *btnClear, *BtnEdit, *btnSettings, *btnStart, *btnExit;
  QPushButton* SpeedButton1;
  TJobListView* lvFiles;
  // Output format (the chooser's box and arrow are edt1's) and folder.
  TFormatChooser* edt1;
  QPushButton* btnOptions;
  QLineEdit* edDirectory;
  QPushButton *btnBrows, *btnOpen;
  // Preview group: the pane and its controls.
  TPreviewPane* grpbxPreview;
  TVideoSurfaceWidget* pan1;
  TTrackBar* trcPreview;
  QLabel *lblTime, *lblPTS;
  QToolButton *imgbtnPlay, *imgbtnPAuse, *imgbtnStop, *imgbtnSnap;
  QCheckBox* ckMute;
  TTrackBar* trcVolume;
  // Never visible.
  QPushButton *btnStop, *btnPause, *btnResume;
  QGroupBox *grpbxVideo, *grpbxAudio;
  QPushButton* btnDefault;
  QComboBox* cbOutputFormat;
  QPlainTextEdit* mmoLog;

  QMenu *File1, *Edit1, *Tools1, *Skin1, *Help1, *PopupMenu1;
  QAction *Add1, *Remove1, *Clear1, *Start1, *Settings1, *Exit1;
  QAction *Crop1, *Trim1, *WaterMark1, *CheckAll1, *UncheckAll1, *ReverseCheck1, *Check1, *Uncheck1;
  QAction *Preference1, *HelpItem1, *WebSite1, *Support1, *About1;
  std::array<QAction*, 7> SkinItems{};
  QAction *Crop2, *Trim2, *WaterMark2, *Add2, *Remove2, *Clear2, *Start2, *VideoInfo2;

  TFFConverter CCAVC;
  TFFPlayer FFPlayer;

  // Entry t: the row that became converter task t at the last Start.
  std::vector<int> TaskRows;
  std::string CurrentFormatCode;
  std::string CurrentFormatName;
  // The probe describing the file looked at last (a job being prepared or the file playing),
  // with the indexes of its first video and audio streams; null before the first.
  TCustomAVProbe* AVProbe = nullptr;
  int FirstVideoStream = -1;
  int FirstAudioStream = -1;

  TGlobalObject& Global() { return *FGlobal; }
  TSettingsStore& Settings() { return FSettings; }
  TFormatStore& Formats() { return FFormats; }

  // The job list's rows and the record each one owns.
  int JobCount() const override { return static_cast<int>(FJobs.size()); }
  TlvFilesRecord& Job(int row) { return *FJobs.at(static_cast<size_t>(row)); }
  bool IsTicked(int row) const;
  void SetTicked(int row, bool ticked);
  QString CellText(int row, TJobColumn column) const;
  void SetCellText(int row, TJobColumn column, const QString& text);

  // Add without the dialog: the files in this order (Add's steps after the dialog).
  void AddFiles(const std::vector<std::string>& files);

  // Handlers; the menu items and buttons call these.
  void btnAddClick();
  void btnRemoveClick();
  void btnClearClick();
  void BtnEditClick();
  void btnSettingsClick();
  void btnStartClick();
  void btnStopClick();
  void btnPauseClick();
  void btnResumeClick();
  void btnBrowsClick();
  void btnOpenClick();
  void CheckAll1Click();
  void UncheckAll1Click();
  void ReverseCheck1Click();
  void Check1Click();
  void Uncheck1Click();
  void Edit1Popup();
  void PopupMenu1Popup();
  void Skin1Popup();
  void SkinItemClick(int skinIndex);
  void About1Click();
  // Tools > Preference: the dialog is made at first use and kept.
  void Preference1Click();
  // The popup's "Video Infomation": the selected job's source; made at first use and kept.
  void VideoInfo2Click();
  // Edit > Trim (made at first use and kept) and Edit > Crop (made anew at every use); the
  // preview stops first.
  void Trim1Click();
  void Crop1Click();
  // Edit > Video Effect & Water Mark: made anew at every use; the preview stops first.
  void WaterMark1Click();
  // The preview pane's buttons (Remove, Clear and Start stop the preview first).
  void imgbtnPlayClick() { grpbxPreview->imgbtnPlayClick(); }
  void imgbtnPauseClick() { grpbxPreview->imgbtnPauseClick(); }
  void imgbtnStopClick() { grpbxPreview->imgbtnStopClick(); }
  void imgbtnSnapClick() { grpbxPreview->imgbtnSnapClick(); }
  void lvFilesDblClick();
  // The exit question and the shutdown of the components; false keeps the window open.
  bool FormCloseQuery();

  // TProgressHost: the run's events reach the window through these.
  void SetRowProgress(int row, const std::string& text) override;
  void SetPaused(bool paused) override;
  void RunFinished() override;
  TConversionEvents& ConversionEvents() { return *FEvents; }

  // TPreviewHost.
  int SelectedRow() const override;
  void SelectAndFocusRow(int row) override;
  std::string JobSource(int row) const override;
  void RunAdd() override { btnAddClick(); }
  void AppendLog(const std::string& line) override;
  // TEditHost.
  int EditRow() override;
  TlvFilesRecord& EditJob(int row) override { return Job(row); }
  void SetTrimmedLength(int row, const std::string& text) override;

  // The progress window's snapshot: the latest encoded picture and the picture it shows.
  void SaveProgressSnapshot(const TBitmap24& full, const QImage& shown);
  void SetAVProbe(TCustomAVProbe* probe) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Keeps the preview picture in its designed proportions as it grows (LetPreviewGrow).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateMenus();
  void CreateControls();
  void CentreOnScreen();
  QWidget* CreateOutputBoxes();
  void FormShow();
  void BuildFormatList();
  void edDirectoryChange(const QString& text);
  void lvFilesMouseDown(const QPoint& globalPos);
  void SetEditItemsEnabled(bool enabled);
  bool HasSelectedRow() const;
  void RemoveRow(int row);
  void SetJobButtonsEnabled(bool enabled);
  // "." + the current format's extension: what the run puts after a job's output name.
  std::string OutputSuffix();
  // The "Destination File" column shows the name the next run writes for each row (the
  // current format and output folder); after a run, the converted rows show what it wrote.
  void SetDestination(int row, const std::string& path);
  void RefreshDestinations();
  void ShowWrittenDestinations();
  // The window is designed at its minimum size; larger, the job list and the preview grow.
  void LetPreviewGrow();

  std::unique_ptr<TGlobalObject> FGlobal;
  TSettingsStore FSettings;
  TFormatStore FFormats;
  std::vector<std::unique_ptr<TlvFilesRecord>> FJobs;  // parallel to the rows
  std::unique_ptr<TConversionRun> FRun;
  std::unique_ptr<TConversionEvents> FEvents;
  TfrmPreference* FPreference = nullptr;  // children of the window
  TfrmFileInfo* FFileInfo = nullptr;
  TfrmTrim* FTrim = nullptr;
  TfrmCrop* FCrop = nullptr;
  TfrmWaterMark* FWaterMark = nullptr;
  QActionGroup* FSkinGroup = nullptr;
  int FTickedSkin = -1;
  bool FShown = false;
  bool FClosing = false;
  QSize FPictureDesign;  // the preview picture's designed size
};
