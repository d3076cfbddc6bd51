// The watermark and effect dialog on a playing clip: adding, arranging and deleting items,
// their period, the stored items and adjustments, and the preview of the adjustments.
#include "editing/WinWaterMark.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGraphicsPixmapItem>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <fstream>
#include <memory>

#include "EditingTestSupport.h"
#include "conversion/hook/WmText.h"
#include "widgets/Tracker2.h"

namespace {

// Turns the Qt string into a std::string so failed comparisons print as plain text.
std::string Text(const QString& text) { return text.toStdString(); }

// Mean HSV saturation over every pixel, on a 0 to 255 scale; a coloured frame averages above 100
// and a grey one below 5.
double MeanSaturation(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += image.pixelColor(x, y).hsvSaturation();
  return sum / (image.width() * image.height());
}

class TWaterMarkTest : public ::testing::Test, public TEditingFixture {
 protected:
  // Adds a 320x240 clip of the given length as a job, then opens the dialog on it.
  TfrmWaterMark& ShowOn(double seconds, const std::string& name = "clip.avi") {
    TTestMediaSpec spec;
    spec.Width = 320;
    spec.Height = 240;
    spec.Duration = seconds;
    Host.Add(Clip(name, spec));
    return Show();
  }
  // Builds a new dialog on each call, which destroys the previous one, and waits until the dialog
  // knows the file's duration. The wait is an EXPECT, so the dialog is returned even when the wait
  // times out.
  TfrmWaterMark& Show() {
    Dialog = std::make_unique<TfrmWaterMark>(Host);
    Dialog->show();
    EXPECT_TRUE(WaitUntil([&] { return Dialog->FileDuration > 0; }));
    return *Dialog;
  }
  // The list box texts in row order, which is the order in which items are stored.
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (int i = 0; i < Dialog->lsbox->count(); ++i) captions.push_back(Text(Dialog->lsbox->item(i)->text()));
    return captions;
  }
  // Adds a text row the way a user would: the row opens the in-place editor, the text is typed
  // through its change handler, and focus leaves the editor.
  void AddText(const std::string& text) {
    Dialog->btnAddTextClick();
    Dialog->edt1Change(QString::fromStdString(text));
    Dialog->edt1->clearFocus();
  }
  // Saves a 12x8 picture of a single colour as BMP under Root; its size comes back later as the
  // image item's width and height.
  std::string Bitmap(const std::string& name, QColor color) {
    QImage picture(12, 8, QImage::Format_RGB888);
    picture.fill(color);
    const std::string path = Root.File(name);
    EXPECT_TRUE(picture.save(QString::fromStdString(path), "BMP"));
    return path;
  }

  // Held by pointer so that Show can replace the dialog with a fresh one that reads the stored
  // items again.
  std::unique_ptr<TfrmWaterMark> Dialog;
};

