/*
 * Models the boxes of a conversion-parameter editor without any GUI: each box has a definition
 * row, a list of entries, a selection and typed text. LoadLists fills the entries from a format
 * store, then RestoreSelections or ApplyDefaults picks entries, and EnableGroups greys the video
 * or audio side when it has no encoder list. Key presses and leaving a box check the typed text.
 * StoredValues turns the boxes into key and value pairs, mapping displayed encoder, channel and
 * volume entries to the engine's names, and TConversionValues reads those pairs back, falling back
 * to the format's defaults while the user section holds no value keys.
 */
#include "profiles/model/ParameterEditors.h"

#include <algorithm>
#include <array>

#include "media/TextUtils.h"
#include "settings/GlobalObject.h"

namespace K = ProfileKey;

namespace {

// ParamBoxDef indexes this array by the TParamBox value, so each entry must sit at its own
// enumerator's position. Zoom has no list or index key: the loops that need those keys skip it,
// and its entries and stored value are handled separately.
constexpr std::array<TParamBoxDef, ParamBoxCount> BoxDefs{{
    {TParamBox::pbVideoSize, "cmbVideoSize", true, "Frame Size:", true, K::VideoSize, K::iVideoSize, K::paraVideoSize, false},
    {TParamBox::pbVideoEncoder, "cmbVideoEncoder", true, "Encoder:", false, K::VideoEncoder, K::iVideoEncoder, K::paraVideoEncoder, true},
    {TParamBox::pbVideoBitRate, "cmbVideoBitRate", true, "BitRate (Kbps):", true, K::VideoBitRate, K::iVideoBitRate, K::paraVideoBitRate, false},
    {TParamBox::pbFrameRate, "cmbFrameRate", true, "FrameRate (Fps):", false, K::FrameRate, K::iFrameRate, K::paraFrameRate, false},
    {TParamBox::pbZoom, "cmbZoom", true, "Zoom:", false, nullptr, nullptr, K::paraZoom, false},
    {TParamBox::pbSampleRate, "cmbSamplerate", false, "SampleRate (Hz):", true, K::SampleRate, K::iSampleRate, K::paraSampleRate, true},
    {TParamBox::pbAudioEncoder, "cmbAudioEncoder", false, "Encoder:", false, K::AudioEncoder, K::iAudioEncoder, K::paraAudioEncoder, true},
    {TParamBox::pbChannel, "cmbChannel", false, "Channel:", false, K::Channel, K::iChannel, K::paraChannel, true},
    {TParamBox::pbVolume, "cmbVolume", false, "Volume:", false, K::Volume, K::iVolume, K::paraVolume, true},
    {TParamBox::pbAudioBitRate, "cmbAudioBitRate", false, "BitRate (Kbps):", true, K::AudioBitRate, K::iAudioBitRate, K::paraAudioBitRate, true},
}};

// Pairs a lowercase displayed encoder name with the name written to the settings; MapVideoEncoder
// lowercases before searching, so the first column must stay lowercase, while IsStoredVideoEncoder
// searches the second.
constexpr std::array<TNameMap, 31> VideoEncoders{{
    {"mpeg-4", "mpeg4"},       {"xvid", "libxvid"},         {"h264", "libx264"},       {"3gp", "3gp"},
    {"3g2", "3g2"},            {"mov", "mov"},              {"wmv1", "wmv1"},          {"wmv2", "wmv2"},
    {"wmv3", "wmv3"},          {"flv", "flv"},              {"swf", "swf"},            {"msmpeg4", "msmpeg4"},
    {"msmpeg4v1", "msmpeg4v1"}, {"msmpeg4v2", "msmpeg4v2"}, {"mpeg1video", "mpeg1video"}, {"mpeg2video", "mpeg2video"},
    {"h263", "h263"},          {"h263p", "h263p"},          {"rawvideo", "rawvideo"},  {"rv10", "rv10"},
    {"rv20", "rv20"},          {"dvvideo", "dvvideo"},      {"huffyuv", "huffyuv"},    {"ljpeg", "ljpeg"},
    {"mjpeg", "mjpeg"},        {"svq1", "svq1"},            {"zlib", "zlib"},
    {"hevc", "libx265"},       {"vp9", "libvpx-vp9"},       {"av1", "libsvtav1"},
    {CopyEncoderEntry, CopyEncoderValue},
}};

// Several entries can share a stored name, as "ccitt a-law(8-bit)" and "pcm_alaw" both give
// pcm_alaw, so a stored name does not lead back to one entry.
constexpr std::array<TNameMap, 30> AudioEncoders{{
    {"mp3", "libmp3lame"},
    {"ogg", "vorbis"},
    {"mp2", "mp2"},
    {"aac", "libfaac"},
    {"ac-3", "ac3"},
    {"flac", "flac"},
    {"alac", "alac"},
    {"libamr_nb", "libopencore_amrnb"},
    {"adpcm_swf", "adpcm_swf"},
    {"adpcm_yamaha", "adpcm_yamaha"},
    {"pcm-8bit", "pcm_s8"},
    {"pcm-16bit", "pcm_s16be"},
    {"pcm-24bit", "pcm_s24be"},
    {"pcm-32bit", "pcm_s32be"},
    {"pcm-32bit float", "pcm_f32be"},
    {"pcm-64bit float", "pcm_f64be"},
    {"ccitt a-law(8-bit)", "pcm_alaw"},
    {"ccitt mu-law(8-bit)", "pcm_mulaw"},
    {"ima adpcm(4-bit)", "adpcm_ima_qt"},
    {"gsm", "libgsm"},
    {"pcm_s16", "pcm_s16le"},
    {"pcm_u16", "pcm_u16le"},
    {"pcm_alaw", "pcm_alaw"},
    {"pcm_mulaw", "pcm_mulaw"},
    {"adpcm_ms", "adpcm_ms"},
    {"adpcm_ima_wav", "adpcm_ima_wav"},
    {"wma1", "wmav1"},
    {"wma2", "wmav2"},
    {"opus", "libopus"},
    {CopyEncoderEntry, CopyEncoderValue},
}};

// The engine's volume is 256 for unchanged; these are the percentages it offers.
constexpr std::array<int, 12> VolumePercents{25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};

// Linear search with an exact, case-sensitive comparison on the first column; the first match wins
// and nullopt means the entry is not in the table.
std::optional<std::string> Lookup(std::span<const TNameMap> table, const std::string& entry) {
  for (const TNameMap& row : table)
    if (entry == row.first) return std::string(row.second);
  return std::nullopt;
}

// Empty text fails and a sign counts as a non-digit, so only unsigned decimal text passes.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A frame dimension: digits only (a size has no sign) that fit in int.
std::optional<int> ParseDimension(std::string_view text) {
  if (!AllDigits(text)) return std::nullopt;
  return ParseInteger<int>(text);
}

// Rounds an odd dimension down by one and turns zero into 2: 641 gives 640, 1 gives 0 and then 2,
// 0 gives 2.
int EvenTowardZero(int value) {
  const int even = value - value % 2;
  return even == 0 ? 2 : even;
}

// A rejection carries no corrected text and asks LeaveBox to reset the box to its second entry.
TCheckResult Rejected(const std::string& message) {
  return {false, ProductTitleText, message, "", true};
}

// Case-insensitive and anywhere in the text; the bit rate and sample rate checks instead need
// exactly "as source".
bool ContainsAsSource(const std::string& text) { return LowerCase(text).find("as source") != std::string::npos; }

}  // namespace

