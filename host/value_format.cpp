// Printing of returned values, strings as literals in the command line's own syntax.
#include "host/value_format.h"

#include <charconv>
#include <cstdio>

namespace {

// Turns a value into one line of printable text, chosen by its type. Numbers go through standard
// conversions, strings are quoted and escaped byte by byte, and tables and closures are only
// labelled, so their contents are never walked.
std::string FormatFloat(double number) {
  char buffer[64];
  // Gives the shortest digits that read back as the same double, without a terminator, hence the
  // end pointer. 3.0 comes out as "3" and gets ".0" below, while 1e+30, inf and nan already
  // contain a character the test looks for.
  std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, number);
  std::string text(buffer, end.ptr);
  // Keep a float from reading as an integer.
  if (text.find_first_of(".eninf") == std::string::npos) text += ".0";
  return text;
}

std::string FormatString(const std::string& bytes) {
  std::string literal = "\"";
  for (char c : bytes) {
    switch (c) {
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\t':
        literal += "\\t";
        break;
      case '\0':
        literal += "\\0";
        break;
      case '\\':
        literal += "\\\\";
        break;
      case '"':
        literal += "\\\"";
        break;
      default: {
        // Plain char may be signed; without the cast a byte such as 0xE9 could turn negative and
        // print as more than two hex digits.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
          literal += c;
        } else {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
          literal += escape;
        }
      }
    }
  }
  return literal + "\"";
}

}  // namespace

std::string FormatValue(const Value& value) {
  switch (value.type) {
    case ValueType::Null:
      return "null";
    case ValueType::Bool:
      return value.boolean ? "true" : "false";
    case ValueType::Integer:
      return std::to_string(value.integer);
    case ValueType::Float:
      return FormatFloat(value.number);
    case ValueType::String:
      return FormatString(*value.text);
    case ValueType::Table:
      return "(table)";
    case ValueType::NativeClosure:
      // A closure's name may be empty, and then the label leaves it out.
      return value.closure->name.empty() ? "(function)" : "(function " + value.closure->name + ")";
  }
  return "null";
}
