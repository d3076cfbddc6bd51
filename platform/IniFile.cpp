/*
 * Reads and writes an INI-style settings file without keeping it in memory. Every read loads the
 * whole file and scans it line by line through ClassifyLine. Every write goes through ModifyFile,
 * which splits the text into lines that keep their own endings, lets one edit function change
 * them, and hands the result to AtomicWriteFile only when the text changed. Section and key names
 * compare case-insensitively for ASCII letters, and when a name appears more than once, the first
 * occurrence is both the one read and the one overwritten. One mutex serializes writers within
 * this process; nothing here coordinates with other processes.
 */
#include "platform/IniFile.h"

#include <charconv>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "platform/AtomicFile.h"

namespace {

// Far above any real settings file; a bigger one is treated as unreadable rather than
// loaded into memory on every call.
constexpr std::size_t KMaxFileBytes = 64u << 20;

// '\r' counts as a blank so that CRLF lines read like LF lines.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) {
  // Only A-Z are folded; bytes of UTF-8 names are left as they are, so "Ä" and "ä" stay different
  // names.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Used as the key of the duplicate sets, so "Key" and "KEY" count as one name.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

// lkOther is any line that is not blank, a comment, a header or a key, e.g. "[open" with no ']' or
// "text" with no '='.
enum class TLineKind { lkOther, lkBlank, lkComment, lkSection, lkKey };

struct TLineInfo {
  TLineKind Kind = TLineKind::lkOther;
  std::string_view Name;   // of a section or key
  std::string_view Value;  // of a key
};

// Examples: "  [ Video ] trailing" gives section "Video", because anything after ']' is ignored;
// "key = a=b" gives name "key" and value "a=b", because only the first '=' splits; "= x" is
// lkOther because its name is empty.
TLineInfo ClassifyLine(std::string_view line) {
  std::string_view text = Trim(line);
  // The mark is skipped on any line, not just the first, and the blanks after it are trimmed
  // again.
  if (text.starts_with("\xEF\xBB\xBF")) text = Trim(text.substr(3));  // BOM of Windows editors
  if (text.empty()) return {TLineKind::lkBlank, {}, {}};
  if (text.front() == ';' || text.front() == '#') return {TLineKind::lkComment, {}, {}};
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {};
    return {TLineKind::lkSection, Trim(text.substr(1, close - 1)), {}};
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view name = Trim(text.substr(0, equals));
  if (name.empty()) return {};
  return {TLineKind::lkKey, name, Trim(text.substr(equals + 1))};
}

// Calls visit(line) for each line, without its '\n'.
template <class TVisit>
void ForEachLine(std::string_view text, TVisit&& visit) {
  // Empty text makes no calls, and a final '\n' adds no empty line: "a\nb\n" visits "a" and "b".
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Calls visit(name, value) for each key line under any "[section]" header.
template <class TVisit>
void ForEachKey(std::string_view text, std::string_view section, TVisit&& visit) {
  // Every header sets inside again, so all blocks of a repeated section are visited in file order,
  // and keys above the first header are never visited.
  bool inside = false;
  ForEachLine(text, [&](std::string_view line) {
    const TLineInfo info = ClassifyLine(line);
    if (info.Kind == TLineKind::lkSection) inside = SameName(info.Name, section);
    else if (inside && info.Kind == TLineKind::lkKey) visit(info.Name, info.Value);
  });
}

std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
  std::optional<std::string> found;
  ForEachKey(text, section, [&](std::string_view name, std::string_view value) {
    // Only the first match is kept, even when later blocks of the same section hold the key again.
    if (!found && SameName(name, key)) found.emplace(value);
  });
  return found;
}

// The whole trimmed text must be one decimal int: "12abc", "" and values out of range give
// nullopt, and "+7" gives 7.
std::optional<int> ParseInteger(std::string_view text) {
  text = Trim(text);
  // from_chars takes '-' but not '+'; "+-1" must still be rejected.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // error is set for out-of-range values; stop != end rejects trailing characters.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

// Only the name is stored; the file is not touched until a read or write.
TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

// Loaded again on every call, so reads always see the current file, at the cost of a full scan per
// call.
std::string TIniFile::LoadText() const {
  std::string text;
  ReadWholeFile(FFileName, text, KMaxFileBytes);  // stays empty when it cannot be read
  return text;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  // Section and key are trimmed the same way as names in the file, so " Video " finds [Video].
  return FindValue(LoadText(), Trim(section), Trim(key)).value_or(defaultValue);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const {
  const auto text = FindValue(LoadText(), Trim(section), Trim(key));
  // A value that is present but not a number gives the default, the same as a missing key.
  return text ? ParseInteger(*text).value_or(defaultValue) : defaultValue;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  const auto text = FindValue(LoadText(), Trim(section), Trim(key));
  const auto number = text ? ParseInteger(*text) : std::nullopt;
  // Any nonzero integer is true; words like "true" are not numbers and give the default.
  return number ? *number != 0 : defaultValue;
}

bool TIniFile::SectionExists(const std::string& section) const {
  bool found = false;
  ForEachLine(LoadText(), [&](std::string_view line) {
    const TLineInfo info = ClassifyLine(line);
    // Once found, it stays true, though every remaining line is still visited.
    found = found || (info.Kind == TLineKind::lkSection && SameName(info.Name, Trim(section)));
  });
  return found;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindValue(LoadText(), Trim(section), Trim(key)).has_value();
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> names;
  // The names come deduplicated from ReadSectionValues, in file order.
  for (auto& [name, value] : ReadSectionValues(section)) names.push_back(std::move(name));
  return names;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(
    const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> values;
  std::unordered_set<std::string> seen;
  ForEachKey(LoadText(), Trim(section), [&](std::string_view name, std::string_view value) {
    // The first spelling and value of a key are kept and later duplicates are skipped, which
    // matches what ReadString returns.
    if (seen.insert(FoldedName(name)).second) values.emplace_back(name, value);
  });
  return values;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  ForEachLine(LoadText(), [&](std::string_view line) {
    const TLineInfo info = ClassifyLine(line);
    // Each section name is listed once, in the spelling and position of its first header.
    if (info.Kind == TLineKind::lkSection && seen.insert(FoldedName(info.Name)).second)
      names.emplace_back(info.Name);
  });
  return names;
}

// ---- Writing ----

namespace {

// Keeping each line's own ending lets untouched lines be written back byte for byte.
struct TEditLine {
  std::string Body;    // without the line ending
  std::string Ending;  // "\n", "\r\n", or "" for a last line without one
};

struct TDocument {
  std::vector<TEditLine> Lines;
  std::string NewLine = "\n";  // for lines added to this file
};

// NewLine becomes "\r\n" only when CRLF lines outnumber LF lines; a tie keeps "\n". For example, 2
// CRLF and 1 LF give "\r\n". A '\r' that is not directly before '\n' stays in Body.
TDocument ParseDocument(std::string_view text) {
  TDocument document;
  std::size_t crlf = 0;
  std::size_t lf = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      document.Lines.push_back({std::string(text), ""});
      break;
    }
    const bool cr = end > 0 && text[end - 1] == '\r';
    ++(cr ? crlf : lf);
    document.Lines.push_back({std::string(text.substr(0, cr ? end - 1 : end)), cr ? "\r\n" : "\n"});
    text.remove_prefix(end + 1);
  }
  if (crlf > lf) document.NewLine = "\r\n";
  return document;
}

// This is the exact inverse of ParseDocument, so an edit that changes nothing gives back the
// original text, and ModifyFile depends on that to skip the write.
std::string JoinDocument(const TDocument& document) {
  std::string text;
  for (const TEditLine& line : document.Lines) text += line.Body + line.Ending;
  return text;
}

TLineKind KindOf(const TEditLine& line) {
  return ClassifyLine(line.Body).Kind;
}

bool IsKey(const TEditLine& line, std::string_view key) {
  const TLineInfo info = ClassifyLine(line.Body);
  return info.Kind == TLineKind::lkKey && SameName(info.Name, key);
}

// One "[section]" header (Header) and the lines up to the next header (End, exclusive).
struct TBlock {
  std::size_t Header;
  std::size_t End;
};

// Each block ends at the next header of any name, and the last one runs to the end of the
// document. For example, [A] at 0, [B] at 3 and [A] at 5 in 8 lines give {0,3} and {5,8}.
std::vector<TBlock> FindBlocks(const TDocument& document, std::string_view section) {
  std::vector<TBlock> blocks;
  bool open = false;
  for (std::size_t i = 0; i < document.Lines.size(); ++i) {
    const TLineInfo info = ClassifyLine(document.Lines[i].Body);
    if (info.Kind != TLineKind::lkSection) continue;
    if (open) blocks.back().End = i;
    open = SameName(info.Name, section);
    if (open) blocks.push_back({i, document.Lines.size()});
  }
  return blocks;
}

void InsertLine(TDocument& document, std::size_t at, std::string body) {
  // A former last line with no ending gets one, so the new line does not run onto it.
  if (at > 0 && document.Lines[at - 1].Ending.empty()) document.Lines[at - 1].Ending = document.NewLine;
  // The inserted line always ends with the document's newline, so a line appended at the end is
  // terminated.
  document.Lines.insert(document.Lines.begin() + static_cast<std::ptrdiff_t>(at),
                        TEditLine{std::move(body), document.NewLine});
}

// The spot after the last key, or just after the header when there are none, so blank lines and
// comments at the block's end stay below the new key.
std::size_t AfterLastKey(const TDocument& document, const TBlock& block) {
  std::size_t at = block.Header + 1;
  for (std::size_t i = block.Header + 1; i < block.End; ++i)
    if (KindOf(document.Lines[i]) == TLineKind::lkKey) at = i + 1;
  return at;
}

// Keeps everything up to the blanks after '=' ("Key = old" becomes "Key = new").
void ReplaceValue(std::string& body, std::string_view value) {
  // Only key lines reach here, so '=' is present. For "Key = old", keep stops after "= " and the
  // result is "Key = new".
  std::size_t keep = body.find('=') + 1;
  while (keep < body.size() && (body[keep] == ' ' || body[keep] == '\t')) ++keep;
  body.resize(keep);
  body += value;
}

void SetValue(TDocument& document, std::string_view section, std::string_view key,
              std::string_view value) {
  const std::vector<TBlock> blocks = FindBlocks(document, section);
  // The first match across all blocks is changed, which is the one FindValue reads back.
  for (const TBlock& block : blocks)
    for (std::size_t i = block.Header + 1; i < block.End; ++i)
      if (IsKey(document.Lines[i], key)) {
        ReplaceValue(document.Lines[i].Body, value);
        return;
      }
  std::string keyLine = std::string(key) + "=" + std::string(value);
  if (!blocks.empty()) {
    // A new key joins the first block of the section, after its last key.
    InsertLine(document, AfterLastKey(document, blocks.front()), std::move(keyLine));
    return;
  }
  // A new section is set off by a blank line unless the file is empty or already ends with a blank
  // line.
  if (!document.Lines.empty() && KindOf(document.Lines.back()) != TLineKind::lkBlank)
    InsertLine(document, document.Lines.size(), "");
  InsertLine(document, document.Lines.size(), "[" + std::string(section) + "]");
  InsertLine(document, document.Lines.size(), std::move(keyLine));
}

// Every occurrence goes: a later duplicate would otherwise become visible.
void RemoveKey(TDocument& document, std::string_view section, std::string_view key) {
  const std::vector<TBlock> blocks = FindBlocks(document, section);
  // Blocks and lines are walked backwards, so each erase only shifts lines that were already
  // visited, and the indices found once by FindBlocks stay valid.
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
    for (std::size_t i = block->End; i-- > block->Header + 1;)
      if (IsKey(document.Lines[i], key))
        document.Lines.erase(document.Lines.begin() + static_cast<std::ptrdiff_t>(i));
}

// Removes each header with its lines up to the last key or other content line; blank lines
// and comments after that stay, as they usually introduce the next section.
void RemoveSection(TDocument& document, std::string_view section) {
  const std::vector<TBlock> blocks = FindBlocks(document, section);
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
    // last starts at the header, so a block with only blank lines or comments loses just its
    // header.
    std::size_t last = block->Header;
    for (std::size_t i = block->Header + 1; i < block->End; ++i) {
      const TLineKind kind = KindOf(document.Lines[i]);
      // Unparseable lines count as content and go with the section.
      if (kind == TLineKind::lkKey || kind == TLineKind::lkOther) last = i;
    }
    const auto first = document.Lines.begin() + static_cast<std::ptrdiff_t>(block->Header);
    document.Lines.erase(first, first + static_cast<std::ptrdiff_t>(last - block->Header + 1));
  }
}

// One function-local mutex shared by every TIniFile object in the process.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// Read, change and replace the file as one step against other writers of this process.
bool ModifyFile(const std::string& fileName, const std::function<void(TDocument&)>& change) {
  std::lock_guard lock(WriteMutex());
  std::string text;
  const TReadResult read = ReadWholeFile(fileName, text, KMaxFileBytes);
  // Any other result is parsed from the text as ReadWholeFile left it.
  if (read == TReadResult::rrError) return false;  // never replace what could not be read
  TDocument document = ParseDocument(text);
  change(document);
  const std::string updated = JoinDocument(document);
  // A change that has no effect, such as deleting an absent key, still reports success without
  // writing.
  if (updated == text) return true;  // also keeps a missing file missing
  return AtomicWriteFile(fileName, updated);
}

bool ValidSectionName(std::string_view name) {
  // A ']' would end the header early and a line break would split it, so the section could not be
  // read back.
  return !name.empty() && name.find_first_of("]\r\n") == std::string_view::npos;
}

bool ValidKeyName(std::string_view name) {
  // These rules keep the written line a key line with this exact name: '=' would split the name, a
  // leading ';' or '#' would make it a comment, and '[' would make it a header.
  return !name.empty() && name.find_first_of("=\r\n") == std::string_view::npos &&
         name.front() != ';' && name.front() != '#' && name.front() != '[';
}

// Line breaks become spaces so the value stays on its key's line.
std::string OneLine(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

}  // namespace

bool TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = Trim(key);
  // Invalid names are refused before the file is read or locked.
  if (!ValidSectionName(sectionName) || !ValidKeyName(keyName)) return false;
  const std::string line = OneLine(value);
  // The views into section and key stay valid because ModifyFile runs the edit before it returns.
  return ModifyFile(FFileName, [&](TDocument& document) { SetValue(document, sectionName, keyName, line); });
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  // 16 bytes hold any 32-bit int, the longest being "-2147483648" at 11 characters; to_chars
  // writes no terminator, so the string is built from buffer to result.ptr.
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return WriteString(section, key, std::string(buffer, result.ptr));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  // ReadBool reads "1" and "0" back as true and false.
  return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = Trim(key);
  // Names are not validated here; one that matches no key leaves the file unchanged and returns
  // true.
  return ModifyFile(FFileName, [&](TDocument& document) { RemoveKey(document, sectionName, keyName); });
}

bool TIniFile::EraseSection(const std::string& section) {
  const std::string_view sectionName = Trim(section);
  // Every block of the section is removed, as RemoveSection describes.
  return ModifyFile(FFileName, [&](TDocument& document) { RemoveSection(document, sectionName); });
}
