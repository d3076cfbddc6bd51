/*
 * Checks that the C/C++ sources under a root include only what a layering table lets their folder
 * use. ReadTable parses "folder: used folders" lines, with "#" comments, "*" for a folder that may
 * use anything and a "no-qt" line. It reports bad, duplicate, dangling and circular rows, then
 * works out each row's transitive reach. SourceFiles walks the tree, skipping hidden and top-level
 * build folders. CheckFile finds each file's #include lines outside comments and raw strings and
 * resolves quoted names to files in the tree. It maps the file and the target to rows and reports
 * targets outside the row's reach. The files are checked only when the table itself has no errors,
 * and all errors come back sorted by file and line.
 */
#include "tools/layering/Layering.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The key of a table line that lists folders whose files may not include Qt headers in angle
// brackets.
const std::string NoQtKey = "no-qt";

struct TRow {
  std::string Folder;
  std::vector<std::string> Uses;
  bool Anything = false;
  int Line = 0;
};

struct TTable {
  std::map<std::string, TRow> Rows;
  std::set<std::string> NoQt;
  // Every folder a row may use, nearest first, for the messages.
  std::map<std::string, std::vector<std::string>> Reach;
};

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// A trailing '\r' is dropped so CRLF files read like LF ones. A final newline adds no empty last
// line, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The file is read in binary, so bytes stay as they are. It fails only when the file cannot be
// opened or a read goes bad.
bool ReadFile(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return !in.bad();
}

// A lone "." and ".." do not count as hidden; only names like ".git" do.
bool IsHidden(const fs::path& part) {
  const std::string name = part.string();
  return name.size() > 1 && name[0] == '.' && name != "..";
}

// Hidden folders (.git, editor and tool caches) and top-level build folders are not sources.
bool IsOutsideTree(const fs::path& folder) {
  bool top = true;
  for (const fs::path& part : folder) {
    // rfind(…, 0) == 0 is a prefix test. Only the first component is tested, so "build-x/a" is
    // skipped but "src/build" is not.
    if (IsHidden(part) || (top && part.string().rfind("build", 0) == 0)) return true;
    top = false;
  }
  return false;
}

bool IsOutsideTreeFile(const fs::path& file) { return IsHidden(file.filename()) || IsOutsideTree(file.parent_path()); }

// A table folder is written root-relative with "/" and nothing that could step out of the tree.
bool IsPlainFolderName(const std::string& name) {
  // A leading "/", a backslash, or any empty, "." or ".." component rejects the name.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  for (const fs::path& part : fs::path(name))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// A depth-first search with three marks. Reaching a folder still OnPath closes a cycle: for
// example, with a using b and b using a, the path [a, b] meets a again and "a -> b -> a" is
// reported at a's row. Self-uses and uses with no row are skipped, because the latter are reported
// separately.
void FindCycles(const TTable& table, const std::string& tableName, std::vector<TLayeringError>& errors) {
  enum class TMark { Unseen, OnPath, Done };
  std::map<std::string, TMark> marks;
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& folder) {
    marks[folder] = TMark::OnPath;
    path.push_back(folder);
    for (const std::string& use : table.Rows.at(folder).Uses) {
      if (use == folder || !table.Rows.count(use)) continue;
      if (marks[use] == TMark::OnPath) {
        auto from = std::find(path.begin(), path.end(), use);
        std::string cycle;
        for (auto it = from; it != path.end(); ++it) cycle += *it + " -> ";
        errors.push_back({tableName, table.Rows.at(use).Line, "circular use: " + cycle + use});
      } else if (marks[use] == TMark::Unseen) {
        visit(use);
      }
    }
    path.pop_back();
    marks[folder] = TMark::Done;
  };
  for (const auto& [folder, row] : table.Rows)
    if (marks[folder] == TMark::Unseen) visit(folder);
}

