// The main window's creation, layout, menus, first show, skins, folders and closing. The job
// list's commands are in WinMainJobs.cpp, Start and its companions in WinMainRun.cpp.
#include "app/WinMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/About.h"
#include "app/Skins.h"
#include "app/WinFileInfo.h"
#include "app/WinPreference.h"
#include "editing/WinCrop.h"
#include "editing/WinTrim.h"
#include "editing/WinWaterMark.h"
#include "conversion/hook/ConverterHook.h"
#include "conversion/progress/ConversionEvents.h"
#include "conversion/progress/FormProgress.h"
#include "platform/Platform.h"
#include "preview/Snapshot.h"
#include "probe/AVProbe.h"
#include "profiles/ui/FormSettings.h"
#include "profiles/ui/FormatChooser.h"
#include "qthost/DialogSeam.h"
#include "qthost/Directory.h"
#include "qthost/VideoSurfaceWidget.h"

namespace {

// Base colour of the read-only output folder box, applied through a copy of the window palette.
const QColor FormatBoxColour(246, 248, 248);

// Converts UTF-8 std::string text to QString.
QString Q(const std::string& text) { return QString::fromStdString(text); }


// Builds one toolbar button: the caption under a 22-pixel standard icon from the parent's style, a
// fixed 78×50 size and the given object name.
QToolButton* ToolbarButton(QWidget* parent, const char* name, const char* caption, QStyle::StandardPixmap icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(QLatin1String(caption));
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(22, 22));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setFixedSize(78, 50);
  return button;
}

}  // namespace

// FSettings and FFormats open files whose paths FGlobal gives, so they need FGlobal constructed
// before them.
TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent),
      FGlobal(std::make_unique<TGlobalObject>()),
      FSettings(FGlobal->SettingsFile()),
      FFormats(FGlobal->FormatStoreFile()) {
  setObjectName(QStringLiteral("frmMain"));
  SetApplicationTitle(FGlobal->ProductTitle());

  // Controls must come before menus, because CreateMenus adds Remove1 to lvFiles, which must
  // already exist.
  CreateControls();
  CreateMenus();
  // Preview pictures on, events on this thread, and the run's handlers.
  FEvents = std::make_unique<TConversionEvents>(CCAVC, *this, FSettings, this);
  // Attached once here; both the destructor and FormCloseQuery detach it.
  FEvents->Attach();
  FEvents->SetSnapshotHandler(
      [this](const TBitmap24& full, const QImage& shown) { SaveProgressSnapshot(full, shown); });
  // CCAVCCustomHook: each task's frames get its job's adjustments and watermarks. The run's
  // task list is only rebuilt while no task runs.
  CCAVC.SetOnCustomHook(
      MakeConverterHook([this](int task) -> const TlvFilesRecord* { return FRun ? FRun->JobOfTask(task) : nullptr; }));

  // Theme 1..7 for the stored 0..6; anything else keeps the design's theme 1.
  const int skin = FSettings.SkinIndex();
  const int applied = SkinTheme(skin) != nullptr ? skin : 0;
  ApplySkin(applied);
  // The list takes the same index so its odd rows match the theme. FTickedSkin records it for the
  // Skin menu.
  lvFiles->SetSkinIndex(applied);
  FTickedSkin = applied;

  // Start-up goes on without the libraries; Add and Play try again when they are used.
  if (!FFPlayer.LibrariesLoaded() && !FFPlayer.LoadLibraries(MediaLibraryFolder()))
    mmoLog->appendPlainText(Q(FFPlayer.LastErrorMessage()));
}

TfrmMain::~TfrmMain() {
  // No handler may reach a half-destroyed window. The player stops drawing into the pane
  // while the pane can still take its events; then the pane goes, detaching its handlers
  // from the player, which would otherwise die before the window's children.
  FEvents->Detach();
  CCAVC.SetOnCustomHook(nullptr);
  FFPlayer.Close(true);
  // Deleting the pane removes it from its parent, so the later deletion of the window's children
  // does not reach it again.
  delete grpbxPreview;
}

