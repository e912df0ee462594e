// The command-line grammar the project's three programs share: --help and -h, --version,
// their own options, then operands.
#pragma once

#include <cstdio>

// One option of a program. Its value, if it takes one, follows as the next argument or
// after "=" ("--file PATH", "--file=PATH").
struct ToolOption {
  const char* name;   // "--file"
  const char* value;  // what the value is, "PATH"; null for an option without one
  const char* help;   // what it does, in one line
};

// What a program's --help shows and how it refuses a wrong command line.
struct ToolCommandLine {
  const char* program;        // "watchlist-check"
  const char* synopsis;       // what follows --help and --version in the usage line
  const char* summary;        // what the program does, a line or two
  const ToolOption* options;  // the program's own options
  int optionCount;
  const char* epilogue;        // exit statuses and the like, shown after the options
  void (*printVersion)(void);  // --version's lines, on standard output
};

const int ToolOptionsMost = 8;

// What the command line gave: each option's value in the order of the table (the value,
// "" for an option without one, null when absent) and the operands in order.
struct ToolArguments {
  const char* values[ToolOptionsMost];
  char** operands;
  int operandCount;
};

enum class ToolOptionsOutcome {
  Run,      // arguments holds what to do
  Shown,    // --help or --version was answered on standard output: exit 0
  Refused,  // the reason and the usage line went to standard error: the usage status
};

// Reads argv. Options may stand anywhere before "--"; every other argument, and every one
// after "--", is an operand, even one that starts with "-". An option is named whole, never
// by a prefix. A wrong option (unknown, lacking its value, with a value given twice, or an
// option without a value given one after "=") is refused even beside --help; otherwise --help and
// -h, then --version, are answered and nothing else is done. argv's tail is rearranged so that the
// operands stand side by side, in order; arguments points into it.
ToolOptionsOutcome ReadToolOptions(const ToolCommandLine& line, int argc, char** argv,
                                   ToolArguments* arguments);

// Writes "<program>: <problem><argument>" and the usage line to standard error, for the
// checks a program makes of its operands.
void RefuseCommandLine(const ToolCommandLine& line, const char* problem, const char* argument);
