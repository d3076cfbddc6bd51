// Small text helpers for names, numbers and option lines. ASCII only and independent of the
// locale: option names, codec names and numbers are ASCII, and a user's locale must not
// change how a setting is read.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// ASCII letters to lower case; every other byte is kept.
std::string LowerCase(std::string_view text);

// True when `a` and `b` are equal but for the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);

// Without the ASCII white space (space, tab, LF, VT, FF, CR) at both ends: for option text
// and values read from files, where any of them may stray in.
std::string TrimWhiteSpace(std::string_view text);

// Without the spaces and tabs at both ends, nothing else: for one-line texts from the
// settings and the dialogs' boxes, where a line break is part of the text, not a blank.
std::string TrimBlanks(std::string_view text);

// The whole of `text` as a decimal integer: one optional '+' or '-', then digits only. No
// blanks are skipped (" 5" and "5 " are not integers), and a value out of TInt's range is
// no integer either (nothing is clamped).
template <typename TInt>
std::optional<TInt> ParseInteger(std::string_view text) {
  static_assert(std::is_integral_v<TInt>);
  // from_chars takes a '-' but no '+'; after a '+' no second sign may follow ("+-1").
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  TInt value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One line of "name=value" option text.
struct TNameValueLine {
  std::string Line;   // without the white space around it
  std::string Name;   // before the first '=', trimmed, case kept; the whole line without '='
  std::string Value;  // after the first '=', trimmed; empty without '='
  bool HasEquals = false;
  bool operator==(const TNameValueLine&) const = default;
};

// Whether the literal "<CRLF>" ends a line: the settings keep a job's option lines on one
// line with this marker between them. Preset files have real line breaks only.
enum class TCrlfMarker { LineBreak, Text };

// The lines of `text`, in order. CR LF, CR and LF each end a line; white space around a line,
// a name or a value (TrimWhiteSpace) is never part of it; empty lines are left out. Whether a
// line without '=' or with an empty name is acceptable is the caller's to judge.
std::vector<TNameValueLine> ParseNameValueLines(std::string_view text, TCrlfMarker marker);