TTable ReadTable(const std::string& text, const std::string& tableName, const fs::path& root,
                 std::vector<TLayeringError>& errors) {
  TTable table;
  std::vector<std::pair<std::string, int>> noQt;
  const std::vector<std::string> lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i) + 1;
    // A "#" starts a comment anywhere on the line, and blank lines are skipped.
    std::string line = lines[i].substr(0, lines[i].find('#'));
    if (Words(line).empty()) continue;
    const std::size_t colon = line.find(':');
    const std::vector<std::string> key = Words(line.substr(0, colon));
    // There must be a colon with exactly one word before it.
    if (colon == std::string::npos || key.size() != 1) {
      errors.push_back({tableName, lineNo, "expected \"folder: used folders\""});
      continue;
    }
    const std::vector<std::string> uses = Words(line.substr(colon + 1));
    // No-qt folders are only collected here, because the rows they name may come later in the
    // table.
    if (key[0] == NoQtKey) {
      for (const std::string& folder : uses) noQt.emplace_back(folder, lineNo);
      continue;
    }
    TRow row{key[0], {}, false, lineNo};
    while (row.Folder.size() > 1 && row.Folder.back() == '/') row.Folder.pop_back();
    if (!IsPlainFolderName(row.Folder)) {
      errors.push_back({tableName, lineNo, "\"" + key[0] + "\" is not a folder relative to the root"});
      continue;
    }
    for (const std::string& use : uses) {
      if (use == "*")
        row.Anything = true;
      else
        row.Uses.push_back(use);
    }
    if (row.Anything && !row.Uses.empty())
      errors.push_back({tableName, lineNo, "\"*\" already allows everything; list nothing beside it"});
    std::error_code ec;
    // A row whose folder does not exist is still added, so that other rows using it raise no
    // second error.
    if (!fs::is_directory(root / row.Folder, ec))
      errors.push_back({tableName, lineNo, "row " + row.Folder + " names no folder in the tree"});
    // A second row for the same folder is reported, and the first row is kept.
    if (auto [it, added] = table.Rows.emplace(row.Folder, row); !added)
      errors.push_back({tableName, lineNo,
                        "folder " + row.Folder + " has a second row (the first is on line " +
                            std::to_string(it->second.Line) + ")"});
  }

  // Uses are checked only now, so they may name rows that appear later in the table.
  for (const auto& [folder, row] : table.Rows)
    for (const std::string& use : row.Uses)
      if (!table.Rows.count(use))
        errors.push_back({tableName, row.Line, folder + " uses " + use + ", which has no row"});
  for (const auto& [folder, lineNo] : noQt) {
    if (!table.Rows.count(folder))
      errors.push_back({tableName, lineNo, "no-qt names " + folder + ", which has no row"});
    // The folder is inserted even when it has no row, after that error is reported.
    table.NoQt.insert(folder);
  }
  FindCycles(table, tableName, errors);

  // A breadth-first reach, nearest first. With "a: b" and "b: c", a reaches b and then c. The
  // folder starts out seen, so it never lists itself, and uses without a row are listed but not
  // followed.
  for (const auto& [folder, row] : table.Rows) {
    std::vector<std::string> reach;
    std::set<std::string> seen{folder};
    std::vector<std::string> queue = row.Uses;
    for (std::size_t next = 0; next < queue.size(); ++next) {
      const std::string use = queue[next];
      if (!seen.insert(use).second) continue;
      reach.push_back(use);
      if (auto it = table.Rows.find(use); it != table.Rows.end())
        queue.insert(queue.end(), it->second.Uses.begin(), it->second.Uses.end());
    }
    table.Reach[folder] = std::move(reach);
  }
  return table;
}

// The row a folder belongs to: the longest row that is the folder itself or one of its parents.
const TRow* RowOf(const TTable& table, const fs::path& folder) {
  for (fs::path candidate = folder; !candidate.empty(); candidate = candidate.parent_path())
    if (auto it = table.Rows.find(candidate.generic_string()); it != table.Rows.end()) return &it->second;
  return nullptr;
}

std::string FolderName(const fs::path& folder) {
  return folder.empty() ? "the top of the tree" : folder.generic_string();
}

// Matches names like "QWidget" or "QtCore/…": a 'Q' followed by an upper-case letter or 't'.
bool IsQtHeader(const std::string& name) {
  if (name.size() < 2 || name[0] != 'Q') return false;
  return std::isupper(static_cast<unsigned char>(name[1])) || name[1] == 't';
}

struct TInclude {
  int Line = 0;
  bool Quoted = false;
  std::string Name;
};

