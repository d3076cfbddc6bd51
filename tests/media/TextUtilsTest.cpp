/*
 * Exercises text helpers: case mapping and comparison for ASCII letters only, two trims with
 * different blank sets, integer parsing of the whole text with range checks, and splitting option
 * text into name and value lines.
 */
#include "media/TextUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// LowerCase and SameText change only the letters A to Z.
TEST(TextUtilsTest, CaseIsAsciiOnly) {
  // "\xC3\x84" / "\xC3\xA4" are UTF-8 for upper and lower A-umlaut: bytes beyond ASCII are kept.
  EXPECT_EQ(LowerCase("LibX264-Fast_2 \xC3\x84"), "libx264-fast_2 \xC3\x84");
  const struct {
    const char *A, *B;
    bool Same;
  } cases[] = {{"LIBX264-Fast", "libx264-fast", true}, {"", "", true},   {"abc", "abcd", false},
               {"abcd", "abc", false},                 {"a-b", "a_b", false}, {"\xC3\x84", "\xC3\xA4", false},
               {"[", "{", false}};  // '[' + 32 is '{': only letters differ by case
  for (const auto& c : cases) EXPECT_EQ(SameText(c.A, c.B), c.Same) << c.A << " / " << c.B;
}

// Going by the cases, TrimWhiteSpace strips spaces, tabs, CR, LF, VT and FF, while TrimBlanks
// strips only spaces and tabs; "\t\na\n\t" gives "a" and "\na\n".
TEST(TextUtilsTest, TheTwoTrimsDifferInTheirBlanks) {
  const struct {
    std::string Text, WhiteSpace, Blanks;
  } cases[] = {
      {" \t a b \t ", "a b", "a b"},
      {"\r\n\v\f a \f\v\n\r", "a", "\r\n\v\f a \f\v\n\r"},
      {"\t\na\n\t", "a", "\na\n"},
      {" \r\n\t ", "", "\r\n"},
      {"", "", ""},
      {"x", "x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimWhiteSpace(c.Text), c.WhiteSpace) << testing::PrintToString(c.Text);
    EXPECT_EQ(TrimBlanks(c.Text), c.Blanks) << testing::PrintToString(c.Text);
  }
}

// Only one optional sign followed by decimal digits is accepted, leading zeros included; white
// space, hex, exponents and fractions are refused. A value outside the type's range gives nullopt,
// so "2147483648" fails for int but parses as int64_t.
TEST(TextUtilsTest, IntegersAreTheWholeText) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"42", 42},          {"+7", 7},           {"-7", -7},          {"007", 7},           {"-0", 0},
      {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"", std::nullopt},  {" 5", std::nullopt}, {"5 ", std::nullopt}, {"5\n", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt},  {"+-1", std::nullopt}, {"-+1", std::nullopt},
      {"++1", std::nullopt}, {"--1", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt},
      {"1.0", std::nullopt}, {"12x", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseInteger<int>(text), value) << '"' << text << '"';
  EXPECT_EQ(ParseInteger<int64_t>("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ParseInteger<int64_t>("2147483648"), int64_t{2147483648});
  EXPECT_EQ(ParseInteger<int64_t>("9223372036854775808"), std::nullopt);
}

// Going by the cases, the text splits at CR LF, CR or LF (and at "<CRLF>" only with the LineBreak
// marker), each line is trimmed, empty lines are dropped, and name and value split at the first
// "=". HasEquals tells "copyts" (no "=") from "newvideo=" (empty value).
TEST(TextUtilsTest, OptionLinesInOrder) {
  using L = TNameValueLine;
  const struct {
    const char* Name;
    std::string Text;
    TCrlfMarker Marker;
    std::vector<TNameValueLine> Lines;
  } cases[] = {
      {"CR LF, CR and LF; empty and blank lines left out", "  a=1\r\nb=2\r\rc=3\n \t\n\v\fd=4\f",
       TCrlfMarker::Text,
       {{"a=1", "a", "1", true}, {"b=2", "b", "2", true}, {"c=3", "c", "3", true}, {"d=4", "d", "4", true}}},
      {"white space around names and values; case kept", " VCodec \t=\t MPEG4 ", TCrlfMarker::Text,
       {{"VCodec \t=\t MPEG4", "VCodec", "MPEG4", true}}},
      {"split at the first =", "metadata=title=a = b", TCrlfMarker::Text,
       {{"metadata=title=a = b", "metadata", "title=a = b", true}}},
      {"no =, empty name, empty value", "copyts\n=5\nnewvideo=\n = ", TCrlfMarker::Text,
       {{"copyts", "copyts", "", false}, {"=5", "", "5", true}, {"newvideo=", "newvideo", "", true},
        {"=", "", "", true}}},
      {"the marker as a line break", "a=1<CRLF>b=2<CRLF><CRLF> c = 3 <CRLF>", TCrlfMarker::LineBreak,
       {{"a=1", "a", "1", true}, {"b=2", "b", "2", true}, {"c = 3", "c", "3", true}}},
      {"the marker as text", "a=1<CRLF>b=2", TCrlfMarker::Text, {{"a=1<CRLF>b=2", "a", "1<CRLF>b=2", true}}},
      {"half a marker is text", "a=<CRLF\nb=CRLF>", TCrlfMarker::LineBreak,
       {{"a=<CRLF", "a", "<CRLF", true}, {"b=CRLF>", "b", "CRLF>", true}}},
      {"nothing but breaks and blanks", " \r\n <CRLF> \t", TCrlfMarker::LineBreak, {}},
      {"empty", "", TCrlfMarker::LineBreak, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fields are compared one by one, so a failure shows which field and line differ.
    const std::vector<L> lines = ParseNameValueLines(c.Text, c.Marker);
    ASSERT_EQ(lines.size(), c.Lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].Line, c.Lines[i].Line) << i;
      EXPECT_EQ(lines[i].Name, c.Lines[i].Name) << i;
      EXPECT_EQ(lines[i].Value, c.Lines[i].Value) << i;
      EXPECT_EQ(lines[i].HasEquals, c.Lines[i].HasEquals) << i;
    }
  }
}

}  // namespace