std::span<const TParamBoxDef> ParamBoxDefs() { return BoxDefs; }
const TParamBoxDef& ParamBoxDef(TParamBox box) { return BoxDefs[static_cast<size_t>(box)]; }

TListFill SplitListValue(const std::string& value, bool emptyIsNull) {
  // The null marker, and an empty value when emptyIsNull is set, return an empty fill instead of
  // the enabled one built below; any other empty value gives an enabled box with no entries.
  if (value == NullListValue || (emptyIsNull && value.empty())) return {};
  TListFill fill{true, {}};
  if (value.empty()) return fill;
  size_t start = 0;
  // Splits at every comma and keeps empty pieces: "a,,b" gives "a", "", "b", and "a," gives "a"
  // and "".
  for (size_t comma; (comma = value.find(',', start)) != std::string::npos; start = comma + 1)
    fill.Entries.push_back(value.substr(start, comma - start));
  fill.Entries.push_back(value.substr(start));
  return fill;
}

std::span<const TNameMap> VideoEncoderTable() { return VideoEncoders; }
std::span<const TNameMap> AudioEncoderTable() { return AudioEncoders; }

// The entry is lowercased first, so "H264" and "h264" both map to libx264.
std::optional<std::string> MapVideoEncoder(const std::string& entry) { return Lookup(VideoEncoders, LowerCase(entry)); }
std::optional<std::string> MapAudioEncoder(const std::string& entry) { return Lookup(AudioEncoders, LowerCase(entry)); }

