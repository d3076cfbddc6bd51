// The job list's commands: Add, Remove, Clear, the check commands and the menus' enabling.
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QToolButton>

#include "app/WinMain.h"
#include "conversion/progress/DialogPrompts.h"
#include "conversion/run/OutputNaming.h"
#include "platform/Platform.h"
#include "qthost/DialogSeam.h"

const char* const AddFilesFilter =
    "All Supported Video Formats|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.3G2;*.M4V;*.MP4;*.MPG;*.MPEG;"
    "*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;*.WEBM;*.MTS;*.M2TS;*.OGV;|All Supported Audio Formats|"
    "*.MP3;*.AAC;*.WAV;*.WMA;*.OGG;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;"
    "*.AC3;*.DTS;*.OPUS;|AVI files (*.avi)|*.avi|MPEG4 files (*.mp4)|*.mp4|MPEG files (*.mpg,*.mpeg)|*.mpg;*.mpeg|3GP "
    "files (*.3gp,*.3g2)|*.3gp;*.3g2|Itunes Video files (*.m4v)|*.m4v|Windows Media files (*.wmv,*.asf)|*.wmv;*.asf|"
    "Real Media files (*.rm,*.rmvb)|*.rm;*.rmvb|Video CD files (*.dat)|*.dat|Quick Time files (*.mov)|*.mov|Flash "
    "Video files (*.flv)|*.flv|Matroska Video files (*.mkv)|*.mkv|WebM Video files (*.webm)|*.webm|Ogg Video files "
    "(*.ogv)|*.ogv|MJPEG Video files (*.mjpg,*.mjpeg)|*.mjpg;*.mjpeg|Animated GIF files (*.gif)|*.gif|H.264/MPEG4 AVC "
    "Video files (*.mts,*.m2ts)|*.mts;*.m2ts|DVD video object files (*.vob)|*.vob|MPEG-1 Video files (*.mpv)|*.mpv|"
    "Video Transport Stream files (*.ts)|*.ts|TP Video files (*.tp)|*.tp|Maceomeida Flash files (*.swf)|*.swf|MP3 "
    "Audio files (*.mp3)|*.mp3|Advanced Audio Coding files (*.aac)|*.aac|Monkey's Audio files (*.ape)|*.ape|Ogg "
    "Vorbis Audio files (*.ogg)|*.ogg|Opus Audio files (*.opus)|*.opus|FLAC Audio files (*.flac)|*.flac|Windows "
    "Media Audio files (*.wma)|*.wma|MusePack Audio files (*.mpc)|*.mpc|MPEG Audio files (*.mpa)|*.mpa|MPEG-4 Audio "
    "files (*.m4a)|*.m4a|Matroska Audio files (*.mka)|*.mka|DTS Audio files (*.dts)|*.dts|Audio Codec 3 files "
    "(*.ac3)|*.ac3|Speex Audio files (*.spx)|*.spx|Real Audio files (*.ra,*.ram)|*.ra;*.ram|MPEG Layer II "
    "Compressed Audio files (*.mp2)|*.mp2|All files (*.*)|*.*";

namespace {

// Shorthand for the tree items' texts, which take QString rather than std::string.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Only '/' counts as a separator: "/out/a.mp4" gives "a.mp4", a path with no slash comes back
// whole, and a trailing slash gives an empty name.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One message for all the files of one Add that did not join the list: "path: reason" each.
void ReportNotAdded(const std::vector<std::string>& notAdded) {
  // An Add where every file joined, or was skipped as a folder or a duplicate, shows no message.
  if (notAdded.empty()) return;
  // The heading follows the count; it ends in a newline and each entry starts with one, so a blank
  // line separates the heading from the first entry.
  std::string text = notAdded.size() == 1 ? "A file was not added:\n" : "Some files were not added:\n";
  for (const std::string& line : notAdded) text += "\n" + line;
  DialogSeam().ShowMessage("Warning", text, TMessageIcon::miWarning);
}

}  // namespace

// A row past the end reads as unticked rather than failing; the tick is the check box of the
// source column.
bool TfrmMain::IsTicked(int row) const {
  const QTreeWidgetItem* item = lvFiles->topLevelItem(row);
  return item != nullptr && item->checkState(jcSource) == Qt::Checked;
}

// A row that does not exist is ignored.
void TfrmMain::SetTicked(int row, bool ticked) {
  if (QTreeWidgetItem* item = lvFiles->topLevelItem(row)) item->setCheckState(jcSource, ticked ? Qt::Checked : Qt::Unchecked);
}