void TfrmMain::CreateControls() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(6, 4, 6, 6);
  layout->setSpacing(6);

  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(4);
  btnAdd = ToolbarButton(central, "btnAdd", "&Add", QStyle::SP_FileDialogNewFolder);
  btnRemove = ToolbarButton(central, "btnRemove", "&Remove", QStyle::SP_DialogDiscardButton);
  btnClear = ToolbarButton(central, "btnClear", "&Clear", QStyle::SP_DialogResetButton);
  // Each Alt+letter of the window reaches one control: the menu bar has Alt+E and Alt+T,
  // Start has Alt+S.
  BtnEdit = ToolbarButton(central, "BtnEdit", "E&dit", QStyle::SP_FileDialogDetailedView);
  btnSettings = ToolbarButton(central, "btnSettings", "Setti&ngs", QStyle::SP_FileDialogInfoView);
  btnStart = ToolbarButton(central, "btnStart", "&Start", QStyle::SP_MediaPlay);
  btnExit = ToolbarButton(central, "btnExit", "E&xit", QStyle::SP_DialogCloseButton);
  // Added left to right in this order; the stretch after them keeps them packed at the left.
  for (QToolButton* button : {btnAdd, btnRemove, btnClear, BtnEdit, btnSettings, btnStart, btnExit})
    toolbar->addWidget(button);
  toolbar->addStretch(1);
  layout->addLayout(toolbar);

  auto* middle = new QHBoxLayout;
  lvFiles = new TJobListView(central);
  lvFiles->SetReportStyle(true);
  // In a window larger than designed, two thirds of the extra width go to the list.
  middle->addWidget(lvFiles, 2);
  // The pane owns the preview controls. The window keeps pointers to them so its own code reaches
  // them as members.
  grpbxPreview = new TPreviewPane(FFPlayer, FSettings, *this, central);
  pan1 = grpbxPreview->pan1;
  trcPreview = grpbxPreview->trcPreview;
  lblTime = grpbxPreview->lblTime;
  lblPTS = grpbxPreview->lblPTS;
  imgbtnPlay = grpbxPreview->imgbtnPlay;
  imgbtnPAuse = grpbxPreview->imgbtnPAuse;
  imgbtnStop = grpbxPreview->imgbtnStop;
  imgbtnSnap = grpbxPreview->imgbtnSnap;
  ckMute = grpbxPreview->ckMute;
  trcVolume = grpbxPreview->trcVolume;
  // Must follow the pane's construction, since it reads pan1's minimum size and the pane's layout.
  LetPreviewGrow();
  middle->addWidget(grpbxPreview, 1);
  layout->addLayout(middle, 1);

  auto* bottom = new QHBoxLayout;
  // The output boxes take all the width the Start button leaves.
  bottom->addWidget(CreateOutputBoxes(), 1);
  // The toolbar's Start has Alt+S; a second control with it would only take turns at the focus.
  SpeedButton1 = new QPushButton(QStringLiteral("Start"), central);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  SpeedButton1->setIconSize(QSize(24, 24));
  SpeedButton1->setFixedSize(150, 58);
  QFont big = SpeedButton1->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.25);
  SpeedButton1->setFont(big);
  bottom->addWidget(SpeedButton1, 0, Qt::AlignBottom);
  layout->addLayout(bottom);

  // Never shown: they carry state that other windows read and set.
  btnStop = new QPushButton(QStringLiteral("Stop"), central);
  btnPause = new QPushButton(QStringLiteral("Pause"), central);
  btnResume = new QPushButton(QStringLiteral("Resume"), central);
  grpbxVideo = new QGroupBox(central);
  grpbxAudio = new QGroupBox(central);
  btnDefault = new QPushButton(central);
  cbOutputFormat = new QComboBox(central);
  mmoLog = new QPlainTextEdit(central);
  mmoLog->setObjectName(QStringLiteral("mmoLog"));
  for (QWidget* hidden : std::initializer_list<QWidget*>{btnStop, btnPause, btnResume, grpbxVideo, grpbxAudio,
                                                         btnDefault, cbOutputFormat, mmoLog})
    hidden->hide();

  connect(btnAdd, &QToolButton::clicked, this, &TfrmMain::btnAddClick);
  connect(btnRemove, &QToolButton::clicked, this, &TfrmMain::btnRemoveClick);
  connect(btnClear, &QToolButton::clicked, this, &TfrmMain::btnClearClick);
  connect(BtnEdit, &QToolButton::clicked, this, &TfrmMain::BtnEditClick);
  connect(btnSettings, &QToolButton::clicked, this, &TfrmMain::btnSettingsClick);
  connect(btnStart, &QToolButton::clicked, this, &TfrmMain::btnStartClick);
  // Exit goes through close, so closeEvent asks before the window closes.
  connect(btnExit, &QToolButton::clicked, this, &QWidget::close);
  // The big Start button runs the same handler as the toolbar's Start.
  connect(SpeedButton1, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
  connect(btnStop, &QPushButton::clicked, this, &TfrmMain::btnStopClick);
  connect(btnPause, &QPushButton::clicked, this, &TfrmMain::btnPauseClick);
  connect(btnResume, &QPushButton::clicked, this, &TfrmMain::btnResumeClick);
  connect(lvFiles, &TJobListView::PopupRequested, this, &TfrmMain::lvFilesMouseDown);
  connect(lvFiles, &QTreeWidget::itemDoubleClicked, this, &TfrmMain::lvFilesDblClick);
  // Dropped paths are converted to std::string and handed to AddFiles.
  connect(lvFiles, &TJobListView::FilesDropped, this, [this](const QStringList& files) {
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(file.toStdString());
    AddFiles(paths);
  });
  connect(cbOutputFormat, &QComboBox::currentIndexChanged, this,
          [this](int index) { if (FShown) FSettings.SetOutPutFormat(index); });
}