bool IsStoredVideoEncoder(const std::string& value) {
  // Compares with the stored names exactly, without lowercasing.
  return std::any_of(VideoEncoders.begin(), VideoEncoders.end(),
                     [&](const TNameMap& row) { return value == row.second; });
}

// Only these four exact texts map; "as source" passes through and the others become channel
// counts, 5.1 being six.
std::optional<std::string> MapChannel(const std::string& entry) {
  if (entry == "as source") return "as source";
  if (entry == "mono 1 channel") return "1";
  if (entry == "stereo 2 channels") return "2";
  if (entry == "5.1 channels") return "6";
  return std::nullopt;
}

std::optional<std::string> MapVolume(const std::string& entry) {
  if (entry.empty()) return std::nullopt;
  // Drops the last character, the percent sign in the offered texts, and parses the rest; only the
  // listed percentages pass.
  const std::optional<int> percent = ParseInteger<int>(std::string_view(entry).substr(0, entry.size() - 1));
  if (!percent || std::find(VolumePercents.begin(), VolumePercents.end(), *percent) == VolumePercents.end())
    return std::nullopt;
  // Scales to the engine's base of 256: 150 gives 384, 25 gives 64.
  return std::to_string(*percent * 256 / 100);
}

bool IsWholeNumber(const std::string& text) { return ParseInteger<int>(text).has_value(); }

bool IsDecimalNumber(const std::string& text) {
  std::string_view rest(text);
  // At most one leading sign, then either digits only or digits around one dot with at least one
  // side present: "-.5" and "3." pass, while ".", "+" and "1.2.3" fail.
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return AllDigits(rest);
  const std::string_view whole = rest.substr(0, dot), fraction = rest.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  return (whole.empty() || AllDigits(whole)) && (fraction.empty() || AllDigits(fraction));
}

TCheckResult CheckFrameSize(const std::string& text) {
  // Any text containing "as source" passes unchecked.
  if (ContainsAsSource(text)) return {};
  // Only the first lowercase x separates width from height, so "640X480" is rejected.
  const size_t x = text.find('x');
  if (x == std::string::npos) return Rejected("Frame Size is not a valid value!");
  const std::optional<int> width = ParseDimension(std::string_view(text).substr(0, x));
  const std::optional<int> height = ParseDimension(std::string_view(text).substr(x + 1));
  if (!width || !height) return Rejected("Frame Size is not a valid value!");
  // Even, non-zero sizes pass; any other pair of parsed dimensions is corrected.
  if (*width % 2 == 0 && *height % 2 == 0 && *width != 0 && *height != 0) return {};
  const std::string corrected = std::to_string(EvenTowardZero(*width)) + "x" + std::to_string(EvenTowardZero(*height));
  // Not accepted, but carries corrected text that LeaveBox writes into the box, without resetting
  // it: "641x481" becomes "640x480".
  return {false, "Input Error!", "Frame Size must be a multiple of 2.\nThe correct value:" + corrected, corrected, false};
}

