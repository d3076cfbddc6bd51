/*
 * ASCII-only helpers for case folding, trimming and integer parsing, plus a splitter for
 * "name=value" option text. ParseNameValueLines walks the text through LineEnd, which finds the
 * next CR, LF or, with TCrlfMarker::LineBreak, "<CRLF>". Each line is trimmed and dropped when
 * empty, and the rest is split at its first '='.
 */
#include "media/TextUtils.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::string_view WhiteSpace = " \t\n\v\f\r";
constexpr std::string_view Blanks = " \t";
constexpr std::string_view Marker = "<CRLF>";

// Only 'A'..'Z' change, so UTF-8 bytes above 127 pass untouched whatever the locale.
char LowerCaseChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string TrimSet(std::string_view text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  // "  ab " trimmed of spaces: first 2, last 3, so a length of 2 gives "ab".
  return std::string(text.substr(first, text.find_last_not_of(set) - first + 1));
}

// Where the line starting at `start` ends, and where the next one starts.
std::pair<size_t, size_t> LineEnd(std::string_view text, size_t start, TCrlfMarker marker) {
  size_t end = text.find_first_of("\r\n", start);
  // The earlier of the two ends wins; a missing marker is npos, the largest value, so it never
  // wins.
  if (marker == TCrlfMarker::LineBreak) end = std::min(end, text.find(Marker, start));
  // With no terminator the line runs to the end, and a next start past the size ends the caller's
  // loop.
  if (end == std::string_view::npos) return {text.size(), text.size() + 1};
  // A CR LF pair leaves an empty line between its two, which is skipped like any other.
  return {end, end + (text[end] == '<' ? Marker.size() : 1)};
}

}  // namespace

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerCaseChar);
  return lower;
}

bool SameText(std::string_view a, std::string_view b) {
  // Sizes are compared first, so the three-iterator equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerCaseChar(x) == LowerCaseChar(y); });
}

std::string TrimWhiteSpace(std::string_view text) { return TrimSet(text, WhiteSpace); }

std::string TrimBlanks(std::string_view text) { return TrimSet(text, Blanks); }

std::vector<TNameValueLine> ParseNameValueLines(std::string_view text, TCrlfMarker marker) {
  std::vector<TNameValueLine> lines;
  // "<=" gives a trailing or empty text one more pass: for "a\n" the pass at start 2 yields an
  // empty line, which is skipped.
  for (size_t start = 0; start <= text.size();) {
    const auto [end, next] = LineEnd(text, start, marker);
    TNameValueLine line;
    line.Line = TrimWhiteSpace(text.substr(start, end - start));
    start = next;
    if (line.Line.empty()) continue;
    const size_t eq = line.Line.find('=');
    line.HasEquals = eq != std::string::npos;
    // " gop = 12 " gives Line "gop = 12", Name "gop" and Value "12".
    line.Name = line.HasEquals ? TrimWhiteSpace(std::string_view(line.Line).substr(0, eq)) : line.Line;
    if (line.HasEquals) line.Value = TrimWhiteSpace(std::string_view(line.Line).substr(eq + 1));
    lines.push_back(std::move(line));
  }
  return lines;
}