QWidget* TfrmMain::CreateOutputBoxes() {
  auto* box = new QWidget(centralWidget());
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(5);
  // A copy of the window's palette, so only the base colour differs.
  QPalette boxPalette = palette();
  boxPalette.setColor(QPalette::Base, FormatBoxColour);

  edt1 = new TFormatChooser(FSettings, TChooserHost::chMainWindow, box);
  edt1->setObjectName(QStringLiteral("edt1"));
  btnOptions = new QPushButton(QStringLiteral("Settings"), box);
  btnOptions->setObjectName(QStringLiteral("btnOptions"));
  grid->addWidget(new QLabel(QStringLiteral("Output Format:"), box), 0, 0);
  // The chooser and the folder box span columns 1 and 2. Only column 1 stretches, so the buttons
  // in column 3 keep their width.
  grid->addWidget(edt1, 0, 1, 1, 2);
  grid->addWidget(btnOptions, 0, 3);

  edDirectory = new QLineEdit(box);
  edDirectory->setObjectName(QStringLiteral("edDirectory"));
  edDirectory->setReadOnly(true);
  edDirectory->setPalette(boxPalette);
  btnBrows = new QPushButton(QStringLiteral("Brows"), box);
  btnOpen = new QPushButton(QStringLiteral("Open"), box);
  grid->addWidget(new QLabel(QStringLiteral("Output Folder:"), box), 1, 0);
  grid->addWidget(edDirectory, 1, 1, 1, 2);
  auto* folderButtons = new QHBoxLayout;
  folderButtons->setSpacing(4);
  folderButtons->addWidget(btnBrows);
  folderButtons->addWidget(btnOpen);
  grid->addLayout(folderButtons, 1, 3);
  grid->setColumnStretch(1, 1);

  connect(btnOptions, &QPushButton::clicked, this, &TfrmMain::btnSettingsClick);
  connect(edt1, &TFormatChooser::FormatChosen, this, [this](int code, const QString& caption) {
    // The code is kept as decimal text (e.g. 12 becomes "12"), with the caption beside it, before
    // RefreshDestinations runs.
    CurrentFormatCode = std::to_string(code);
    CurrentFormatName = caption.toStdString();
    RefreshDestinations();
  });
  // Each change of the text, whether by FormShow, Brows or any other setter, stores the folder and
  // refreshes destinations through edDirectoryChange.
  connect(edDirectory, &QLineEdit::textChanged, this, &TfrmMain::edDirectoryChange);
  connect(btnBrows, &QPushButton::clicked, this, &TfrmMain::btnBrowsClick);
  connect(btnOpen, &QPushButton::clicked, this, &TfrmMain::btnOpenClick);
  return box;
}