std::optional<int> QualityOf(const std::string& text) {
  const std::string_view prefix = QualityPrefix;
  // The text must start with QualityPrefix and have something after it.
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string_view number = std::string_view(text).substr(prefix.size());
  if (!AllDigits(number)) return std::nullopt;
  const std::optional<int> quality = ParseInteger<int>(number);
  // A number outside MinQuality to MaxQuality is not a quality even though it parsed.
  if (!quality || *quality < MinQuality || *quality > MaxQuality) return std::nullopt;
  return quality;
}

TCheckResult CheckVideoBitRate(const std::string& text) {
  if (text == "as source" || IsWholeNumber(text) || QualityOf(text)) return {};
  return Rejected("Video BitRate is not a valid value!");
}

TCheckResult CheckAudioBitRate(const std::string& text) {
  if (text == "as source" || IsDecimalNumber(text)) return {};
  return Rejected("Audio BitRate is not a valid value!");
}

TCheckResult CheckSampleRate(const std::string& text) {
  if (text == "as source" || IsWholeNumber(text)) return {};
  return Rejected("Audio SampleRate is not a valid value!");
}

TKeyVerdict FilterKey(TParamBox box, const std::string& text, char key) {
  const bool digit = key >= '0' && key <= '9';
  // Decides from the box text as it was before this key.
  switch (box) {
    case TParamBox::pbVideoSize:
      // Frame size takes any key into an empty box, digits and backspace always, and an x only
      // while the text holds none.
      if (text.empty() || key == BackspaceKey || digit) return TKeyVerdict::kvAccept;
      return key == 'x' && text.find('x') == std::string::npos ? TKeyVerdict::kvAccept : TKeyVerdict::kvRefuse;
    case TParamBox::pbVideoBitRate:
    case TParamBox::pbSampleRate:
    case TParamBox::pbAudioBitRate:
      // The number boxes take only digits and backspace; other keys are refused with a message for
      // the caller to show.
      return key == BackspaceKey || digit ? TKeyVerdict::kvAccept : TKeyVerdict::kvRefuseWithMessage;
    default:
      return TKeyVerdict::kvAccept;
  }
}

TParameterModel::TParameterModel() {
  // Zoom has no list key, so LoadLists never touches it; its fixed entries are set once here.
  TBoxState& zoom = State(TParamBox::pbZoom);
  zoom.Entries.assign(std::begin(ZoomEntries), std::end(ZoomEntries));
  zoom.Enabled = true;
}

void TParameterModel::LoadLists(const TFormatStore& store, int code) {
  for (const TParamBoxDef& def : BoxDefs) {
    if (!def.ListKey) continue;
    TListFill fill = SplitListValue(store.List(code, def.ListKey), def.EmptyListIsNull);
    TBoxState& box = State(def.Box);
    box.Entries = std::move(fill.Entries);
    box.Enabled = fill.Enabled;
    // Each loaded box starts with no selection and no text, so a choice made for another format
    // does not carry over.
    box.ItemIndex = -1;
    box.Text.clear();
  }
}

void TParameterModel::RestoreSelections(const TIniFile& settings, int code, bool withTypedValues) {
  const TUserFormatSection section(settings, code);
  for (const TParamBoxDef& def : BoxDefs) {
    if (!def.IndexKey) continue;
    const int index = section.Index(def.IndexKey);
    // Editable boxes and the frame rate box can hold typed text matching no entry, which a stored
    // index below zero marks.
    const bool typedValueBox = def.Editable || def.Box == TParamBox::pbFrameRate;
    if (withTypedValues && typedValueBox && index < 0) {
      State(def.Box).ItemIndex = -1;
      // The typed text comes back from the value key instead of from the list.
      State(def.Box).Text = section.EditorValue(def.ValueKey);
    } else {
      // An index outside the new entries leaves the box empty.
      Select(def.Box, index);
    }
  }
  const std::string zoom = section.EditorValue(K::paraZoom);
  // The stored zoom value, not an index, picks the zoom entry; a missing or unknown value leaves
  // zoom as it was.
  if (zoom == ZoomFull) Select(TParamBox::pbZoom, 0);
  else if (zoom == ZoomLetterbox) Select(TParamBox::pbZoom, 1);
  else if (zoom == ZoomPan) Select(TParamBox::pbZoom, 2);
  else if (zoom == ZoomCenter) Select(TParamBox::pbZoom, 3);  // no such entry: the box shows nothing
  // Runs last because it overrides the Enabled flags LoadLists set.
  EnableGroups();
}

