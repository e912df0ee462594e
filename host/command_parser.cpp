// Reading a command's text: its word, its argument literals, and what is wrong with it.
#include "host/command.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// Parses the text of one command in a single pass, with a cursor that moves over the caller's
// string. The first word and the character after it select the command, and the reader's methods
// then fill in arguments or a duration through reference parameters. Each reading step returns
// false once it fails and its caller returns at once, so the message ParseCommand hands out
// belongs to the first failure. The character tests are plain ASCII ranges, independent of the
// locale, and bytes outside ASCII belong to none of them.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsWordPart(char c) { return IsWordStart(c) || IsDigit(c); }

// Gives -1 for anything else, including the '\0' that Peek returns at the end.
int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over the text; every read either succeeds or leaves a message in error.
class CommandReader {
 public:
  // Only a reference to the text is kept, so the string must outlive the reader.
  explicit CommandReader(const std::string& text) : text_(text) {}

  bool AtEnd() const { return position_ >= text_.size(); }
  // '\0' at the end; no test below looks for '\0', so a NUL in the text is just refused.
  char Peek() const { return AtEnd() ? '\0' : text_[position_]; }
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }

  void SkipSpaces() {
    while (!AtEnd() && IsSpace(Peek())) ++position_;
  }

  // Keeps the first message and returns false, so callers can return its result directly. The
  // column is the cursor's, counted from 1: for `sleep x` the cursor is at 6 and the message says
  // column 7. Callers that have read past the culprit must move the cursor back first.
  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = "column " + std::to_string(position_ + 1) + ": " + message;
    return false;
  }

  bool Expect(char c) {
    if (Peek() != c) return Fail(std::string("expected '") + c + "'");
    ++position_;
    return true;
  }

  // Gives an empty string when no word stands here, and would accept a leading digit, so callers
  // test IsWordStart first.
  std::string ReadWord() {
    size_t start = position_;
    while (!AtEnd() && IsWordPart(Peek())) ++position_;
    return text_.substr(start, position_ - start);
  }

  bool ReadArguments(std::vector<Value>& arguments);
  bool ReadValue(Value& value);
  bool ReadString(Value& value);
  bool ReadEscape(std::string& bytes);
  bool ReadNumber(Value& value);
  bool ReadMilliseconds(uint32_t& milliseconds);

 private:
  const std::string& text_;
  size_t position_ = 0;
  std::string error_;
};

// An empty list is accepted only right after the opening parenthesis. After a comma a value must
// follow, so `f(1,)` fails at the ')'. Values read before a failure stay in arguments.
bool CommandReader::ReadArguments(std::vector<Value>& arguments) {
  if (!Expect('(')) return false;
  SkipSpaces();
  if (Peek() == ')') return Expect(')');
  for (;;) {
    Value value;
    SkipSpaces();
    if (!ReadValue(value)) return false;
    arguments.push_back(value);
    SkipSpaces();
    if (Peek() == ')') return Expect(')');
    if (Peek() != ',') return Fail("expected ',' or ')'");
    ++position_;
  }
}

// The first character alone decides which kind of literal is read.
bool CommandReader::ReadValue(Value& value) {
  char c = Peek();
  if (AtEnd()) return Fail("expected a value");
  if (c == '"') return ReadString(value);
  if (IsDigit(c) || c == '-' || c == '+') return ReadNumber(value);
  if (!IsWordStart(c)) return Fail(std::string("unexpected '") + c + "'");
  size_t start = position_;
  std::string word = ReadWord();
  if (word == "true")
    value = Value::Bool(true);
  else if (word == "false")
    value = Value::Bool(false);
  else if (word == "null")
    value = Value::Null();
  else {
    // Back to the start of the word, so that `f(yes)` is reported at column 3 and not after the
    // word.
    position_ = start;
    return Fail("unknown value '" + word + "'");
  }
  return true;
}

// Expects the cursor on the opening quote. Bytes other than a quote or a backslash are taken as
// they are, line breaks and NULs included.
bool CommandReader::ReadString(Value& value) {
  std::string bytes;
  ++position_;  // the opening quote
  for (;;) {
    if (AtEnd()) return Fail("unterminated string");
    char c = text_[position_++];
    // An escaped quote never gets here, because ReadEscape consumes it together with its
    // backslash.
    if (c == '"') break;
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (!ReadEscape(bytes)) return false;
  }
  value = Value::String(bytes);
  return true;
}

// After the backslash.
bool CommandReader::ReadEscape(std::string& bytes) {
  if (AtEnd()) return Fail("unterminated string");
  char c = text_[position_++];
  switch (c) {
    case 'n':
      bytes += '\n';
      return true;
    case 'r':
      bytes += '\r';
      return true;
    case 't':
      bytes += '\t';
      return true;
    case '0':
      // Takes no further digits: `\012` is a NUL followed by the characters 1 and 2.
      bytes += '\0';
      return true;
    case '\\':
      bytes += '\\';
      return true;
    case '"':
      bytes += '"';
      return true;
    case 'x':
      break;
    default:
      // The cursor has already passed the character; stepping back makes the column point at it,
      // column 5 for `f("\q")`.
      --position_;
      return Fail(std::string("unknown escape '\\") + c + "'");
  }
  int high = HexDigitValue(Peek());
  // The second digit is looked up without moving, so the cursor advances only when both are valid.
  // `\x4A` gives 4 * 16 + 10 = 74.
  int low = position_ + 1 < text_.size() ? HexDigitValue(text_[position_ + 1]) : -1;
  if (AtEnd() || high < 0 || low < 0) return Fail("expected two hex digits after '\\x'");
  position_ += 2;
  bytes += static_cast<char>(high * 16 + low);
  return true;
}

