/*
 * Tests the format catalogue and the chooser model built on it. The catalogue tests check that
 * each code maps to its caption, that the codes come back in table order, that unknown codes give
 * an empty caption, and which codes and categories count as video or audio. The chooser tests
 * build a TFormatChooserModel from a settings store in a temporary directory. They then expand,
 * collapse, choose and save, and check both the visible rows and what reaches the settings.
 */
#include "profiles/model/FormatCatalogue.h"

#include <gtest/gtest.h>

#include "settings/SettingsStore.h"
#include "tests/support/TempDir.h"

namespace {

struct TChooserFixture {
  TTempDir Dir;
  TSettingsStore Settings{Dir.File("ondrelxvidconverter.ini")};
  TFormatChooserModel Model;

  // Looks through the current rows for the header of this category and returns its row index, or
  // -1 if there is none. Indexes shift whenever a category expands or collapses, so callers look
  // the header up again after each change.
  int HeaderRow(int category) const {
    const auto& rows = Model.Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].Info.IsCategory && rows[i].Info.Code == category) return static_cast<int>(i);
    return -1;
  }
};

TEST(FormatCatalogue, CodesAndCaptions) {
  struct TCase {
    int Code;
    const char* Caption;
  } const cases[] = {
      {0, "XviD Video Format (*.avi)"},
      {100, "3GPP -mpeg4 -3rd Generation Partnership Project (*.3gp)"},
      {101, "3GPP2 -mpeg4 -3rd Generation Partnership Project2 (*.3g2)"},
      {102, "Mobile Phone MPEG-4 Video(*.mp4)"},
      {200, "Flash Video Format (*.flv)"},
      {300, "MOV - Quick Time Video (*.mov)"},
      {400, "MPEG-1 Video (*.mpg)"},
      {401, "MPEG-2 Video (*.mpg)"},
      {402, "MPEG-4 Video (*.mp4)"},
      {403, "H.264/MPEG-4 AVC Video (*.mp4)"},
      {404, "AVI Video (*.avi)"},
      {405, "WMV Video (*.wmv)"},
      {406, "Divx Video (*.avi)"},
      {407, "Xvid Video (*.avi)"},
      {408, "DV - NTSC -Digital Video Format (*.dv)"},
      {409, "DV - PAL -Digital Video Format (*.dv)"},
      {500, "MP3 MPEG Layer-3 Audio (*.mp3)"},
      {501, "AAC Advenced Audio Codec (*.aac)"},
      {502, "M4A MPEG-4 Audio (*.m4a)"},
      {503, "WMA - Windows Meida Audio (*.wma)"},
      {504, "WAV - Waveform Audio (*.wav)"},
      {505, "OGG Vorbis Audio Codec (*.ogg)"},
      {506, "AC-3 Audio Codec (*.ac3)"},
      {600, "Matroska Video H.264 (*.mkv)"},
      {601, "WebM Video VP9 (*.webm)"},
      {602, "HEVC Video MPEG-4 (*.mp4)"},
      {603, "AV1 Video (*.mkv)"},
      {604, "Opus Audio (*.opus)"},
      {605, "FLAC Lossless Audio (*.flac)"},
      {606, "Matroska Audio (*.mka)"},
  };
  // The codes are collected in table order, so the comparison below also checks that
  // CatalogueCodes lists them in that order with nothing extra.
  std::vector<int> expectedCodes;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(FormatCaptionOf(c.Code), c.Caption);
    expectedCodes.push_back(c.Code);
  }
  EXPECT_EQ(CatalogueCodes(), expectedCodes);
  // Code 1 has no catalogue caption, even though it is the default format code.
  for (int missing : {1, 103, 410, 507, 607, 700, -1}) EXPECT_EQ(FormatCaptionOf(missing), "") << missing;

  const char* const categories[] = {"XviD Video Format",      "3GP Video",
                                    "Flash Video",            "Quick Time Video - MOV",
                                    "General Video formates", "General Audio formates",
                                    "Modern Video and Audio formats"};
  ASSERT_EQ(FormatCatalogue().size(), std::size(categories));
  ASSERT_EQ(CategoryCount(), static_cast<int>(std::size(categories)));
  for (size_t i = 0; i < std::size(categories); ++i) EXPECT_STREQ(FormatCatalogue()[i].Caption, categories[i]);
}

// Whether a format writes video is the format's own property: the modern category mixes both.
TEST(FormatCatalogue, AudioIsAPropertyOfTheFormat) {
  // Code 1 counts as video without being in the catalogue; 607 gives nullopt because no format has
  // that code.
  for (int code : {1, 0, 409, 600, 601, 602, 603}) EXPECT_EQ(CatalogueFormatHasVideo(code), true) << code;
  for (int code : {500, 506, 604, 605, 606}) EXPECT_EQ(CatalogueFormatHasVideo(code), false) << code;
  EXPECT_EQ(CatalogueFormatHasVideo(607), std::nullopt);
  // Only category 5, "General Audio formates", is audio; category 6 mixes both kinds, and 7 is
  // past the last category.
  EXPECT_TRUE(CategoryIsAudio(5));
  for (int category : {0, 4, 6, 7}) EXPECT_FALSE(CategoryIsAudio(category)) << category;
}

