/*
 * Holds the fixed catalogue of output formats, grouped in categories, and the list model a format
 * chooser shows from it. Each format is addressed by a code built from its category and position,
 * which the lookups here decode back into the catalogue. TFormatCaptions copies the captions into
 * a fixed grid that TFormatChooserModel reads when it expands a category, so Fill must run before
 * any expansion, as Build does. The model keeps a flat row list of category headers, each followed
 * by its format rows while expanded, and keeps the selected row index on the same row as rows are
 * inserted or removed.
 */
#include "profiles/model/FormatCatalogue.h"

#include <algorithm>

#include "media/TextUtils.h"
#include "settings/SettingsStore.h"

namespace {

// Captions as the program has always shown them, misspellings included: users and the
// settings files know the formats by these texts.
const std::vector<TCatalogueCategory>& Catalogue() {
  // Function-local static, built once on first call and shared by every lookup; the positions in
  // each Formats vector define the codes, so inserting or reordering entries changes which format
  // a given code names.
  static const std::vector<TCatalogueCategory> catalogue = {
      {"XviD Video Format", {{"XviD Video Format (*.avi)"}}},
      {"3GP Video",
       {{"3GPP -mpeg4 -3rd Generation Partnership Project (*.3gp)"},
        {"3GPP2 -mpeg4 -3rd Generation Partnership Project2 (*.3g2)"}, {"Mobile Phone MPEG-4 Video(*.mp4)"}}},
      {"Flash Video", {{"Flash Video Format (*.flv)"}}},
      {"Quick Time Video - MOV", {{"MOV - Quick Time Video (*.mov)"}}},
      {"General Video formates",
       {{"MPEG-1 Video (*.mpg)"}, {"MPEG-2 Video (*.mpg)"}, {"MPEG-4 Video (*.mp4)"}, {"H.264/MPEG-4 AVC Video (*.mp4)"},
        {"AVI Video (*.avi)"}, {"WMV Video (*.wmv)"}, {"Divx Video (*.avi)"}, {"Xvid Video (*.avi)"},
        {"DV - NTSC -Digital Video Format (*.dv)"}, {"DV - PAL -Digital Video Format (*.dv)"}}},
      {"General Audio formates",
       {{"MP3 MPEG Layer-3 Audio (*.mp3)", false}, {"AAC Advenced Audio Codec (*.aac)", false},
        {"M4A MPEG-4 Audio (*.m4a)", false}, {"WMA - Windows Meida Audio (*.wma)", false},
        {"WAV - Waveform Audio (*.wav)", false}, {"OGG Vorbis Audio Codec (*.ogg)", false},
        {"AC-3 Audio Codec (*.ac3)", false}}},
      {"Modern Video and Audio formats",
       {{"Matroska Video H.264 (*.mkv)"}, {"WebM Video VP9 (*.webm)"}, {"HEVC Video MPEG-4 (*.mp4)"},
        {"AV1 Video (*.mkv)"}, {"Opus Audio (*.opus)", false}, {"FLAC Lossless Audio (*.flac)", false},
        {"Matroska Audio (*.mka)", false}}},
  };
  return catalogue;
}

}  // namespace

std::span<const TCatalogueCategory> FormatCatalogue() { return Catalogue(); }

int CategoryCount() { return static_cast<int>(Catalogue().size()); }

// An out-of-range category and one with no formats both count as not audio; category 5 holds only
// sound formats and is audio, while category 6 mixes video and sound and is not.
bool CategoryIsAudio(int category) {
  if (category < 0 || category >= CategoryCount()) return false;
  const auto& formats = Catalogue()[static_cast<size_t>(category)].Formats;
  return !formats.empty() &&
         std::none_of(formats.begin(), formats.end(), [](const TCatalogueFormat& f) { return f.Video; });
}

namespace {

// Decodes by integer division: 402 gives category 4, position 2, the MPEG-4 Video format, while
// 150 gives category 1, position 50, which does not exist, so null.
const TCatalogueFormat* CatalogueFormat(int code) {
  if (code < 0) return nullptr;
  const size_t category = static_cast<size_t>(code / 100), position = static_cast<size_t>(code % 100);
  if (category >= Catalogue().size() || position >= Catalogue()[category].Formats.size()) return nullptr;
  return &Catalogue()[category].Formats[position];
}

}  // namespace

// Walks categories, then positions, so the list is ascending: 0, 100, 101, 102, 200 and so on.
std::vector<int> CatalogueCodes() {
  std::vector<int> codes;
  for (size_t c = 0; c < Catalogue().size(); ++c)
    for (size_t p = 0; p < Catalogue()[c].Formats.size(); ++p)
      codes.push_back(FormatCodeOf(static_cast<int>(c), static_cast<int>(p)));
  return codes;
}

std::string FormatCaptionOf(int code) {
  const TCatalogueFormat* format = CatalogueFormat(code);
  return format ? format->Caption : std::string();
}

std::optional<bool> CatalogueFormatHasVideo(int code) {
  // The default code is answered as video before the lookup, so the answer does not depend on it
  // having a catalogue entry.
  if (code == DefaultFormatCode) return true;
  const TCatalogueFormat* format = CatalogueFormat(code);
  if (!format) return std::nullopt;
  return format->Video;
}