void TfrmMain::CreateMenus() {
  // Adds an action with the caption, connects it when a handler is given and returns it for the
  // member.
  const auto item = [this](QMenu* menu, const char* caption, void (TfrmMain::*handler)()) {
    QAction* action = menu->addAction(QLatin1String(caption));
    if (handler != nullptr) connect(action, &QAction::triggered, this, handler);
    return action;
  };

  File1 = menuBar()->addMenu(QStringLiteral("&File"));
  Add1 = item(File1, "&Add", &TfrmMain::btnAddClick);
  // The usual keys, given as keys: Qt's standard keys follow the platform theme's key scheme,
  // which not every session sets.
  Add1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  Remove1 = item(File1, "&Remove", &TfrmMain::btnRemoveClick);
  // Delete removes a row while the list has the focus; elsewhere it is the control's own key.
  Remove1->setShortcut(QKeySequence(Qt::Key_Delete));
  Remove1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  lvFiles->addAction(Remove1);
  Clear1 = item(File1, "&Clear", &TfrmMain::btnClearClick);
  Start1 = item(File1, "&Start", &TfrmMain::btnStartClick);
  File1->addSeparator();
  Settings1 = item(File1, "Se&ttings", &TfrmMain::btnSettingsClick);
  // Hidden from the menu; the toolbar's Settings and btnOptions run the same handler.
  Settings1->setVisible(false);
  Exit1 = File1->addAction(QStringLiteral("&Exit"));
  // Ctrl+Q goes through close, like Exit, and so meets the exit question.
  Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(Exit1, &QAction::triggered, this, &QWidget::close);

  Edit1 = menuBar()->addMenu(QStringLiteral("&Edit"));
  Crop1 = item(Edit1, "&Crop", &TfrmMain::Crop1Click);
  Trim1 = item(Edit1, "&Trim", &TfrmMain::Trim1Click);
  WaterMark1 = item(Edit1, "&Video Effect && Water Mark", &TfrmMain::WaterMark1Click);
  Edit1->addSeparator();
  // Alt+C in this menu is "&Crop".
  CheckAll1 = item(Edit1, "Check &All", &TfrmMain::CheckAll1Click);
  UncheckAll1 = item(Edit1, "&Uncheck All", &TfrmMain::UncheckAll1Click);
  ReverseCheck1 = item(Edit1, "&Reverse Check", &TfrmMain::ReverseCheck1Click);
  Edit1->addSeparator();
  Check1 = item(Edit1, "C&heck", &TfrmMain::Check1Click);
  Uncheck1 = item(Edit1, "U&ncheck", &TfrmMain::Uncheck1Click);
  // Edit1Popup runs each time just before the menu opens.
  connect(Edit1, &QMenu::aboutToShow, this, &TfrmMain::Edit1Popup);

  Tools1 = menuBar()->addMenu(QStringLiteral("&Tools"));
  Preference1 = item(Tools1, "&Preference", &TfrmMain::Preference1Click);
  Skin1 = Tools1->addMenu(QStringLiteral("&Skin"));
  FSkinGroup = new QActionGroup(this);
  // Exclusive, so ticking one theme unticks the others.
  FSkinGroup->setExclusive(true);
  for (int index = 0; index < SkinCount; ++index) {
    QAction* action = Skin1->addAction(QLatin1String(SkinTheme(index)->Caption));
    action->setCheckable(true);
    FSkinGroup->addAction(action);
    // The index is captured by value, so each item applies its own theme.
    connect(action, &QAction::triggered, this, [this, index] { SkinItemClick(index); });
    // Stored by theme index, the way Skin1Popup and SkinItemClick look items up.
    SkinItems[static_cast<size_t>(index)] = action;
  }
  connect(Skin1, &QMenu::aboutToShow, this, &TfrmMain::Skin1Popup);

  Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
  HelpItem1 = Help1->addAction(QStringLiteral("&Help"));
  HelpItem1->setShortcut(QKeySequence(Qt::Key_F1));
  // Help pages open through the platform layer, like the About link.
  connect(HelpItem1, &QAction::triggered, this, [this] { Platform().OpenUrl(FGlobal->HelpPageUrl()); });
  Help1->addSeparator();
  WebSite1 = Help1->addAction(QStringLiteral("&Web Site"));
  connect(WebSite1, &QAction::triggered, this, [this] { Platform().OpenUrl(FGlobal->WebSiteUrl()); });
  Support1 = Help1->addAction(QStringLiteral("&Support and Contact"));
  connect(Support1, &QAction::triggered, this, [this] { Platform().OpenUrl(FGlobal->SupportPageUrl()); });
  About1 = item(Help1, "&About", &TfrmMain::About1Click);

  PopupMenu1 = new QMenu(this);
  Crop2 = item(PopupMenu1, "&Crop", &TfrmMain::Crop1Click);
  Trim2 = item(PopupMenu1, "&Trim", &TfrmMain::Trim1Click);
  WaterMark2 = item(PopupMenu1, "&Video Effect && Water Mark", &TfrmMain::WaterMark1Click);
  PopupMenu1->addSeparator();
  Add2 = item(PopupMenu1, "Add", &TfrmMain::btnAddClick);
  Remove2 = item(PopupMenu1, "Remove", &TfrmMain::btnRemoveClick);
  Clear2 = item(PopupMenu1, "Clear", &TfrmMain::btnClearClick);
  Start2 = item(PopupMenu1, "Start", &TfrmMain::btnStartClick);
  PopupMenu1->addSeparator();
  VideoInfo2 = item(PopupMenu1, "Video Infomation", &TfrmMain::VideoInfo2Click);
  // PopupMenu1Popup runs just before the popup opens, as Edit1Popup does for the Edit menu.
  connect(PopupMenu1, &QMenu::aboutToShow, this, &TfrmMain::PopupMenu1Popup);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show runs FormShow. Later shows, such as the hide and show of a skin change,
  // skip it.
  if (FShown) return;
  FShown = true;
  FormShow();
}