TEST(FormatChooser, EmptySettingsShowCollapsedCategoriesAndTheCodeOneCaption) {
  TChooserFixture f;
  f.Model.Build(f.Settings);
  ASSERT_EQ(f.Model.Rows().size(), 7u);
  // With no stored states, every one of the 7 rows is a collapsed header of the form {false, true,
  // true, c}. A format row has the form {true, false, false, code}.
  for (int c = 0; c < 7; ++c) EXPECT_EQ(f.Model.Rows()[c].Info, (TItemInfo{false, true, true, c}));
  // The box shows code 1's caption, yet no row is selected because no row holds code 1.
  EXPECT_EQ(f.Model.BoxText(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
  EXPECT_EQ(f.Model.SelectedRow(), -1);
  EXPECT_EQ(f.Settings.FormatCode(), 1);
}

TEST(FormatChooser, ExpandAndCollapseTouchOnlyTheirCategory) {
  TChooserFixture f;
  f.Model.Build(f.Settings);
  const int header = f.HeaderRow(4);
  f.Model.ExpandCategory(header);
  const auto& rows = f.Model.Rows();
  // Category 4 holds codes 400 to 409, so expanding it adds 10 rows: 7 + 10 = 17. Header 5 then
  // sits at header + 11.
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_FALSE(rows[header].Info.Collapsed);
  for (int p = 0; p < 10; ++p) {
    const TFormatRow& row = rows[header + 1 + p];
    EXPECT_EQ(row.Info, (TItemInfo{true, false, false, 400 + p}));
    EXPECT_EQ(row.Text, FormatCaptionOf(400 + p));
  }
  EXPECT_EQ(rows[header + 11].Info, (TItemInfo{false, true, true, 5}));
  f.Model.ExpandCategory(header);  // already expanded: nothing doubles
  // rows is a reference to the model's own row list, so it reflects later changes.
  EXPECT_EQ(rows.size(), 17u);

  f.Model.CollapseCategory(header);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_TRUE(rows[header].Info.Collapsed);
  EXPECT_EQ(rows[header + 1].Info, (TItemInfo{false, true, true, 5}));
}

TEST(FormatChooser, StoredStatesChoiceAndSelectionByTrimmedName) {
  TChooserFixture f;
  // Category 1 expanded adds codes 100 to 102: 7 + 3 = 10 rows. Headers 0 and 1 take rows 0 and 1,
  // so code 102 lands on row 4. The stored name carries spaces on both sides and still matches.
  WriteCategoryCollapsed(f.Settings.Ini(), 1, false);
  f.Settings.Ini().WriteString(SettingsSection, SettingKey::FormatName, "  Mobile Phone MPEG-4 Video(*.mp4) ");
  f.Model.Build(f.Settings);
  ASSERT_EQ(f.Model.Rows().size(), 10u);
  ASSERT_EQ(f.Model.SelectedRow(), 4);
  EXPECT_EQ(f.Model.Rows()[4].Info.Code, 102);

  // The Settings dialog's choice stores nothing; the main window's at once.
  const int avi = [&] {
    f.Model.ExpandCategory(f.HeaderRow(4));
    return f.Model.FindRow("AVI Video (*.avi)");
  }();
  ASSERT_GE(avi, 0);
  // Without a settings store, Choose changes only CurrentFormatCode.
  ASSERT_TRUE(f.Model.Choose(avi, nullptr));
  EXPECT_EQ(f.Model.CurrentFormatCode, "404");
  EXPECT_EQ(f.Settings.FormatCodeText(), "1");
  ASSERT_TRUE(f.Model.Choose(avi, &f.Settings));
  EXPECT_EQ(f.Settings.FormatName(), "AVI Video (*.avi)");
  EXPECT_EQ(f.Settings.FormatCodeText(), "404");
  EXPECT_EQ(f.Model.BoxText(), "AVI Video (*.avi)");
  EXPECT_FALSE(f.Model.Choose(f.HeaderRow(4), &f.Settings));  // a header is no format

  // Saving writes every header's state; the next build shows the same rows.
  ASSERT_TRUE(f.Model.SaveCategoryStates(f.Settings.Ini()));
  // An expanded category is stored as "0" and a collapsed one as "1".
  EXPECT_EQ(f.Settings.Ini().ReadString(CategoryStateSection, "4", ""), "0");
  EXPECT_EQ(f.Settings.Ini().ReadString(CategoryStateSection, "0", ""), "1");
  EXPECT_EQ(f.Settings.Ini().ReadString(CategoryStateSection, "6", ""), "1");  // the newest category too
  // A fresh model built from the same settings expands categories 1 and 4 again (7 + 3 + 10 = 20
  // rows) and selects the stored name.
  TFormatChooserModel again;
  again.Build(f.Settings);
  EXPECT_EQ(again.Rows().size(), f.Model.Rows().size());
  EXPECT_EQ(again.Rows()[again.SelectedRow()].Text, "AVI Video (*.avi)");
}

}  // namespace