// Decimal integer, as wide as the engine's, or float: digits with a fraction, an exponent
// or both.
bool CommandReader::ReadNumber(Value& value) {
  // Kept both for cutting out the literal and for pointing a range error at its first character.
  size_t start = position_;
  if (Peek() == '-' || Peek() == '+') ++position_;
  if (!IsDigit(Peek())) return Fail("expected digits");
  while (IsDigit(Peek())) ++position_;
  bool isFloat = false;
  if (Peek() == '.') {
    isFloat = true;
    ++position_;
    if (!IsDigit(Peek())) return Fail("expected digits after '.'");
    while (IsDigit(Peek())) ++position_;
  }
  // An exponent makes a float even without a fraction: `1e3` is the float 1000, not an integer.
  if (Peek() == 'e' || Peek() == 'E') {
    isFloat = true;
    ++position_;
    if (Peek() == '-' || Peek() == '+') ++position_;
    if (!IsDigit(Peek())) return Fail("expected digits in the exponent");
    while (IsDigit(Peek())) ++position_;
  }
  // Refuses `12abc`, and also `0x10`, where the digits end after the 0.
  if (IsWordPart(Peek())) return Fail("unexpected text after a number");
  std::string literal = text_.substr(start, position_ - start);
  if (isFloat) {
    value = Value::Float(std::strtod(literal.c_str(), nullptr));
    return true;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a valid number.
  errno = 0;
  long long number = std::strtoll(literal.c_str(), nullptr, 10);
  // ERANGE covers what long long cannot hold; the comparisons matter when VmInteger is narrower.
  // With 32 bits, 2147483648 converts without error and is refused here.
  if (errno == ERANGE || number < std::numeric_limits<VmInteger>::min() ||
      number > std::numeric_limits<VmInteger>::max()) {
    position_ = start;
    return Fail("integer " + literal + " is out of the " +
                std::to_string(std::numeric_limits<VmInteger>::digits + 1) + "-bit range");
  }
  value = Value::Integer(static_cast<VmInteger>(number));
  return true;
}

bool CommandReader::ReadMilliseconds(uint32_t& milliseconds) {
  size_t start = position_;
  while (IsDigit(Peek())) ++position_;
  // Only digits are accepted, which keeps a minus sign away from strtoull, as that would convert
  // it to a huge unsigned value.
  if (position_ == start) return Fail("expected milliseconds");
  std::string literal = text_.substr(start, position_ - start);
  errno = 0;
  unsigned long long number = std::strtoull(literal.c_str(), nullptr, 10);
  // 4294967295 is the largest value accepted.
  if (errno == ERANGE || number > std::numeric_limits<uint32_t>::max()) {
    position_ = start;
    return Fail("milliseconds " + literal + " out of range");
  }
  milliseconds = static_cast<uint32_t>(number);
  return true;
}

// The word decides the command: followed by '(' it is always a script call, so a
// script function may share its name with a host command.
bool ReadCommand(CommandReader& reader, Command& command) {
  reader.SkipSpaces();
  if (!IsWordStart(reader.Peek())) return reader.Fail("expected a command");
  std::string word = reader.ReadWord();
  // Allows `Name (1)`, and brings the cursor to the digits of `sleep 5`, since ReadMilliseconds
  // skips no spaces itself.
  reader.SkipSpaces();
  if (reader.Peek() == '(') {
    command.kind = CommandKind::ScriptCall;
    command.function = word;
    if (!reader.ReadArguments(command.arguments)) return false;
  } else if (word == "pulse") {
    command.kind = CommandKind::Pulse;
  } else if (word == "unload") {
    command.kind = CommandKind::Unload;
  } else if (word == "sleep") {
    command.kind = CommandKind::Sleep;
    if (!reader.ReadMilliseconds(command.milliseconds)) return false;
  } else {
    return reader.Fail("unknown command '" + word + "' (a script call needs '(')");
  }
  reader.SkipSpaces();
  // The text holds exactly one command: `pulse unload` fails at column 7, and `sleep 10ms` fails
  // at the m.
  if (!reader.AtEnd()) return reader.Fail("unexpected text after the command");
  return true;
}

}  // namespace

ParsedCommand ParseCommand(const std::string& text) {
  ParsedCommand parsed;
  CommandReader reader(text);
  parsed.ok = ReadCommand(reader, parsed.command);
  // On failure the command may be partly filled, with its kind, name and first arguments set, so
  // look at ok before using it.
  if (!parsed.ok) parsed.error = reader.Error();
  return parsed;
}