void TParameterModel::EnableGroups() {
  // A side counts as present when its encoder box has list entries.
  const bool video = !Box(TParamBox::pbVideoEncoder).Entries.empty();
  const bool audio = !Box(TParamBox::pbAudioEncoder).Entries.empty();
  for (const TParamBoxDef& def : BoxDefs) {
    TBoxState& box = State(def.Box);
    box.Enabled = def.Video ? video : audio;
    box.GreyText = !box.Enabled;
  }
  // Audio bit rate is also greyed when its own list is empty, even with audio enabled.
  TBoxState& audioBitRate = State(TParamBox::pbAudioBitRate);
  if (audioBitRate.Entries.empty()) {
    audioBitRate.Enabled = false;
    audioBitRate.GreyText = true;
  }
}

void TParameterModel::ApplyDefaults(const TFormatStore& store, int code) {
  for (const TParamBoxDef& def : BoxDefs)
    if (def.IndexKey) Select(def.Box, store.DefaultIndex(code, def.IndexKey));
  Select(TParamBox::pbZoom, 0);
}

void TParameterModel::RestoreOrShowDefaults(const TIniFile& settings, const TFormatStore& store, int code,
                                            bool withTypedValues) {
  RestoreSelections(settings, code, withTypedValues);
  // Returns when the user section holds value keys; otherwise the format's defaults replace
  // whatever RestoreSelections picked.
  if (!TConversionValues(settings, store, code).FromFormatDefaults()) return;
  ApplyDefaults(store, code);
  Select(TParamBox::pbZoom, 1);  // the run's own choice when no zoom is stored
  EnableGroups();
}

void TParameterModel::Select(TParamBox box, int index) {
  TBoxState& state = State(box);
  // A stored index that no longer fits the entries leaves the box empty rather than failing.
  if (index < 0 || index >= static_cast<int>(state.Entries.size())) {
    state.ItemIndex = -1;
    state.Text.clear();
    return;
  }
  state.ItemIndex = index;
  state.Text = state.Entries[static_cast<size_t>(index)];
}

void TParameterModel::SetText(TParamBox box, const std::string& text) {
  TBoxState& state = State(box);
  state.ItemIndex = -1;
  state.Text = text;
}

TKeyVerdict TParameterModel::KeyPress(TParamBox box, char key) {
  const TKeyVerdict verdict = FilterKey(box, Box(box).Text, key);
  // Refused keys change nothing.
  if (verdict != TKeyVerdict::kvAccept) return verdict;
  TBoxState& state = State(box);
  // Boxes that only choose from their list keep their text; the accept verdict still goes back to
  // the caller.
  if (!ParamBoxDef(box).Editable) return verdict;
  if (key == BackspaceKey) {
    if (!state.Text.empty()) state.Text.pop_back();
  } else {
    state.Text.push_back(key);
  }
  // Typed text no longer matches a list entry, so the selection is dropped and StoredValues writes
  // -1 for this box.
  state.ItemIndex = -1;
  return verdict;
}

TCheckResult TParameterModel::LeaveBox(TParamBox box) {
  const std::string& text = Box(box).Text;
  TCheckResult result;
  switch (box) {
    case TParamBox::pbVideoSize: result = CheckFrameSize(text); break;
    case TParamBox::pbVideoBitRate: result = CheckVideoBitRate(text); break;
    case TParamBox::pbAudioBitRate: result = CheckAudioBitRate(text); break;
    case TParamBox::pbSampleRate: result = CheckSampleRate(text); break;
    // Other boxes are never checked and get the default result.
    default: return result;
  }
  if (!result.Corrected.empty()) SetText(box, result.Corrected);
  // A rejected value is replaced by the box's second entry when there is one; with one entry or
  // none the text stays.
  if (result.ResetBox && Box(box).Entries.size() > 1) Select(box, 1);
  return result;
}