void TfrmMain::FormShow() {
  // Layout: the designed size is the smallest.
  setMinimumSize(786, 480);
  // Resized before centring, since CentreOnScreen uses the frame's current size.
  resize(786, 480);
  CentreOnScreen();
  lvFiles->SetReportStyle(true);

  // Settings.
  cbOutputFormat->setCurrentIndex(FSettings.OutPutFormat());
  const TStartupFolders folders = SettleStartupFolders(FSettings);
  edDirectory->setText(Q(folders.Output));
  CurrentFormatCode = FSettings.FormatCodeText();
  CurrentFormatName = FSettings.FormatName();
  grpbxPreview->FormShow();
  FGlobal->SetVersionText(FGlobal->GetVersionString());
  setWindowTitle(Q(FGlobal->ProductTitle() + FGlobal->VersionText()));
  // Built last, after the format code and name are loaded from the settings.
  BuildFormatList();
}

void TfrmMain::BuildFormatList() { edt1->BuildFormatList(); }

void TfrmMain::edDirectoryChange(const QString& text) {
  FSettings.SetOutPutDir(text.toStdString());
  RefreshDestinations();
}

void TfrmMain::btnSettingsClick() {
  // The chooser's category states are saved first; the list is rebuilt only when the dialog is
  // confirmed.
  edt1->SaveCategoryStates();
  int code = FSettings.FormatCode();
  // The dialog stores the confirmed format; the rebuilt list shows it.
  if (TfrmSettings::Execute(this, FSettings, FFormats, code)) {
    BuildFormatList();
    RefreshDestinations();
  }
}

