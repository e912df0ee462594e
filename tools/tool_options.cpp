// Reading the programs' command lines, and their --help.
#include "tools/tool_options.h"

#include <cstring>

namespace {

void WriteUsageLine(FILE* out, const ToolCommandLine& line) {
  std::fprintf(out, "usage: %s [--help] [--version] %s\n", line.program, line.synopsis);
}

void WriteHelp(const ToolCommandLine& line) {
  WriteUsageLine(stdout, line);
  std::printf("\n%s\n\noptions:\n", line.summary);
  std::printf("  %-22s %s\n", "-h, --help", "show this help and exit");
  std::printf("  %-22s %s\n", "--version",
              "show the version and the built-in list location, and exit");
  // --help and --version are not in the table, so they are printed above and the program's own
  // options follow in table order.
  for (int index = 0; index < line.optionCount; ++index) {
    const ToolOption& option = line.options[index];
    char shown[64];
    // Name and value are joined first so that the column pads them as one: "--file PATH" is 11
    // characters and gets 11 spaces. A pair over 63 characters is cut.
    std::snprintf(shown, sizeof shown, "%s%s%s", option.name, option.value != nullptr ? " " : "",
                  option.value != nullptr ? option.value : "");
    std::printf("  %-22s %s\n", shown, option.help);
  }
  if (line.epilogue != nullptr) std::printf("\n%s\n", line.epilogue);
}

// The option of the table that argument names whole, as "--name" or "--name=value"; -1
// for none. A prefix names nothing: "--progressive" is not "--progress".
int FindOption(const ToolCommandLine& line, const char* argument, const char** inlineValue) {
  *inlineValue = nullptr;
  for (int index = 0; index < line.optionCount; ++index) {
    const char* name = line.options[index].name;
    size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) continue;
    // The match on length characters makes this index readable. For "--progressive" against
    // "--progress" it holds 'i', neither end nor '=', so the search goes on. "--file=" gives an
    // empty inline value, not null.
    if (argument[length] == '\0') return index;
    if (argument[length] == '=') {
      *inlineValue = argument + length + 1;
      return index;
    }
  }
  return -1;
}

}  // namespace

void RefuseCommandLine(const ToolCommandLine& line, const char* problem, const char* argument) {
  // Nothing is put between problem and argument, so problem must bring its own separator, as
  // "unknown option " does.
  std::fprintf(stderr, "%s: %s%s\n", line.program, problem, argument);
  WriteUsageLine(stderr, line);
}

ToolOptionsOutcome ReadToolOptions(const ToolCommandLine& line, int argc, char** argv,
                                   ToolArguments* arguments) {
  // All ToolOptionsMost slots are cleared, since null is how a caller sees that an option is
  // absent. The option table must not be longer than that.
  for (const char*& value : arguments->values) value = nullptr;
  arguments->operands = argv + argc;
  arguments->operandCount = 0;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  // Operands move to the front of what follows argv[0], in order, so that they end up side
  // by side whatever options stood between them.
  char** operands = argv + 1;
  for (int index = 1; index < argc; ++index) {
    char* argument = argv[index];
    if (optionsEnded || argument[0] != '-') {
      // The slot written is never past the one being read, so no unread argument is lost: "--json
      // a b" leaves a in argv[1] and b in argv[2].
      operands[arguments->operandCount++] = argument;
      continue;
    }
    const char* inlineValue = nullptr;
    int option = FindOption(line, argument, &inlineValue);
    if (std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      // Only remembered here, so that a wrong option later on the line is still refused.
      help = true;
    } else if (std::strcmp(argument, "--version") == 0) {
      version = true;
    } else if (option < 0) {
      RefuseCommandLine(line, "unknown option ", argument);
      return ToolOptionsOutcome::Refused;
    } else if (line.options[option].value == nullptr && inlineValue != nullptr) {
      // "--progress=no" must not turn it on.
      RefuseCommandLine(line, "takes no value: ", argument);
      return ToolOptionsOutcome::Refused;
    } else if (line.options[option].value == nullptr) {
      // An option without a value may be repeated, as "" is just stored again; the duplicate test
      // below concerns options with values.
      arguments->values[option] = "";
    } else if (arguments->values[option] != nullptr) {
      RefuseCommandLine(line, "given twice: ", line.options[option].name);
      return ToolOptionsOutcome::Refused;
    } else if (inlineValue != nullptr) {
      arguments->values[option] = inlineValue;
    } else if (index + 1 < argc) {
      // The next argument is taken whatever it looks like: "--file --json" makes "--json" the
      // path. Advancing index keeps it from being read again as an option.
      arguments->values[option] = argv[++index];
    } else {
      char problem[96];
      std::snprintf(problem, sizeof problem, "%s needs a %s", line.options[option].name,
                    line.options[option].value);
      RefuseCommandLine(line, problem, "");
      return ToolOptionsOutcome::Refused;
    }
  }
  if (help) {
    WriteHelp(line);
    return ToolOptionsOutcome::Shown;
  }
  if (version) {
    line.printVersion();
    return ToolOptionsOutcome::Shown;
  }
  // Set only for Run; after Shown or Refused, operands still points at argv's end.
  arguments->operands = operands;
  return ToolOptionsOutcome::Run;
}