namespace {

// Sets `key` in `values`, replacing an earlier setting of it, so each key appears once.
void Put(TStoredValues& values, const char* key, std::string value) {
  // Linear search, so a replaced key keeps the position where it was first put.
  for (auto& [name, stored] : values)
    if (name == key) {
      stored = std::move(value);
      return;
    }
  values.emplace_back(key, std::move(value));
}

}  // namespace

TStoredValues TParameterModel::StoredValues(const TFormatStore& store, int code) const {
  TStoredValues values;
  // The index keys come first, in this fixed order, each holding the selected entry index or -1
  // for typed text.
  for (const char* key : {K::iVideoSize, K::iVideoBitRate, K::iVideoEncoder, K::iFrameRate, K::iSampleRate,
                          K::iAudioBitRate, K::iChannel, K::iVolume, K::iAudioEncoder}) {
    // Each listed key must be some definition's IndexKey, since the found definition is used
    // directly.
    const auto def = std::find_if(BoxDefs.begin(), BoxDefs.end(),
                                  [&](const TParamBoxDef& d) { return d.IndexKey && std::string_view(d.IndexKey) == key; });
    Put(values, key, std::to_string(Box(def->Box).ItemIndex));
  }
  // These three boxes store their text as shown, typed or chosen.
  Put(values, K::paraVideoSize, Box(TParamBox::pbVideoSize).Text);
  Put(values, K::paraVideoBitRate, Box(TParamBox::pbVideoBitRate).Text);
  Put(values, K::paraFrameRate, Box(TParamBox::pbFrameRate).Text);

  static constexpr const char* zoomValues[] = {ZoomFull, ZoomLetterbox, ZoomPan};
  const int zoom = Box(TParamBox::pbZoom).ItemIndex;
  // Only the first three zoom entries have a stored value; no selection or a later entry writes no
  // zoom key.
  if (zoom >= 0 && zoom < 3) Put(values, K::paraZoom, zoomValues[zoom]);

  // An encoder text that maps to nothing writes no encoder key and no H.264 keys.
  if (const auto video = MapVideoEncoder(Box(TParamBox::pbVideoEncoder).Text)) {
    Put(values, K::paraVideoEncoder, *video);
    if (*video == H264EncoderValue) AddH264Keys(values, store, code);
  }

  Put(values, K::paraSampleRate, Box(TParamBox::pbSampleRate).Text);
  Put(values, K::paraAudioBitRate, Box(TParamBox::pbAudioBitRate).Text);
  // Channel and volume entries that do not map are left out instead of being stored raw.
  if (const auto channel = MapChannel(Box(TParamBox::pbChannel).Text)) Put(values, K::paraChannel, *channel);
  if (const auto volume = MapVolume(Box(TParamBox::pbVolume).Text)) Put(values, K::paraVolume, *volume);

  const std::string& audioEntry = Box(TParamBox::pbAudioEncoder).Text;
  if (const auto audio = MapAudioEncoder(audioEntry)) {
    Put(values, K::paraAudioEncoder, *audio);
    // GSM exists only as 8000 Hz mono, whatever the other boxes show.
    if (LowerCase(audioEntry) == GsmEntry) {
      Put(values, K::paraSampleRate, "8000");
      Put(values, K::paraChannel, "1");
    }
  }
  return values;
}

void TParameterModel::StoreValues(TIniFile& settings, const TFormatStore& store, int code) const {
  TUserFormatSection section(settings, code);
  // Only the keys produced here are written; other keys already in the section are left as they
  // were.
  for (const auto& [key, value] : StoredValues(store, code)) section.Write(key.c_str(), value);
}