void TfrmMain::btnBrowsClick() {
  const std::optional<std::string> folder = ChooseWritableFolder(*FGlobal, edDirectory->text().toStdString());
  // A cancelled choice changes nothing.
  if (!folder) return;
  FSettings.SetOutPutDir(*folder);
  edDirectory->setText(Q(*folder));
}

void TfrmMain::btnOpenClick() {
  const std::string folder = FSettings.OutPutDir();
  // Opens the stored folder, not the box's text, and only when the box holds more than two
  // characters; a two-character text opens nothing.
  if (edDirectory->text().size() > 2) Platform().OpenFolder(folder);
}

void TfrmMain::Skin1Popup() {
  // The applied theme is the ticked one; with no stored index that is "Default".
  const int stored = FSettings.SkinIndex(FTickedSkin);
  // An invalid stored index leaves the ticks as they are.
  if (SkinTheme(stored) == nullptr) return;
  SkinItems[static_cast<size_t>(stored)]->setChecked(true);
  FTickedSkin = stored;
}

void TfrmMain::SkinItemClick(int skinIndex) {
  // Picking the already ticked theme, or an invalid index, does nothing.
  if (skinIndex == FTickedSkin || SkinTheme(skinIndex) == nullptr) return;
  // The window is hidden while the style, palette and style sheet change, then shown again;
  // showEvent skips FormShow on that second show.
  hide();
  ApplySkin(skinIndex);
  lvFiles->SetSkinIndex(skinIndex);
  SkinItems[static_cast<size_t>(skinIndex)]->setChecked(true);
  FTickedSkin = skinIndex;
  show();
  // Stored only after the theme has been applied and ticked.
  FSettings.SetSkinIndex(skinIndex);
}

void TfrmMain::Preference1Click() {
  // Created on first use, parented to this window and kept for later openings.
  if (FPreference == nullptr) FPreference = new TfrmPreference(FSettings, *FGlobal, this);
  FPreference->exec();
}

void TfrmMain::VideoInfo2Click() {
  if (FFileInfo == nullptr) FFileInfo = new TfrmFileInfo(this);
  // With no selected row, the path is empty and the dialog's FormShow returns right after clearing
  // every box.
  FFileInfo->SetSourceFile(HasSelectedRow() ? Job(lvFiles->SelectedRow()).SourcePath : std::string());
  FFileInfo->exec();
}

void TfrmMain::Trim1Click() {
  // The preview's stop handler runs before the editor opens, as it does for Crop and Water Mark.
  imgbtnStopClick();
  // Created once and kept, unlike Crop and Water Mark.
  if (FTrim == nullptr) FTrim = new TfrmTrim(*this, this);
  FTrim->exec();
}

void TfrmMain::Crop1Click() {
  imgbtnStopClick();
  // A fresh dialog each time; deleting null on the first call does nothing.
  delete FCrop;
  FCrop = new TfrmCrop(*this, this);
  FCrop->exec();
}

void TfrmMain::WaterMark1Click() {
  imgbtnStopClick();
  delete FWaterMark;
  FWaterMark = new TfrmWaterMark(*this, this);
  FWaterMark->exec();
}

int TfrmMain::EditRow() {
  // With rows but no selection, row 0 is selected and focused first. An empty list gives -1.
  if (JobCount() > 0 && SelectedRow() < 0) SelectAndFocusRow(0);
  return SelectedRow();
}

// Sets the Trimmed Length cell of that row.
void TfrmMain::SetTrimmedLength(int row, const std::string& text) { SetCellText(row, jcTrimmedLength, Q(text)); }

void TfrmMain::About1Click() {
  // Modal and on the stack, destroyed when exec returns.
  TfrmAbout about(*FGlobal, this);
  about.exec();
}