TEST_F(TWaterMarkTest, TheFirstTextItemOfALongFile) {
  // A 60.5 s file gives a range of 60 whole seconds, so a new item's period is 0 to 60.
  TfrmWaterMark& d = ShowOn(60.5);
  EXPECT_EQ(d.trcRange->Max(), 60);
  d.btnAddTextClick();
  ASSERT_EQ(Captions(), std::vector<std::string>{"Add Text"});
  const TWmItemRow& row = d.Rows[0];
  EXPECT_EQ(row.Item.Font.Face, d.cmbFont->itemText(0).toStdString());
  EXPECT_EQ(row.Item.Font.Size, 26);
  EXPECT_EQ(row.Item.Font.Color, WmColor(0, 0, 255));
  EXPECT_EQ(row.Item.BackColor, WmColor(0, 128, 0));
  EXPECT_TRUE(row.Item.HasBackColor);
  EXPECT_EQ(TLayerView::Alpha(row.Layer), 125);
  EXPECT_EQ(row.Item.StartSecond, 0);
  EXPECT_EQ(row.Item.EndSecond, 60);
  EXPECT_EQ(Text(d.edtStart->text()), "0:00:00");
  EXPECT_EQ(Text(d.edtEnd->text()), "0:01:00");
  // The in-place editor is open on the new row, and what is typed becomes the layer.
  EXPECT_TRUE(d.edt1->isVisible());
  EXPECT_EQ(Text(d.edt1->text()), "Add Text");
  const QSizeF before = row.Layer->boundingRect().size();
  d.edt1Change(QStringLiteral("A much longer line"));
  EXPECT_GT(d.Rows[0].Layer->boundingRect().width(), before.width());
  EXPECT_EQ(Captions(), std::vector<std::string>{"A much longer line"});
  // The end thumb cannot go below the start: it stays a second after it.
  d.trcRange->SetPositionL(20);
  // With the start at 20, fifty clicks try to pull the end down, but it stops at 21.
  for (int i = 0; i < 50; ++i) d.btnStartUpEndDown->click();
  EXPECT_EQ(d.Rows[0].Item.StartSecond, 20);
  EXPECT_EQ(d.Rows[0].Item.EndSecond, 21);
  // Another item's period, wholly before this one's, does not push the thumbs off it.
  d.btnAddTextClick();
  // The upper thumb is set first, so that moving the lower one to 2 stays below it.
  d.trcRange->SetPositionU(5);
  d.trcRange->SetPositionL(2);
  d.lsbox->setCurrentRow(0);
  // Selecting row 0 again brings back its own period on the thumbs, while row 1 keeps 2 to 5.
  d.lsboxClick();
  EXPECT_EQ(d.trcRange->PositionL(), 20);
  EXPECT_EQ(d.trcRange->PositionU(), 21);
  EXPECT_EQ(d.Rows[1].Item.StartSecond, 2);
  EXPECT_EQ(d.Rows[1].Item.EndSecond, 5);
}