void TFormatCaptions::Clear() {
  for (auto& category : FCaptions)
    for (std::string& caption : category) caption.clear();
}

void TFormatCaptions::Fill() {
  // ExpandCategory stops at the first empty caption, so every cell is emptied before the
  // catalogue's captions are copied in.
  Clear();
  for (size_t c = 0; c < Catalogue().size(); ++c)
    for (size_t p = 0; p < Catalogue()[c].Formats.size(); ++p) FCaptions[c][p] = Catalogue()[c].Formats[p].Caption;
}

bool ReadCategoryCollapsed(const TIniFile& settings, int category) {
  // A category with no stored key reads as collapsed, so a fresh settings file shows every
  // category closed.
  return settings.ReadBool(CategoryStateSection, std::to_string(category), true);
}

bool WriteCategoryCollapsed(TIniFile& settings, int category, bool collapsed) {
  return settings.WriteBool(CategoryStateSection, std::to_string(category), collapsed);
}

void TFormatChooserModel::Build(const TSettingsStore& settings) {
  FCaptions.Fill();
  FRows.clear();
  // Reset before any expansion so the selection shift in ExpandCategory has nothing to move.
  FSelectedRow = -1;
  for (int c = 0; c < CategoryCount(); ++c) {
    // Each header starts collapsed with the category number as its code; a stored false expands
    // the header just pushed, appending its format rows right after it at the end of the list.
    FRows.push_back({Catalogue()[static_cast<size_t>(c)].Caption, {false, true, true, c}});
    if (!ReadCategoryCollapsed(settings.Ini(), c)) ExpandCategory(FRows.size() - 1);
  }
  FBoxText = settings.Ini().ReadString(SettingsSection, SettingKey::FormatName, DefaultFormatCaption);
  // Only rows now in the list can match, so a stored format inside a collapsed category leaves
  // nothing selected; a header caption can match as well.
  FSelectedRow = FindRow(FBoxText);
}

void TFormatChooserModel::ExpandCategory(size_t row) {
  // Headers that are already expanded are left alone, so a second call does not duplicate their
  // format rows.
  if (row >= FRows.size() || !FRows[row].Info.IsCategory || !FRows[row].Info.Collapsed) return;
  const int category = FRows[row].Info.Code;
  size_t at = row + 1;
  // Inserts format rows straight after the header, stopping at the first empty caption or at the
  // grid width; `at` ends one past the last inserted row.
  for (int p = 0; p < TFormatCaptions::Size && !FCaptions.At(category, p).empty(); ++p, ++at)
    FRows.insert(FRows.begin() + static_cast<std::ptrdiff_t>(at),
                 TFormatRow{FCaptions.At(category, p), {true, false, false, FormatCodeOf(category, p)}});
  // A category without captions stays collapsed.
  if (at > row + 1) FRows[row].Info.Collapsed = false;
  // Keeps the selection on the same row: header at row 2, three formats inserted, selection 5
  // moves to 8.
  if (FSelectedRow > static_cast<int>(row)) FSelectedRow += static_cast<int>(at - row - 1);
}

void TFormatChooserModel::CollapseCategory(size_t row) {
  if (row >= FRows.size() || !FRows[row].Info.IsCategory) return;
  // A category's format rows run until the next header or the end of the list.
  size_t end = row + 1;
  while (end < FRows.size() && !FRows[end].Info.IsCategory) ++end;
  const int removed = static_cast<int>(end - row - 1);
  FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(row + 1), FRows.begin() + static_cast<std::ptrdiff_t>(end));
  FRows[row].Info.Collapsed = true;
  // A selection inside the removed rows is lost, one below them moves up: header 4, rows 5 to 7
  // removed, selection 6 becomes -1 and selection 9 becomes 6.
  if (FSelectedRow > static_cast<int>(row)) FSelectedRow = FSelectedRow <= static_cast<int>(row) + removed ? -1 : FSelectedRow - removed;
}

void TFormatChooserModel::Toggle(size_t row) {
  if (row >= FRows.size() || !FRows[row].Info.IsCategory) return;
  if (FRows[row].Info.Collapsed)
    ExpandCategory(row);
  else
    CollapseCategory(row);
}

int TFormatChooserModel::FindRow(const std::string& text) const {
  // Only the search text is trimmed; row texts are compared as they are stored.
  const std::string wanted = TrimBlanks(text);
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].Text == wanted) return static_cast<int>(i);
  return -1;
}

bool TFormatChooserModel::SaveCategoryStates(TIniFile& settings) const {
  bool ok = true;
  for (const TFormatRow& row : FRows)
    if (row.Info.IsCategory) ok = WriteCategoryCollapsed(settings, row.Info.Code, row.Info.Collapsed) && ok;
  return ok;
}

bool TFormatChooserModel::Choose(size_t row, TSettingsStore* storeAtOnce) {
  if (row >= FRows.size() || !FRows[row].Info.IsFormat) return false;
  CurrentFormatName = FRows[row].Text;
  // The code is kept as decimal text, such as "402".
  CurrentFormatCode = std::to_string(FRows[row].Info.Code);
  // Without a store, only this model's own fields change.
  if (storeAtOnce) storeAtOnce->SetCurrentFormat(CurrentFormatName, FRows[row].Info.Code);
  FBoxText = CurrentFormatName;
  FSelectedRow = static_cast<int>(row);
  return true;
}