// R"delim( with an optional u8, u, U or L before the R.
bool OpensRawString(const std::string& line, std::size_t i) {
  if (line[i] != '"' || i == 0 || line[i - 1] != 'R') return false;
  return i == 1 || !IsIdentChar(line[i - 2]) || std::string_view("uUL8").find(line[i - 2]) != std::string_view::npos;
}

// A quote after a digit is a digit separator (1'000), not a character literal.
bool OpensLiteral(const std::string& line, std::size_t i) {
  if (line[i] == '"') return true;
  return line[i] == '\'' && !(i > 0 && std::isdigit(static_cast<unsigned char>(line[i - 1])));
}

// The #include lines of a source, outside comments and raw string literals. Ordinary string
// and character literals end at the line's end, so a misread one cannot hide later lines.
std::vector<TInclude> IncludesOf(const std::string& text) {
  enum class TMode { Code, Comment, RawString };
  TMode mode = TMode::Code;
  std::string rawEnd;
  std::vector<TInclude> includes;
  const std::vector<std::string> lines = SplitLines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    std::size_t i = 0;
    if (mode == TMode::Code) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i < line.size() && line[i] == '#') {
        std::size_t p = i + 1;
        while (p < line.size() && IsBlank(line[p])) ++p;
        // "include" must be a whole word, so a longer directive name does not match.
        if (line.compare(p, 7, "include") == 0 && (p + 7 == line.size() || !IsIdentChar(line[p + 7]))) {
          p += 7;
          while (p < line.size() && IsBlank(line[p])) ++p;
          if (p < line.size() && (line[p] == '"' || line[p] == '<')) {
            const char close = line[p] == '"' ? '"' : '>';
            const std::size_t end = line.find(close, p + 1);
            // A name with no closing quote or '>' is not recorded.
            if (end != std::string::npos)
              includes.push_back({static_cast<int>(n) + 1, close == '"', line.substr(p + 1, end - p - 1)});
            // The name is not code: a "//" inside it must not end the line's scan early.
            i = end == std::string::npos ? line.size() : end + 1;
          }
        }
      }
    }
    while (i < line.size()) {
      if (mode == TMode::Comment) {
        const std::size_t end = line.find("*/", i);
        if (end == std::string::npos) break;
        mode = TMode::Code;
        i = end + 2;
      } else if (mode == TMode::RawString) {
        const std::size_t end = line.find(rawEnd, i);
        if (end == std::string::npos) break;
        mode = TMode::Code;
        i = end + rawEnd.size();
      } else if (line.compare(i, 2, "//") == 0) {
        break;
      } else if (line.compare(i, 2, "/*") == 0) {
        mode = TMode::Comment;
        i += 2;
      } else if (OpensRawString(line, i)) {
        const std::size_t open = line.find('(', i + 1);
        if (open == std::string::npos) break;
        // For R"x( the literal ends at )x", so that is the text the scan waits for, across lines
        // if needed.
        rawEnd = ")" + line.substr(i + 1, open - i - 1) + "\"";
        mode = TMode::RawString;
        i = open + 1;
      } else if (OpensLiteral(line, i)) {
        const char quote = line[i];
        // A backslash skips the next character, so an escaped quote does not end the literal. An
        // unclosed literal runs to the end of the line.
        for (++i; i < line.size() && line[i] != quote; ++i)
          if (line[i] == '\\') ++i;
        ++i;
      } else {
        ++i;
      }
    }
  }
  return includes;
}

// The root-relative file an include names, or empty when it names nothing in the tree.
fs::path Resolve(const fs::path& root, const fs::path& folder, const std::string& name) {
  if (name.empty()) return {};
  for (const fs::path& candidate : {folder / name, fs::path(name)}) {
    const fs::path normal = candidate.lexically_normal();
    if (normal.empty() || normal.is_absolute() || *normal.begin() == ".." || IsOutsideTreeFile(normal)) continue;
    std::error_code ec;
    if (fs::is_regular_file(root / normal, ec)) return normal;
  }
  return {};
}