bool TfrmMain::FormCloseQuery() {
  // A No leaves everything running and cancels the close. A Yes tears down in order: the events
  // are detached and the hook removed before the converter stops, then the player is closed and
  // the task rows are cleared.
  if (!DialogSeam().AskYesNo("Warning", "Do you really want to exit?")) return false;
  edt1->SaveCategoryStates();
  FEvents->Detach();
  CCAVC.SetOnCustomHook(nullptr);
  CCAVC.Stop(true);
  FFPlayer.Close(false);
  TaskRows.clear();
  return true;
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // FClosing makes the question asked only once; a later close after a Yes is accepted at once.
  if (FClosing || FormCloseQuery()) {
    FClosing = true;
    event->accept();
  } else {
    event->ignore();
  }
}

void TfrmMain::LetPreviewGrow() {
  // The pane is laid out for its designed size, which stays its smallest. Wider, its picture
  // grows with it in the designed proportions as far as the height allows; the spring below
  // the controls takes the height that is left.
  FPictureDesign = pan1->minimumSize();
  grpbxPreview->setMaximumWidth(QWIDGETSIZE_MAX);
  grpbxPreview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  pan1->setMaximumWidth(QWIDGETSIZE_MAX);
  pan1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  pan1->installEventFilter(this);
  auto* layout = qobject_cast<QBoxLayout*>(grpbxPreview->layout());
  if (layout == nullptr) return;
  // An empty alignment lets pan1 fill the full width of the layout.
  layout->setAlignment(pan1, Qt::Alignment());
  // The picture takes the spare height first, the spring what its proportions leave.
  layout->setStretchFactor(pan1, 1);
  for (int i = 0; i < layout->count(); ++i)
    if (layout->itemAt(i)->spacerItem() != nullptr) layout->setStretch(i, 0);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // A design width above 0 guards the division below.
  if (watched == pan1 && event->type() == QEvent::Resize && FPictureDesign.width() > 0) {
    // Integer maths. E.g. a 320×240 design at width 480 gives 360; at width 200 it gives max(240,
    // 150) = 240.
    const int height =
        std::max(FPictureDesign.height(), pan1->width() * FPictureDesign.height() / FPictureDesign.width());
    // Set only when it changes, so repeated resizes do not re-request layout for the same value.
    if (pan1->maximumHeight() != height) pan1->setMaximumHeight(height);
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::CentreOnScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  // The frame includes the window decorations, so the whole window is centred in the available
  // area.
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void TfrmMain::lvFilesDblClick() {
  // A double-click plays only when a row is selected.
  if (HasSelectedRow()) imgbtnPlayClick();
}

int TfrmMain::SelectedRow() const { return lvFiles->SelectedRow(); }

void TfrmMain::SelectAndFocusRow(int row) {
  lvFiles->SelectRow(row);
  lvFiles->setFocus();
}

// at() throws std::out_of_range for a row outside the list.
std::string TfrmMain::JobSource(int row) const { return FJobs.at(static_cast<size_t>(row))->SourcePath; }

void TfrmMain::AppendLog(const std::string& line) { mmoLog->appendPlainText(Q(line)); }

void TfrmMain::SetAVProbe(TCustomAVProbe* probe) {
  AVProbe = probe;
  // Both streams are -1 when no probe is set.
  FirstVideoStream = probe != nullptr ? probe->FirstVideoStream() : -1;
  FirstAudioStream = probe != nullptr ? probe->FirstAudioStream() : -1;
}

void TfrmMain::SaveProgressSnapshot(const TBitmap24& full, const QImage& shown) {
  // Nothing has been encoded yet: an empty picture is no snapshot.
  if (full.Empty()) {
    AppendLog("Snapshot: no picture has been encoded yet; nothing was saved.");
    return;
  }
  // SnapshotImage converts the full-size picture; it and the shown picture go to SaveSnapshots
  // with the settings.
  SaveSnapshots(FSettings, SnapshotImage(full), shown);
}
