// Reading watchlist-host's commands, and printing values in a form it reads back.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/value_format.h"

namespace {

// Most tests here walk a table of command texts through ParseCommand and check the resulting kind,
// function and arguments, or the exact error message. The others check FormatValue, first against
// fixed texts and then by feeding its output back through ParseCommand. FormatArguments joins the
// two halves: it prints a list with a semicolon after each value, so a mismatch shows as readable
// text and an empty list gives an empty string.
std::string FormatArguments(const std::vector<Value>& values) {
  std::string text;
  for (const Value& value : values) text += FormatValue(value) + ";";
  return text;
}

TEST(CommandParser, ReadsScriptCallsWithTheirArguments) {
  struct Case {
    const char* text;
    const char* function;
    std::vector<Value> arguments;
  };
  // A decimal point or an exponent makes a Float even when the value is whole: 2e3 is Float 2000
  // and 3.0 is Float 3, while 007 is the Integer 7. Expected strings that hold a null byte are
  // built with an explicit length, since a plain literal would end at that byte. The lowest 32-bit
  // value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
  const Case cases[] = {
      {"Watchlist_CheckName(\"Name1\")", "Watchlist_CheckName", {Value::String("Name1")}},
      {"Watchlist_ForceUpdate()", "Watchlist_ForceUpdate", {}},
      {"Watchlist_SetUpdateInterval(21600000)",
       "Watchlist_SetUpdateInterval",
       {Value::Integer(21600000)}},
      {"  F ( 1 , -2,+3 )  ", "F", {Value::Integer(1), Value::Integer(-2), Value::Integer(3)}},
      {"F(2147483647, -2147483648)",
       "F",
       {Value::Integer(2147483647), Value::Integer(-2147483647 - 1)}},
      {"F(0, -0, 007)", "F", {Value::Integer(0), Value::Integer(0), Value::Integer(7)}},
      {"F(1.5, -0.25, 2e3, 1E-2, 3.0)",
       "F",
       {Value::Float(1.5), Value::Float(-0.25), Value::Float(2000), Value::Float(0.01),
        Value::Float(3)}},
      {"F(true,false,null)", "F", {Value::Bool(true), Value::Bool(false), Value::Null()}},
      {"F(\"\")", "F", {Value::String("")}},
      {"F(\"a\\nb\\rc\\td\")", "F", {Value::String("a\nb\rc\td")}},
      {"F(\"\\0\")", "F", {Value::String(std::string(1, '\0'))}},
      {"F(\"x\\0y\")", "F", {Value::String(std::string("x\0y", 3))}},
      {"F(\"\\\\ \\\"\")", "F", {Value::String("\\ \"")}},
      {"F(\"\\x41\\x7a\\xFF\\x00\")", "F", {Value::String(std::string("Az\xFF\0", 4))}},
      {"F(\"(,)\")", "F", {Value::String("(,)")}},
      {"F(\"Name1\", 2, 3.5, true, null, \"x\")",
       "F",
       {Value::String("Name1"), Value::Integer(2), Value::Float(3.5), Value::Bool(true),
        Value::Null(), Value::String("x")}},
      // Followed by '(' a host command's word is a script call too.
      {"pulse()", "pulse", {}},
      {"sleep(5)", "sleep", {Value::Integer(5)}},
      {"_f2(1)", "_f2", {Value::Integer(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedCommand parsed = ParseCommand(c.text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.command.kind, CommandKind::ScriptCall);
    EXPECT_EQ(parsed.command.function, c.function);
    EXPECT_EQ(FormatArguments(parsed.command.arguments), FormatArguments(c.arguments));
    // The text comparison above does not stop the test when it fails, so the sizes must be
    // asserted before the loop indexes both lists.
    ASSERT_EQ(parsed.command.arguments.size(), c.arguments.size());
    for (size_t i = 0; i < c.arguments.size(); ++i) {
      EXPECT_TRUE(ValuesEqual(parsed.command.arguments[i], c.arguments[i])) << i;
    }
  }
}

TEST(CommandParser, ReadsTheHostsOwnCommands) {
  struct Case {
    const char* text;
    CommandKind kind;
    uint32_t milliseconds;
  };
  // A trailing carriage return is ignored, so a line ending in CRLF still reads as pulse, and a
  // tab separates as well as a space. 4294967295 is the largest value 32 unsigned bits hold; the
  // refusal test takes the next one up. Commands without a duration must leave milliseconds at 0.
  const Case cases[] = {
      {"pulse", CommandKind::Pulse, 0},    {"  pulse\r", CommandKind::Pulse, 0},
      {"unload", CommandKind::Unload, 0},  {"sleep 250", CommandKind::Sleep, 250},
      {"sleep\t0", CommandKind::Sleep, 0}, {"sleep 4294967295", CommandKind::Sleep, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedCommand parsed = ParseCommand(c.text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.command.kind, c.kind);
    EXPECT_EQ(parsed.command.milliseconds, c.milliseconds);
  }
}

TEST(CommandParser, RefusesMalformedCommandsSayingWhereAndWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1, and an error at the end of the text points one past the last character:
  // "F(1" has three, so the missing bracket is at column 4. A value that is unknown or out of
  // range is reported where it starts, as with yes at column 3. Text left over after a number is
  // reported where the number stopped: in 0x10 only the 0 is read, which puts the x at column 4.
  const Case cases[] = {
      {"", "column 1: expected a command"},
      {"   ", "column 4: expected a command"},
      {"(1)", "column 1: expected a command"},
      {"9F()", "column 1: expected a command"},
      {"Pulse", "column 6: unknown command 'Pulse' (a script call needs '(')"},
      {"F", "column 2: unknown command 'F' (a script call needs '(')"},
      {"F(", "column 3: expected a value"},
      {"F(1", "column 4: expected ',' or ')'"},
      {"F(1 2)", "column 5: expected ',' or ')'"},
      {"F(1,)", "column 5: unexpected ')'"},
      {"F(,1)", "column 3: unexpected ','"},
      {"F() x", "column 5: unexpected text after the command"},
      {"F()()", "column 4: unexpected text after the command"},
      {"pulse 1", "column 7: unexpected text after the command"},
      {"unload now", "column 8: unexpected text after the command"},
      {"F(yes)", "column 3: unknown value 'yes'"},
      {"F(True)", "column 3: unknown value 'True'"},
      {"F('a')", "column 3: unexpected '''"},
      {"F(\"abc)", "column 8: unterminated string"},
      {"F(\"abc\\", "column 8: unterminated string"},
      {"F(\"\\q\")", "column 5: unknown escape '\\q'"},
      {"F(\"\\x4\")", "column 6: expected two hex digits after '\\x'"},
      {"F(\"\\xG0\")", "column 6: expected two hex digits after '\\x'"},
      {"F(-)", "column 4: expected digits"},
      {"F(+-1)", "column 4: expected digits"},
      {"F(1.)", "column 5: expected digits after '.'"},
      {"F(.5)", "column 3: unexpected '.'"},
      {"F(1e)", "column 5: expected digits in the exponent"},
      {"F(12abc)", "column 5: unexpected text after a number"},
      {"F(0x10)", "column 4: unexpected text after a number"},
      {"sleep", "column 6: expected milliseconds"},
      {"sleep -1", "column 7: expected milliseconds"},
      {"sleep 1.5", "column 8: unexpected text after the command"},
      {"sleep 4294967296", "column 7: milliseconds 4294967296 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedCommand parsed = ParseCommand(c.text);
    // Expectations rather than assertions, so one wrong message does not hide the cases after it.
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Integer literals are as wide as the engine's integer: 32 bits in a 32-bit build, 64 in
// a 64-bit one, so tests can hand the module every value a real engine could.
TEST(CommandParser, IntegerLiteralsTakeTheEnginesWidth) {
  const VmInteger largest = std::numeric_limits<VmInteger>::max();
  const VmInteger smallest = std::numeric_limits<VmInteger>::min();
  // Unsigned, so that adding 1 or 2 below goes past the signed range without signed overflow.
  const VmUnsignedInteger largestMagnitude = static_cast<VmUnsignedInteger>(largest);
  const std::string bits = std::to_string(sizeof(VmInteger) * 8);
  // In a 32-bit build the last two repeat the first two; in a 64-bit build they show that the
  // 32-bit limits are nothing special. The smallest value has a magnitude one above the largest,
  // so its digits must be accepted together with the minus sign.
  for (VmInteger value : {largest, smallest, VmInteger{2147483647}, VmInteger{-2147483647 - 1}}) {
    SCOPED_TRACE(value);
    ParsedCommand parsed = ParseCommand("F(" + std::to_string(value) + ")");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.command.arguments.size(), 1u);
    EXPECT_EQ(parsed.command.arguments[0].type, ValueType::Integer);
    EXPECT_EQ(parsed.command.arguments[0].integer, value);
  }
  // The nearest misses on each side: with 32 bits, 2147483648 and -2147483649. The two long
  // literals do not fit 64 bits either, so accumulating their digits must not wrap round to an
  // accepted value.
  const std::string beyond[] = {std::to_string(largestMagnitude + 1),
                                "-" + std::to_string(largestMagnitude + 2),
                                "99999999999999999999999", "-99999999999999999999999"};
  for (const std::string& literal : beyond) {
    SCOPED_TRACE(literal);
    ParsedCommand parsed = ParseCommand("F(" + literal + ")");
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error,
              "column 3: integer " + literal + " is out of the " + bits + "-bit range");
  }
  // The numbers are inside a string, so this block compiles at either width and is simply skipped
  // at 32 bits.
  if (sizeof(VmInteger) == 8) {
    // What a 32-bit engine could not hold.
    ParsedCommand parsed = ParseCommand("F(2147483648, -4294967296)");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(FormatArguments(parsed.command.arguments), "2147483648;-4294967296;");
  }
}

TEST(ValueFormat, PrintsEachTypeOnItsOwnTerms) {
  auto closure = std::make_shared<NativeClosure>();
  // Float 3 prints as 3.0, which the parser reads as a Float again, not as the Integer 3. The
  // length 10 keeps the null byte and everything after it in the string. Bytes without a short
  // escape come out as \x and two uppercase digits.
  const std::pair<Value, const char*> cases[] = {
      {Value::Bool(true), "true"},
      {Value::Bool(false), "false"},
      {Value::Null(), "null"},
      {Value::Integer(0), "0"},
      {Value::Integer(-2147483647 - 1), "-2147483648"},
      {Value::Integer(21600000), "21600000"},
      {Value::Float(1.5), "1.5"},
      {Value::Float(3), "3.0"},
      {Value::Float(-0.1), "-0.1"},
      {Value::Float(1e300), "1e+300"},
      {Value::String("Name1"), "\"Name1\""},
      {Value::String(std::string("a\0\n\r\t\\\"\x01\x7f\xff", 10)),
       "\"a\\0\\n\\r\\t\\\\\\\"\\x01\\x7F\\xFF\""},
      {Value::TableOf(std::make_shared<Table>()), "(table)"},
      {Value::ClosureOf(closure), "(function)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.first), c.second);
}

// What the host prints for a string reads back as the same bytes, for every byte.
TEST(ValueFormat, StringsReadBackAsTheSameBytes) {
  std::string every;
  // The counter is an int because an 8-bit one could never reach 256 and end the loop.
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  // The second string is four characters, a backslash and x41, and must not come back as the
  // single letter A. The third is two quotes, which would close the literal early if printed
  // unescaped.
  for (const std::string& bytes : {every, std::string("\\x41"), std::string("\"\"")}) {
    ParsedCommand parsed = ParseCommand("F(" + FormatValue(Value::String(bytes)) + ")");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.command.arguments.size(), 1u);
    // Compares whole strings, so bytes after the null at the front of the first one count too.
    EXPECT_EQ(*parsed.command.arguments[0].text, bytes);
  }
}

}  // namespace