// A missing row gives an empty text; SetCellText below likewise ignores a missing row.
QString TfrmMain::CellText(int row, TJobColumn column) const {
  const QTreeWidgetItem* item = lvFiles->topLevelItem(row);
  return item != nullptr ? item->text(column) : QString();
}

void TfrmMain::SetCellText(int row, TJobColumn column, const QString& text) {
  if (QTreeWidgetItem* item = lvFiles->topLevelItem(row)) item->setText(column, text);
}

// True only when the list has rows and one of them is selected; the menus' enabling hangs on it.
bool TfrmMain::HasSelectedRow() const { return JobCount() > 0 && lvFiles->SelectedRow() >= 0; }

void TfrmMain::btnAddClick() {
  // The libraries are needed before the dialog: without them no file could be added.
  if (!CCAVC.LoadLibraries(MediaLibraryFolder())) return;
  // An empty result, as when the dialog is cancelled, leaves the list as it was.
  const std::vector<std::string> files = DialogSeam().OpenFiles("Open", AddFilesFilter);
  if (files.empty()) return;
  AddFiles(files);
}

void TfrmMain::AddFiles(const std::vector<std::string>& files) {
  // Loaded again because callers can reach AddFiles without btnAddClick; if loading fails, no file
  // is looked at.
  if (!CCAVC.LoadLibraries(MediaLibraryFolder())) return;
  // Each file becomes a converter task only long enough to be probed and is removed again, so the
  // converter holds no tasks after the loop.
  CCAVC.ClearTasks();
  // Read once per Add, so every file of one Add gets the same suffix and the zoom mode from the
  // current format's section.
  const int code = FSettings.FormatCode();
  const std::string section = FormatSectionName(code);
  const std::string suffix = OutputSuffix();
  const std::string zoomMode = FSettings.Ini().ReadString(section, ProfileKey::paraZoom, DefaultZoomMode);
  std::vector<std::string> notAdded;

  for (const std::string& file : files) {
    // Folders are skipped without a report.
    if (Platform().DirectoryExists(file)) continue;
    // A source already listed is skipped silently; a file named twice in one Add joins once, since
    // the first copy is in FJobs by the time the second is checked.
    bool listed = false;
    for (const auto& job : FJobs) listed = listed || job->SourcePath == file;  // letter case counts
    if (listed) continue;

    TInputOptions options;
    options.FileName = file;
    // A negative index means the converter could not take the file; its error message, without the
    // file name, goes into the report.
    const int task = CCAVC.AddTask(file, options);
    if (task < 0) {
      notAdded.push_back(file + ": " + ReasonWithoutFileName(file, CCAVC.LastErrorMessage()));
      continue;
    }
    // The name a run would write now; nothing is created for it.
    const std::string destination = MakeOutputFileName(FSettings, file, suffix, nullptr, DialogPrompts());

    // Enabled only when a file joins; an Add where nothing joins leaves the buttons as they were.
    btnStart->setEnabled(true);
    if (!lvFiles->ReportStyle()) lvFiles->SetReportStyle(true);
    int64_t duration = 0;
    TFileStreamInfo info;
    // The duration is divided by 1,000,000 and truncated to whole seconds: 90,500,000 becomes 90.
    // A missing probe, failed info or non-positive duration gives 0.
    if (TAVProbe* probe = CCAVC.InputProbe(task, 0); probe != nullptr && probe->GetFileStreamInfo(info))
      duration = info.Duration;
    const QString seconds = QString::number(duration > 0 ? duration / 1000000 : 0);
    auto* item = new QTreeWidgetItem(lvFiles);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setText(jcSource, Q(file));
    item->setText(jcLength, seconds);
    // The trimmed length starts as the full length.
    item->setText(jcTrimmedLength, seconds);
    item->setText(jcDestination, Q(FileNameOf(destination)));
    item->setText(jcProgress, QString());
    // New rows start ticked.
    item->setCheckState(jcSource, Qt::Checked);

    auto job = std::make_unique<TlvFilesRecord>();
    job->SourcePath = file;
    job->DestinationPath = destination;
    // Read back from the column text, so it always equals the seconds shown.
    job->DurationSeconds = static_cast<int32_t>(seconds.toInt());
    job->ZoomMode = zoomMode;
    // Appended in the same iteration as its tree item, which keeps FJobs parallel to the rows.
    FJobs.push_back(std::move(job));

    btnClear->setEnabled(true);
    btnRemove->setEnabled(true);
    CCAVC.RemoveTask(task);
    CCAVC.ClearTasks();
    // Row 0 is selected after each file, so an Add ends with the first row selected, not the last
    // one added.
    lvFiles->SelectRow(0);
    lvFiles->viewport()->update();
  }
  ReportNotAdded(notAdded);
  // Play found the list empty and asked for these files: play the first. Cleared first, so a
  // list that stayed empty does not ask again.
  if (grpbxPreview->PlayAfterAdd) {
    grpbxPreview->PlayAfterAdd = false;
    if (JobCount() > 0) imgbtnPlayClick();
  }
}

