// The Preferences dialog: what a showing loads, the rules that keep the choices consistent,
// the folder buttons, what "&Ok", "&Default" and "&Cancel" store, and the priority reaching a run.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ShellTestSupport.h"
#include "app/WinPreference.h"
#include "qthost/QtDialogSeam.h"

namespace {

std::string Text(const QString& text) { return text.toStdString(); }

// A dialog on the fixture's settings file, as the main window makes it.
class TPreferenceRig : public TShellFixture {
 public:
  TSettingsStore Store{SettingsFile()};
  TGlobalObject Global;
  TfrmPreference Dialog{Store, Global};

  TfrmPreference& Show() {
    Dialog.show();
    ProcessEvents();
    return Dialog;
  }
  std::string FileText() const {
    std::ifstream in(SettingsFile(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

class TPreferenceTest : public ::testing::Test, public TPreferenceRig {};

TEST_F(TPreferenceTest, ShowingLoadsTheStoredChoices) {
  // The keys as the dialog reads them, their stored texts (nullptr: not stored) and what shows.
  const char* const keys[] = {"snapFullSize", "snapSmallSize", "snapBmp", "snapJpg", "jpgCmp", "Priority",
                              "SimultaneousJobs"};
  struct TCase {
    const char* Name;
    std::array<const char*, 7> Stored;
    bool Full, Small, Bmp, Jpg;
    int Quality, Priority, Simultaneous;
  } cases[] = {
      {"nothing stored", {}, true, true, true, true, 30, 1, 0},
      {"one of each pair", {"1", "0", "0", "1", "75", "3", "16"}, true, false, false, true, 75, 3, 16},
      // Only 1 switches on; a pair read as both off shows its "&Default" box checked.
      {"out of range", {"0", "2", "yes", "0", "500", "9", "17"}, true, false, true, false, 100, -1, 0},
  };
  ASSERT_EQ(Dialog.cmbSimultaneous->count(), 17);
  EXPECT_EQ(Text(Dialog.cmbSimultaneous->itemText(0)), "Automatic");
  EXPECT_EQ(Text(Dialog.cmbSimultaneous->itemText(16)), "16");
  const char* priorities[] = {"Idle", "Normal", "Lower", "Lowest"};
  ASSERT_EQ(Dialog.rdGrpPriority->Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Text(Dialog.rdGrpPriority->Button(i)->text()), priorities[i]);

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPreferenceRig r;
    for (size_t i = 0; i < c.Stored.size(); ++i)
      if (c.Stored[i] != nullptr) r.Store.Ini().WriteString(SettingsSection, keys[i], c.Stored[i]);
    TfrmPreference& d = r.Show();
    EXPECT_EQ(Text(d.windowTitle()), "Preference");
    EXPECT_EQ(d.size(), QSize(480, 430));
    EXPECT_TRUE(QRect(QPoint(), d.size()).contains(QRect(QPoint(), d.layout()->minimumSize())));  // nothing clipped
    EXPECT_EQ(d.ckFullSize->isChecked(), c.Full);
    EXPECT_EQ(d.ckSmallSize->isChecked(), c.Small);
    EXPECT_EQ(d.ckBmp->isChecked(), c.Bmp);
    EXPECT_EQ(d.ckJpg->isChecked(), c.Jpg);
    EXPECT_EQ(d.spedCmp->isEnabled(), c.Jpg);
    EXPECT_EQ(d.trcCmp->isEnabled(), c.Jpg);
    EXPECT_EQ(d.spedCmp->value(), c.Quality);
    EXPECT_EQ(d.trcCmp->value(), c.Quality);
    EXPECT_EQ(d.rdGrpPriority->ItemIndex(), c.Priority);
    EXPECT_EQ(d.cmbSimultaneous->currentIndex(), c.Simultaneous);
    // The default folder does not exist: it is made, shown and stored, silently.
    EXPECT_EQ(Text(d.edtSnapDirectory->text()), r.Fake.DefaultOutputFolderResult);
    EXPECT_EQ(r.Store.SnapOutPutDir(), r.Fake.DefaultOutputFolderResult);
    EXPECT_TRUE(r.Fake.DirectoryExists(r.Fake.DefaultOutputFolderResult));
    EXPECT_TRUE(r.Seam.Records().empty());
  }
}

TEST_F(TPreferenceTest, EveryShowingReloadsAndCancelStoresNothing) {
  const std::string snaps = Folder("snaps");
  Store.SetSnapOutPutDir(snaps);
  TfrmPreference& d = Show();
  EXPECT_EQ(Text(d.edtSnapDirectory->text()), snaps);
  const std::string before = FileText();

  // Cancel, then the window's close button: the edits are dropped and nothing is written.
  for (const bool closeButton : {false, true}) {
    SCOPED_TRACE(closeButton);
    d.ckJpg->click();
    d.ckSmallSize->click();
    d.spedCmp->setValue(90);
    d.rdGrpPriority->Button(0)->click();
    d.btnDefault->click();
    if (closeButton)
      d.close();
    else
      d.btnCancel->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(FileText(), before);
    Show();
    EXPECT_TRUE(d.ckJpg->isChecked() && d.ckSmallSize->isChecked() && d.spedCmp->isEnabled());
    EXPECT_EQ(d.spedCmp->value(), 30);
    EXPECT_EQ(d.rdGrpPriority->ItemIndex(), 1);
    EXPECT_EQ(Text(d.edtSnapDirectory->text()), snaps);
  }

  // A value changed behind the dialog's back shows at the next showing.
  Store.Ini().WriteInteger(SettingsSection, SettingKey::JpgCmp, 12);
  d.hide();
  Show();
  EXPECT_EQ(d.trcCmp->value(), 12);
}

TEST_F(TPreferenceTest, PairsKeepOneBoxChecked) {
  TfrmPreference& d = Show();
  const struct {
    QCheckBox *Box, *Other;
  } pairs[] = {{d.ckFullSize, d.ckSmallSize}, {d.ckSmallSize, d.ckFullSize}, {d.ckBmp, d.ckJpg}, {d.ckJpg, d.ckBmp}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(Text(p.Box->text()));
    d.hide();
    Show();
    p.Other->click();
    EXPECT_FALSE(p.Other->isChecked());
    p.Box->click();  // the other one is clear: this one stays
    EXPECT_TRUE(p.Box->isChecked());
    EXPECT_FALSE(p.Other->isChecked());
  }
}

TEST_F(TPreferenceTest, QualityFollowsJpgAndStaysInStep) {
  TfrmPreference& d = Show();
  d.ckJpg->click();
  EXPECT_FALSE(d.spedCmp->isEnabled() || d.trcCmp->isEnabled());
  d.ckJpg->click();
  EXPECT_TRUE(d.spedCmp->isEnabled() && d.trcCmp->isEnabled());

  d.trcCmp->setValue(64);
  EXPECT_EQ(d.spedCmp->value(), 64);
  d.spedCmp->stepUp();
  EXPECT_EQ(d.trcCmp->value(), 65);
  d.spedCmp->setValue(0);  // below the range: both at its low end
  EXPECT_EQ(d.trcCmp->value(), 1);
}

TEST_F(TPreferenceTest, BrowseChecksTheChosenFolderAndStoresItAtOnce) {
  TfrmPreference& d = Show();
  const std::string shown = Text(d.edtSnapDirectory->text());
  const std::string locked = Folder("locked");
  const std::string open = Folder("open");
  Fake.WritableFolders[locked] = false;
  Fake.LoginUserNameResult = " tester  ";

  Seam.ScriptedFolders = {"", "/ab", shown};  // Cancel, too short, the folder shown
  for (int i = 0; i < 3; ++i) d.btnBrowsClick();
  ASSERT_EQ(Seam.Records(), (std::vector<TSeamRecord>{{false, "Warning", "The path /ab is not a valid directory.",
                                                       TMessageIcon::miWarning}}));
  EXPECT_EQ(Text(d.edtSnapDirectory->text()), shown);

  // A writable folder holds even when the dialog is then cancelled.
  Seam.ScriptedFolders = {open};
  d.btnBrowsClick();
  EXPECT_EQ(Text(d.edtSnapDirectory->text()), open);
  d.btnCancelClick();
  EXPECT_EQ(Store.SnapOutPutDir(), open);

  // One that cannot be written to gives way to the default folder, stored at once too.
  Show();
  Seam.ScriptedFolders = {locked};
  d.btnBrowsClick();
  EXPECT_EQ(
      Seam.Records().back(),
      (TSeamRecord{false, "Warning", "You login as tester .You don't have permission to write to directory:" + locked,
                   TMessageIcon::miWarning}));
  EXPECT_EQ(Text(d.edtSnapDirectory->text()), Fake.DefaultOutputFolderResult);
  EXPECT_EQ(Store.SnapOutPutDir(), Fake.DefaultOutputFolderResult);
  EXPECT_EQ(Seam.Records().size(), 2u);
  EXPECT_EQ(Seam.ChooseFolderCalls(), 5);
}

// Qt's own folder dialog answers "&Brows": a new folder made in it and its typed path become
// the snapshot folder.
TEST_F(TPreferenceTest, BrowseOffersTheStandardFolderDialog) {
  const std::string start = Folder("pictures");
  Store.SetSnapOutPutDir(start);
  TfrmPreference& d = Show();
  TQtDialogSeam qtSeam;
  TDialogSeamOverride qtScope(qtSeam);

  std::string seen;  // what was wrong with the dialog, if anything
  const std::string made = start + "/New Folder";
  WhenFileDialogOpens([&](QFileDialog& dialog) {
    if (!dialog.testOption(QFileDialog::DontUseNativeDialog)) seen += "native dialog; ";
    if (dialog.fileMode() != QFileDialog::Directory) seen += "not for folders; ";
    if (dialog.directory().absolutePath() != QString::fromStdString(start)) seen += "opened elsewhere; ";
    auto* newFolder = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton"));
    auto* typed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (newFolder == nullptr || !newFolder->isVisible() || !newFolder->isEnabled() || typed == nullptr) {
      seen += "no new folder button or no path box; ";
      dialog.reject();
      return;
    }
    newFolder->click();
    typed->setText(QString::fromStdString(made));
    static_cast<QDialog&>(dialog).accept();  // the dialog's own accept, as its Choose button runs it
  });
  d.btnBrows->click();
  EXPECT_EQ(seen, "");
  EXPECT_TRUE(std::filesystem::is_directory(made));
  EXPECT_EQ(Text(d.edtSnapDirectory->text()), made);
  EXPECT_EQ(Store.SnapOutPutDir(), made);

  // Cancel keeps everything.
  WhenFileDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
  d.btnBrows->click();
  EXPECT_EQ(Store.SnapOutPutDir(), made);
  EXPECT_TRUE(Seam.Records().empty());
}

TEST_F(TPreferenceTest, OpenShowsTheStoredFolder) {
  const std::string snaps = Folder("snaps");
  Store.SetSnapOutPutDir(snaps);
  TfrmPreference& d = Show();
  d.btnOpen->click();
  // "&Default" shows a folder without storing it; Open still names the stored one.
  d.btnDefault->click();
  d.btnOpen->click();
  d.edtSnapDirectory->setText(QStringLiteral("/a"));  // too short to be a folder
  d.btnOpen->click();
  EXPECT_EQ(Fake.OpenedFolders, (std::vector<std::string>{snaps, snaps}));
}

TEST_F(TPreferenceTest, DefaultShowsTheDefaultsAndStoresNothing) {
  for (const char* key : {SettingKey::SnapFullSize, SettingKey::SnapBmp, SettingKey::SnapJpg})
    Store.Ini().WriteInteger(SettingsSection, key, 0);
  Store.SetPriority(3);
  Store.SetSimultaneousJobs(2);
  TfrmPreference& d = Show();
  EXPECT_EQ(d.cmbSimultaneous->currentIndex(), 2);
  const std::string before = FileText();
  d.btnDefault->click();
  EXPECT_EQ(d.cmbSimultaneous->currentIndex(), 0);
  EXPECT_EQ(Text(d.edtSnapDirectory->text()), Fake.DefaultOutputFolderResult);
  EXPECT_TRUE(d.ckBmp->isChecked() && d.ckFullSize->isChecked());
  EXPECT_FALSE(d.ckJpg->isChecked() || d.ckSmallSize->isChecked());
  EXPECT_FALSE(d.spedCmp->isEnabled() || d.trcCmp->isEnabled());
  EXPECT_EQ(d.spedCmp->value(), 20);
  EXPECT_EQ(d.trcCmp->value(), 20);
  EXPECT_EQ(d.rdGrpPriority->ItemIndex(), 1);
  EXPECT_EQ(FileText(), before);
  EXPECT_TRUE(d.isVisible());
}

TEST_F(TPreferenceTest, OkStoresEveryChoiceInOrder) {
  TfrmPreference& d = Show();  // stores the default folder, the file's first key
  d.ckJpg->click();
  d.spedCmp->setValue(55);  // written although "JPG" is cleared
  d.ckSmallSize->click();
  d.rdGrpPriority->Button(2)->click();
  d.cmbSimultaneous->setCurrentIndex(3);
  d.btnOk->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(FileText(), "[settings]\nSnapOutPutDir=" + Fake.DefaultOutputFolderResult +
                            "\nsnapBmp=1\nsnapJpg=0\nsnapFullSize=1\nsnapSmallSize=0\njpgCmp=55\npriority=2"
                            "\nsimultaneousJobs=3\n");
  EXPECT_EQ(Store.SimultaneousJobs(), 3);

  // No priority selected stores -1; an empty folder box stores the default folder.
  Show();
  EXPECT_EQ(d.rdGrpPriority->ItemIndex(), 2);
  d.rdGrpPriority->SetItemIndex(-1);
  d.edtSnapDirectory->clear();
  d.btnOkClick();
  EXPECT_EQ(Store.Priority(), -1);
  EXPECT_EQ(Store.SnapOutPutDir(), Fake.DefaultOutputFolderResult);
  EXPECT_TRUE(Seam.Records().empty());
}

TEST_F(TPreferenceTest, OkThatCannotWriteSaysSo) {
  TSettingsStore unwritable(Root.File("missing/ondrelxvidconverter.ini"));  // its folder does not exist
  TfrmPreference d(unwritable, Global);
  d.show();
  d.btnOkClick();
  EXPECT_EQ(Seam.Records(),
            (std::vector<TSeamRecord>{{false, "Warning",
                                       "The settings could not be written to " + unwritable.Ini().FileName() + ".",
                                       TMessageIcon::miWarning}}));
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST_F(TPreferenceTest, ChosenPriorityReachesTheConversionThread) {
  const std::string out = Folder("out");
  Settings().SetOutPutDir(out);
  TfrmMain& w = Window();
  {
    TfrmPreference d(w.Settings(), w.Global(), &w);
    d.show();
    d.rdGrpPriority->Button(3)->click();  // "Lowest"
    d.btnOk->click();
  }
  // Three jobs at once: each one's worker thread takes the priority.
  Fake.ProcessorCountResult = 4;
  AddThroughDialog({Clip(Root.File("in/a.avi")), Clip(Root.File("in/b.avi")), Clip(Root.File("in/c.avi"))});
  w.btnStartClick();  // returns when the run has finished
  for (const char* name : {"/a_(new).mp4", "/b_(new).mp4", "/c_(new).mp4"})
    EXPECT_TRUE(std::filesystem::exists(out + name)) << name;
  EXPECT_EQ(Fake.PriorityCalls, std::vector<TThreadPriority>(3, TThreadPriority::tpLowest));
}

}  // namespace