void TParameterModel::AddH264Keys(TStoredValues& values, const TFormatStore& store, int code) const {
  for (const char* key : H264Keys()) {
    const std::string value = store.H264Value(code, key);
    // An empty store value means the format sets nothing for that key.
    if (value.empty()) continue;
    bool passes;
    if (std::string_view(key) == K::paraBitExact) {
      // The bitexact key passes only for "true", in any letter case.
      passes = LowerCase(value) == "true";
    } else {
      const std::optional<int> number = ParseInteger<int>(value);
      // The coder key allows zero, the other keys need a positive number: "0" passes for coder and
      // is dropped elsewhere, and non-numbers are dropped.
      passes = number && (std::string_view(key) == K::paraCoder ? *number >= 0 : *number > 0);
    }
    if (passes) Put(values, key, value);
  }
}

TStoredValues FormatDefaultValues(const TFormatStore& store, int code) {
  // A throwaway model, so defaults go through the same mapping as user values and typed boxes hold
  // their default entry text.
  TParameterModel model;
  model.LoadLists(store, code);
  model.ApplyDefaults(store, code);
  return model.StoredValues(store, code);
}

std::string DefaultVideoEncoder(const TFormatStore& store, int code) {
  // The engine name of the format's default video encoder, or empty when that entry maps to
  // nothing.
  for (const auto& [key, value] : FormatDefaultValues(store, code))
    if (key == K::paraVideoEncoder) return value;
  return {};
}

namespace {

// The value keys: a user section without any of them was never stored by the Settings dialog.
bool HoldsValueKeys(const TIniFile& settings, const std::string& section) {
  for (const std::string& name : settings.ReadSection(section))
    for (const TParamBoxDef& def : BoxDefs)
      if (SameText(name, def.ValueKey)) return true;
  return false;
}

// What a value read back from the file would be: one line, without surrounding blanks.
std::string AsReadBack(std::string value) {
  for (char& c : value)
    if (c == '\n' || c == '\r') c = ' ';
  return TrimWhiteSpace(value);
}

}  // namespace

void StoreFormatOverrides(TIniFile& settings, const TFormatStore& store, int code, const TStoredValues& overrides) {
  // No overrides means nothing is written, so an untouched section keeps using defaults.
  if (overrides.empty()) return;
  TUserFormatSection section(settings, code);
  // Once any value key is written, readers stop using the format defaults, so a never-stored
  // section first gets the full default set; otherwise values not overridden would be read from a
  // section that lacks them.
  if (!HoldsValueKeys(settings, section.Section()))
    for (const auto& [key, value] : FormatDefaultValues(store, code)) section.Write(key.c_str(), value);
  // Written last so each override replaces the default just written for it.
  for (const auto& [key, value] : overrides) section.Write(key.c_str(), value);
}

TConversionValues::TConversionValues(const TIniFile& settings, const TFormatStore& store, int code)
    : FSection(settings, code) {
  // Defaults are computed only for a section without value keys; otherwise FDefaults stays empty
  // and every read goes to the section.
  if (!HoldsValueKeys(settings, FSection.Section())) FDefaults = FormatDefaultValues(store, code);
}

const std::string* TConversionValues::Default(const char* valueKey) const {
  // Null whenever the section held value keys, sending callers to the stored value.
  if (!FDefaults) return nullptr;
  for (const auto& [key, value] : *FDefaults)
    if (SameText(key, valueKey)) return &value;
  return nullptr;
}

std::string TConversionValues::Value(const char* valueKey) const {
  // Defaults are normalized as if read back from the file, so both paths give text in the same
  // form.
  if (const std::string* value = Default(valueKey)) return AsReadBack(*value);
  return FSection.ConversionValue(valueKey);
}

std::string TConversionValues::AudioEncoder(bool audioOnly) const {
  if (const std::string* value = Default(K::paraAudioEncoder)) return AsReadBack(*value);
  // The audioOnly flag only reaches the section read; a default value does not depend on it.
  return FSection.ConversionAudioEncoder(audioOnly);
}