// The store that StoreHolding returns for the code supplies the extension: "mp4" gives ".mp4".
std::string TfrmMain::OutputSuffix() {
  const int code = FSettings.FormatCode();
  return "." + StoreHolding(FFormats, code).FileExt(code);
}

void TfrmMain::SetDestination(int row, const std::string& path) {
  // The record keeps the full path; the cell shows only the file name.
  Job(row).DestinationPath = path;
  SetCellText(row, jcDestination, Q(FileNameOf(path)));
}

void TfrmMain::RefreshDestinations() {
  if (JobCount() == 0) return;
  const std::string suffix = OutputSuffix();
  // Each row's name is made anew from its source and the current settings; the previous
  // destination plays no part.
  for (int row = 0; row < JobCount(); ++row)
    SetDestination(row, MakeOutputFileName(FSettings, Job(row).SourcePath, suffix, nullptr, DialogPrompts()));
}

void TfrmMain::RemoveRow(int row) {
  // takeTopLevelItem detaches the item, so it is deleted here; the record at the same index is
  // erased next to keep the two in step.
  delete lvFiles->takeTopLevelItem(row);
  FJobs.erase(FJobs.begin() + row);
}

void TfrmMain::btnRemoveClick() {
  // Only the selected row is removed, whatever the ticks.
  const int row = lvFiles->SelectedRow();
  if (row < 0) return;
  // The preview stops before the row and its record go.
  imgbtnStopClick();
  RemoveRow(row);
  if (JobCount() == 0) {
    lvFiles->SetReportStyle(false);
  } else {
    // The selection stays at the same index, now the following row; with rows 0 to 4, removing 4
    // selects 3.
    lvFiles->SelectRow(row < JobCount() ? row : JobCount() - 1);
  }
  lvFiles->viewport()->update();
}

void TfrmMain::btnClearClick() {
  if (JobCount() == 0) return;
  // Unlike Remove, Clear also clears the converter's tasks; the preview is stopped after the list
  // is emptied.
  CCAVC.ClearTasks();
  lvFiles->clear();
  FJobs.clear();
  lvFiles->SetReportStyle(false);
  imgbtnStopClick();
}

void TfrmMain::CheckAll1Click() {
  for (int row = 0; row < JobCount(); ++row) SetTicked(row, true);
}

void TfrmMain::UncheckAll1Click() {
  for (int row = 0; row < JobCount(); ++row) SetTicked(row, false);
}

void TfrmMain::ReverseCheck1Click() {
  // Each row's tick is flipped on its own.
  for (int row = 0; row < JobCount(); ++row) SetTicked(row, !IsTicked(row));
}

void TfrmMain::Check1Click() {
  // Only the selected row is ticked; with no selection nothing changes.
  if (const int row = lvFiles->SelectedRow(); row >= 0) SetTicked(row, true);
}

void TfrmMain::Uncheck1Click() {
  if (const int row = lvFiles->SelectedRow(); row >= 0) SetTicked(row, false);
}

void TfrmMain::SetEditItemsEnabled(bool enabled) {
  for (QAction* action : {Crop1, Trim1, WaterMark1, CheckAll1, UncheckAll1, ReverseCheck1, Check1, Uncheck1})
    action->setEnabled(enabled);
}

void TfrmMain::Edit1Popup() {
  WaterMark1->setVisible(true);
  // Every Edit item, the whole-list check commands included, is enabled only when a row is
  // selected.
  SetEditItemsEnabled(HasSelectedRow());
}

void TfrmMain::PopupMenu1Popup() {
  WaterMark2->setVisible(true);
  const bool enabled = HasSelectedRow();
  // The items that act on a row follow the selection; Add stays enabled so the popup can fill an
  // empty list.
  for (QAction* action : {Crop2, WaterMark2, Remove2, Clear2, Start2, VideoInfo2}) action->setEnabled(enabled);
  // Trim is reached through the Edit menu only.
  Trim2->setEnabled(false);
  Add2->setEnabled(true);
}

// The popup opens at the pointer's screen position.
void TfrmMain::lvFilesMouseDown(const QPoint& globalPos) { PopupMenu1->popup(globalPos); }

// Opens the same popup just below the Edit button's lower-left corner.
void TfrmMain::BtnEditClick() { PopupMenu1->popup(BtnEdit->mapToGlobal(QPoint(0, BtnEdit->height()))); }