TEST_F(TWaterMarkTest, UpDownAndDelete) {
  TfrmWaterMark& d = ShowOn(2.0);
  AddText("first");
  AddText("second");
  AddText("third");
  d.lsbox->setCurrentRow(0);
  // Up on the first row and Down on the last row are both expected to change nothing.
  d.btnUpClick();  // the first row stays first
  EXPECT_EQ(Captions(), (std::vector<std::string>{"first", "second", "third"}));
  d.lsbox->setCurrentRow(2);
  d.lsboxClick();
  d.btnDownClick();  // the last row stays last
  EXPECT_EQ(Captions(), (std::vector<std::string>{"first", "second", "third"}));
  // Up on "third" swaps it with "second", and the selection follows the moved row.
  d.btnUpClick();
  EXPECT_EQ(Captions(), (std::vector<std::string>{"first", "third", "second"}));
  EXPECT_EQ(d.SelectedRow(), 1);
  // Later rows are drawn over earlier ones.
  EXPECT_LT(d.Rows[1].Layer->zValue(), d.Rows[2].Layer->zValue());
  // Each row's z value equals its index, so later rows are drawn over earlier ones.
  EXPECT_EQ(d.Rows[2].Layer->zValue(), 2);

  // Deleting "third" selects the row before it.
  d.btnDeleteClick();  // "third": the row before it is selected
  EXPECT_EQ(Captions(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(d.SelectedRow(), 0);
  d.btnDeleteClick();
  d.btnDeleteClick();
  EXPECT_TRUE(Captions().empty());
  // With every row gone there is no selected row and no selected layer.
  EXPECT_EQ(d.SelectedRow(), -1);
  EXPECT_EQ(d.ImgView->Selected(), nullptr);
  // A further delete on the empty list is expected to do nothing.
  d.btnDeleteClick();  // nothing left to delete
}

TEST_F(TWaterMarkTest, OkStoresTheItemsInOrderWithTheAdjustments) {
  TfrmWaterMark& d = ShowOn(4.0);
  AddText("Hello");
  d.trcTextHoriz->setValue(10);
  d.trcTextVert->setValue(5);
  // Opacity 200 stays on the slider and is picked up by the image added next.
  d.trcTextTran->setValue(200);
  d.trcRange->SetPositionL(1);
  d.trcRange->SetPositionU(2);
  // The transparent background is expected to clear HasBackColor on the text item.
  d.rb2->click();  // transparent
  const std::string bitmap = Bitmap("logo.bmp", Qt::red);
  // The scripted file answers the next file choice, so adding an image opens the red bitmap.
  Seam.ScriptedFiles.push_back({bitmap});
  d.btnAddImageClick();
  // These values now apply to the image, which became the selected row when it was added.
  d.trcTextHoriz->setValue(40);
  d.trcTextVert->setValue(30);
  d.trcBrightness->setValue(300);
  d.spedtContrast->setValue(-20);
  d.btnOkClick();

  const TlvFilesRecord& job = Host.Jobs[0];
  ASSERT_EQ(job.Watermarks.size(), 2u);
  const TWmRec& text = job.Watermarks[0];
  EXPECT_EQ(text.Kind, kWmKindText);
  EXPECT_EQ(text.Text, "Hello");
  EXPECT_EQ(text.TextX, 10);
  EXPECT_EQ(text.TextY, 5);
  // The stored text size is the rendered extent of the text in the chosen font.
  EXPECT_EQ(QSize(text.TextWidth, text.TextHeight), WmTextExtent(text.Text, text.Font));
  EXPECT_EQ(text.TextOpacity, 200);
  EXPECT_FALSE(text.HasBackColor);
  EXPECT_EQ(text.StartSecond, 1);
  EXPECT_EQ(text.EndSecond, 2);
  const TWmRec& image = job.Watermarks[1];
  EXPECT_EQ(image.Kind, kWmKindImage);
  EXPECT_EQ(image.ImagePath, bitmap);
  // The position comes from the sliders, and the size 12x8 is the bitmap's own size.
  EXPECT_EQ(QRect(image.ImageX, image.ImageY, image.ImageWidth, image.ImageHeight), QRect(40, 30, 12, 8));
  EXPECT_EQ(image.ImageOpacity, 200);  // the opacity slider's value when it was added
  // The image, added after the text's period was set, keeps the default period that ends at the 4
  // s length.
  EXPECT_EQ(image.EndSecond, 4);
  EXPECT_EQ(job.Brightness, 300);
  EXPECT_EQ(job.Contrast, -20);
  EXPECT_EQ(job.Saturation, kSaturationDefault);
  // The seam records no message for a run that went well.
  EXPECT_TRUE(Seam.Records().empty());

  // The next opening shows them again, the last row selected.
  TfrmWaterMark& again = Show();
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Hello", bitmap}));
  EXPECT_EQ(again.SelectedRow(), 1);
  // The sliders show the selected image's position; the text layer sits at its stored 10,5.
  EXPECT_EQ(again.trcTextHoriz->value(), 40);
  EXPECT_EQ(again.trcBrightness->value(), 300);
  EXPECT_EQ(again.Rows[0].Layer->pos(), QPointF(10, 5));
}

TEST_F(TWaterMarkTest, StoredItemsWithoutALayerAreKeptAsTheyAre) {
  TTestMediaSpec spec;
  // A small clip is enough here; no picture is inspected.
  spec.Width = 64;
  spec.Height = 48;
  TlvFilesRecord& job = Host.Add(Clip("clip.avi", spec));
  TWmRec blank;
  // Text of blanks only; together with a missing picture, neither item can produce a layer.
  blank.Text = "  ";
  blank.TextX = 7;
  blank.EndSecond = 9;
  TWmRec missing;
  missing.Kind = kWmKindImage;
  missing.ImagePath = Root.File("gone.bmp");
  job.Watermarks = {blank, missing};
  // A copy taken before the dialog opens, to compare with what OK writes back.
  const std::vector<TWmRec> stored = job.Watermarks;
  Show();
  ASSERT_EQ(Dialog->Rows.size(), 2u);
  EXPECT_EQ(Dialog->Rows[0].Layer, nullptr);
  EXPECT_EQ(Dialog->Rows[1].Layer, nullptr);
  // Only the unreadable picture raises an error message; the blank text raises none.
  ASSERT_EQ(Seam.Records().size(), 1u);  // the picture that cannot be read
  EXPECT_EQ(Seam.Records()[0].Icon, TMessageIcon::miError);
  Dialog->btnOkClick();
  // Rows without a layer are written back exactly as they were stored.
  EXPECT_EQ(Host.Jobs[0].Watermarks, stored);
}

TEST_F(TWaterMarkTest, APictureThatCannotBeReadAddsNoRow) {
  TfrmWaterMark& d = ShowOn(2.0);
  const std::string notAPicture = Root.File("notes.bmp");
  { std::ofstream(notAPicture) << "not a bitmap"; }
  Seam.ScriptedFiles.push_back({notAPicture});
  d.btnAddImageClick();
  EXPECT_TRUE(Captions().empty());
  ASSERT_EQ(Seam.Records().size(), 1u);
  // The error message names the file that could not be read.
  EXPECT_NE(Seam.Records()[0].Text.find(notAPicture), std::string::npos);
  // With nothing scripted, the file choice acts as if cancelled: no row and no message.
  d.btnAddImageClick();  // cancelled: nothing at all
  EXPECT_TRUE(Captions().empty());
  EXPECT_EQ(Seam.Records().size(), 1u);
}

TEST_F(TWaterMarkTest, CaptionAndHelp) {
  for (const size_t length : {55u, 56u}) {
    SCOPED_TRACE(length);
    // Five characters go to the separator "/" and to ".avi", so the path is exactly `length`
    // characters long.
    const std::string name = std::string(length - Root.Path().size() - 5, 'w') + ".avi";
    TTestMediaSpec spec;
    spec.Width = 64;
    spec.Height = 48;
    Host.Jobs.clear();
    Host.Add(Clip(name, spec));
    const std::string path = Host.Jobs[0].SourcePath;
    ASSERT_EQ(path.size(), length);
    Show();
    // Up to 55 characters the full path follows "Water Mark  "; at 56 the title shows its first 50
    // characters and "...avi  ".
    const std::string expected = length < 56 ? path : path.substr(0, 50) + "...avi  ";
    EXPECT_EQ(Text(Dialog->windowTitle()), "Water Mark  " + expected);
  }
  // Help is expected to open the manual at its editing section, recorded by the fake platform.
  Dialog->btnHelp->click();
  ASSERT_EQ(Fake.OpenedUrls.size(), 1u);
  EXPECT_NE(Fake.OpenedUrls[0].find("manual.html#editing"), std::string::npos);
}

TEST_F(TWaterMarkTest, LayersFollowTheirPeriodAndAPausedFrameShowsTheAdjustments) {
  TfrmWaterMark& d = ShowOn(4.0);
  AddText("soon gone");
  d.trcRange->SetPositionL(0);
  // The text's period is 0 to 1 s, so its layer must be hidden by 2.5 s.
  d.trcRange->SetPositionU(1);
  QGraphicsPixmapItem* layer = d.Rows[0].Layer;
  // Up to 8 s is allowed for playback to pass 2.5 s.
  ASSERT_TRUE(WaitUntil([&] { return d.FFPlayer.CurrentPosition() >= 2500000; }, 8));
  EXPECT_TRUE(WaitUntil([&] { return !layer->isVisible(); }));
  d.spdBtnPauseClick();
  ASSERT_TRUE(WaitUntil([&] { return d.FFPlayer.Paused(); }));
  // The frame on show while paused, taken before the saturation changes.
  const QImage before = d.ImgView->Frame();
  d.trcSaturation->setValue(0);  // grey at once, without a new picture from the player
  const QImage after = d.ImgView->Frame();
  // The adjusted frame keeps the clip's full 320x240 size.
  ASSERT_EQ(after.size(), QSize(320, 240));
  EXPECT_GT(MeanSaturation(before), 100);
  EXPECT_LT(MeanSaturation(after), 5);
}

}  // namespace