// A file outside every row is reported once, at its first include. Angle-bracket includes are
// checked only against no-qt. A quoted include must name a file in the tree even for a "*" row,
// and it may then target the same row or any row in the reach.
void CheckFile(const fs::path& root, const fs::path& file, const TTable& table, const std::string& tableName,
               std::vector<TLayeringError>& errors) {
  const std::string path = file.generic_string();
  std::string text;
  if (!ReadFile(root / file, text)) {
    errors.push_back({path, 0, "cannot be read"});
    return;
  }
  const fs::path folder = file.parent_path();
  const TRow* row = RowOf(table, folder);
  const std::vector<TInclude> includes = IncludesOf(text);
  if (!row && !includes.empty())
    errors.push_back({path, includes.front().Line, FolderName(folder) + " has no row in " + tableName});

  for (const TInclude& include : includes) {
    if (!include.Quoted) {
      if (row && table.NoQt.count(row->Folder) && IsQtHeader(include.Name))
        errors.push_back({path, include.Line,
                          row->Folder + " may not include the Qt header <" + include.Name + "> (" + row->Folder +
                              " is a no-qt folder)"});
      continue;
    }
    const fs::path target = Resolve(root, folder, include.Name);
    if (target.empty()) {
      errors.push_back({path, include.Line, "\"" + include.Name + "\" names no file in the tree"});
      continue;
    }
    // A file with no row was already reported, and a "*" row may include anything.
    if (!row || row->Anything) continue;
    const TRow* targetRow = RowOf(table, target.parent_path());
    if (!targetRow) {
      errors.push_back({path, include.Line,
                        row->Folder + " may not include " + target.generic_string() + " (" +
                            FolderName(target.parent_path()) + " has no row in " + tableName + ")"});
      continue;
    }
    const std::vector<std::string>& reach = table.Reach.at(row->Folder);
    if (targetRow == row || std::find(reach.begin(), reach.end(), targetRow->Folder) != reach.end()) continue;
    errors.push_back(
        {path, include.Line,
         row->Folder + " may not include " + target.generic_string() + " (" +
             (reach.empty() ? row->Folder + " may use no other folder" : row->Folder + " may use: " + Joined(reach)) +
             ")"});
  }
}

// A walk error stops the walk and is reported. Entries whose type cannot be read are skipped.
// Hidden and build folders are not entered. The sort gives a fixed checking order.
std::vector<fs::path> SourceFiles(const fs::path& root, std::vector<TLayeringError>& errors) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    std::error_code typeEc;
    if (it->is_directory(typeEc)) {
      if (IsOutsideTree(relative)) it.disable_recursion_pending();
      continue;
    }
    const fs::path ext = relative.extension();
    if ((ext == ".h" || ext == ".cpp" || ext == ".c") && !IsOutsideTreeFile(relative) && it->is_regular_file(typeEc))
      files.push_back(relative);
  }
  if (ec) errors.push_back({root.string(), 0, "cannot be walked: " + ec.message()});
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// A root that is not a folder is the only error returned. A faulty table stops the file checks, so
// rule errors never rest on a broken table.
std::vector<TLayeringError> CheckLayering(const fs::path& root, const fs::path& table) {
  std::vector<TLayeringError> errors;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return {{root.string(), 0, "is not a folder"}};

  // A table inside the tree is named as the tree names it.
  const fs::path absoluteRoot = fs::absolute(root, ec).lexically_normal();
  const fs::path inTree = fs::absolute(table, ec).lexically_normal().lexically_relative(absoluteRoot);
  // An empty or ".."-led relative path means the table lies outside the root, so it keeps the name
  // it was given.
  const std::string tableName = !inTree.empty() && *inTree.begin() != ".." ? inTree.generic_string() : table.string();
  std::string text;
  if (!ReadFile(table, text)) return {{tableName, 0, "the table cannot be read"}};
  const TTable layers = ReadTable(text, tableName, root, errors);
  if (errors.empty())
    for (const fs::path& file : SourceFiles(root, errors)) CheckFile(root, file, layers, tableName, errors);

  // The sort is stable, so errors with the same file and line keep the order they were found in.
  // Line-0 errors come first within their file.
  std::stable_sort(errors.begin(), errors.end(), [](const TLayeringError& a, const TLayeringError& b) {
    return a.File != b.File ? a.File < b.File : a.Line < b.Line;
  });
  return errors;
}

// Gives "file:line: message", or "file: message" when the line is 0.
std::string FormatLayeringError(const TLayeringError& error) {
  return error.File + ":" + (error.Line > 0 ? std::to_string(error.Line) + ":" : "") + " " + error.Message;
}
