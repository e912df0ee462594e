// watchlist-host run as a process over the small modules of these tests: its output
// lines, their order with the module's own, its errors and its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_process.h"

namespace {

const std::string Host = WATCHLIST_HOST_PATH;
const std::string FakeModule = FAKE_MODULE_PATH;
const std::string TrapModule = TRAP_MODULE_PATH;

// The names the host looks for beside itself, and a path that holds no module.
#ifdef _WIN32
const std::string Separator = "\\";
const std::string HostFileName = "watchlist-host.exe";
const std::string ModuleFileName = "Corvay_Watchlist.dll";
const std::string MissingModule = "C:\\nonexistent\\Corvay_Watchlist.dll";
// A library that every process has loaded, found by the system's search for its name.
const std::string SearchedLibrary = "kernel32.dll";
#else
const std::string Separator = "/";
const std::string HostFileName = "watchlist-host";
const std::string ModuleFileName = "Corvay_Watchlist.so";
const std::string MissingModule = "/nonexistent/Corvay_Watchlist.so";
const std::string SearchedLibrary = "libc.so.6";
#endif

// The last part of a path, after its last separator of either kind.
std::string FileNameOf(const std::string& path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

// The module option goes in front of the commands. With an empty command list the arguments end
// after the module's path, and the host then takes its commands from the input text.
ProcessOutcome RunWithFakeModule(const std::vector<std::string>& commands,
                                 const std::string& input = std::string()) {
  std::vector<std::string> arguments = {"--module", FakeModule};
  arguments.insert(arguments.end(), commands.begin(), commands.end());
  return RunProcess(Host, arguments, input);
}

TEST(WatchlistHost, RunsEachCommandInOrderBetweenLoadAndUnload) {
  // The doubled backslashes leave the escapes for the host to decode: it receives \t and \x01 as
  // written, turns them into characters and escapes them again when it prints the value. Text
  // after \0 is lost, so "cut\0off" comes back as "cut".
  ProcessOutcome outcome = RunWithFakeModule(
      {"Echo(\"Name1\")", "IsPositive(3)", "IsPositive(-3)", "HasNoArguments()",
       "HasNoArguments(1, \"x\", 2.5, true, null)", "Say()", "pulse", "sleep 1",
       "Echo(\"tab\\there\\x01\")", "Echo(\"cut\\0off\")", "unload", "IsPositive(0)"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.err, "");
  // A call without a result prints null after the module's own line, while pulse and sleep print
  // no value. The unload command runs the module's unload at once, yet IsPositive still answers
  // afterwards and the host unloads again at the end, which is why that line appears twice.
  EXPECT_EQ(outcome.out,
            "[FAKE] loaded\n"
            "\"Name1\"\n"
            "true\n"
            "false\n"
            "true\n"
            "false\n"
            "[FAKE] said\n"
            "null\n"
            "[FAKE] pulse\n"
            "\"tab\\there\\x01\"\n"
            "\"cut\"\n"
            "[FAKE] unload\n"
            "false\n"
            "[FAKE] unload\n");
}

// Integers are as wide as the engine's, a pointer's width: in a 64-bit build these values
// differ from their low 32 bits, which would give the other answers.
TEST(WatchlistHost, IntegersReachTheModuleWhole) {
  // 4294967296 is 2^32, whose low 32 bits are 0, so a shortened value would answer false.
  // -4294967295 has low bits 1 and would answer true. A 32-bit build cannot hold either, so it
  // gets the two ends of its own range.
  const bool wide = sizeof(void*) == 8;
  const std::string positive = wide ? "4294967296" : "2147483647";
  const std::string negative = wide ? "-4294967295" : "-2147483648";
  ProcessOutcome outcome =
      RunWithFakeModule({"IsPositive(" + positive + ")", "IsPositive(" + negative + ")"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "[FAKE] loaded\ntrue\nfalse\n[FAKE] unload\n");
}

// A failing command prints its error and no value; the commands after it still run.
TEST(WatchlistHost, ReportsEachFailedCommandAndGoesOn) {
  struct Case {
    const char* command;
    const char* error;
  };
  // Columns count from 1 and point to where reading stopped: 'bogus' has five characters and fails
  // at column 6, and the unterminated Echo has eleven and fails at column 12. An empty argument is
  // an error, unlike a blank line of input, which is skipped.
  const Case cases[] = {
      {"Echo()", "error: wrong number of parameters\n"},
      {"Echo(\"a\", \"b\")", "error: wrong number of parameters\n"},
      {"Echo(1)", "error: parameter 1 has an invalid type 'integer' ; expected: 'string'\n"},
      {"IsPositive(1.5)", "error: parameter 1 has an invalid type 'float' ; expected: 'integer'\n"},
      {"IsPositive(null)", "error: parameter 1 has an invalid type 'null' ; expected: 'integer'\n"},
      {"Missing()", "error: the index 'Missing' does not exist\n"},
      {"Echo(\"open)",
       "error: cannot read command 'Echo(\"open)': column 12: unterminated string\n"},
      {"bogus",
       "error: cannot read command 'bogus': column 6: unknown command 'bogus' (a script call needs "
       "'(')\n"},
      {"sleep", "error: cannot read command 'sleep': column 6: expected milliseconds\n"},
      {"", "error: cannot read command '': column 1: expected a command\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The bad command stands between two good ones, so "after" shows that the run went on, and
    // status 1 shows that a later success does not wipe out the failure.
    ProcessOutcome outcome = RunWithFakeModule({"Echo(\"before\")", c.command, "Echo(\"after\")"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.out, "[FAKE] loaded\n\"before\"\n\"after\"\n[FAKE] unload\n");
    EXPECT_EQ(outcome.err, c.error);
  }
}

TEST(WatchlistHost, ReadsOneCommandPerLineWithoutAPromptWhenInputIsNoTerminal) {
  struct Case {
    const char* what;
    const char* input;
    int exitStatus;
    const char* out;
    const char* err;
  };
  // Output is compared whole, so a prompt would fail every case. The CRLF case also ends without a
  // newline, which shows that the last line runs even when nothing terminates it.
  const Case cases[] = {
      {"commands", "Echo(\"x\")\npulse\nIsPositive(2)\n", 0,
       "[FAKE] loaded\n\"x\"\n[FAKE] pulse\ntrue\n[FAKE] unload\n", ""},
      {"blank lines and CRLF", "\n  \r\nEcho(\"x\")\r\n\nIsPositive(2)", 0,
       "[FAKE] loaded\n\"x\"\ntrue\n[FAKE] unload\n", ""},
      {"no commands", "", 0, "[FAKE] loaded\n[FAKE] unload\n", ""},
      {"a bad line", "Echo(\"x\")\nnonsense\nIsPositive(2)\n", 1,
       "[FAKE] loaded\n\"x\"\ntrue\n[FAKE] unload\n",
       "error: cannot read command 'nonsense': column 9: unknown command 'nonsense' (a script call "
       "needs '(')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOutcome outcome = RunWithFakeModule({}, c.input);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST(WatchlistHost, ModuleThatCannotBeUsedEndsWithStatus2BeforeAnyCommand) {
  struct Case {
    std::string module;
    std::string error;
  };
  // "Cannot load" means the system's loader refused the file; "cannot use" means it was loaded but
  // lacks an entry point. SQCallback is required just as SQLoad is, even though no command names
  // it.
  const Case cases[] = {
      {MissingModule, "watchlist-host: cannot load module " + MissingModule + ": "},
#ifdef _WIN32
      // Windows maps any image, a program too: the missing entry point is what stops it.
      {Host, "watchlist-host: cannot use module " + Host + ": it has no entry point SQLoad\n"},
#else
      {Host, "watchlist-host: cannot load module " + Host + ": "},  // not a shared object
#endif
      {EMPTY_MODULE_PATH, std::string("watchlist-host: cannot use module ") + EMPTY_MODULE_PATH +
                              ": it has no entry point SQLoad\n"},
      {FAKE_MODULE_WITHOUT_CALLBACK_PATH, std::string("watchlist-host: cannot use module ") +
                                              FAKE_MODULE_WITHOUT_CALLBACK_PATH +
                                              ": it has no entry point SQCallback\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ProcessOutcome outcome = RunProcess(Host, {"--module", c.module, "Echo(\"x\")"});
    EXPECT_EQ(outcome.exitStatus, 2);
    // Echo would have printed "x", so empty output shows that the command was not run.
    EXPECT_EQ(outcome.out, "");
    // Only the beginning is compared, because after "cannot load module" and the path comes a
    // reason whose wording depends on the system.
    EXPECT_EQ(outcome.err.substr(0, c.error.size()), c.error);
  }
}

TEST(WatchlistHost, WithoutModuleOptionLoadsTheModuleBesideIt) {
  std::string directory = MakeTemporaryDirectory();
  std::string host = directory + Separator + HostFileName;
  // The host is copied into a fresh directory so that the test decides what lies beside it; next
  // to the original program a real module might be found.
  CopyFile(Host, host);

  ProcessOutcome missing = RunProcess(host, {"Echo(\"x\")"});
  EXPECT_EQ(missing.exitStatus, 2);
  const std::string beside = directory + Separator + ModuleFileName;
  EXPECT_NE(missing.err.find("cannot load module " + beside + ": "), std::string::npos)
      << missing.err;

  // The fake module takes the file name the host looks for, and the same command line that ended
  // with status 2 now succeeds.
  CopyFile(FakeModule, beside);
  ProcessOutcome found = RunProcess(host, {"Echo(\"x\")"});
  EXPECT_EQ(found.exitStatus, 0) << found.err;
  EXPECT_EQ(found.out, "[FAKE] loaded\n\"x\"\n[FAKE] unload\n");

  std::remove(beside.c_str());
  std::remove(host.c_str());
  std::remove(directory.c_str());
}

// A bare name is a file of the current folder, never one that the system's library search
// finds: a copy of the trap module under the fake module's name, while the fake module
// itself lies beside the host, where Windows' search would look first; and a library that
// the search would find, but the folder does not hold.
TEST(WatchlistHost, BareModuleNameIsAFileOfTheCurrentFolder) {
  const std::string directory = MakeTemporaryDirectory();
  const std::string bare = FileNameOf(FakeModule);
  const std::string copy = directory + Separator + bare;
  CopyFile(TrapModule, copy);

  ProcessOutcome copied = RunProcessIn(directory, Host, {"--module", bare, "pulse"});
  EXPECT_EQ(copied.exitStatus, 0) << copied.err;
  EXPECT_EQ(copied.out, "[TRAP] loaded\n[TRAP] still running\n");

  ProcessOutcome searched = RunProcessIn(directory, Host, {"--module", SearchedLibrary, "pulse"});
  EXPECT_EQ(searched.exitStatus, 2);
  EXPECT_EQ(searched.out, "");
  const std::string refused = "watchlist-host: cannot load module " + SearchedLibrary + ": ";
  EXPECT_EQ(searched.err.substr(0, refused.size()), refused) << searched.err;

  std::remove(copy.c_str());
  std::remove(directory.c_str());
}

TEST(WatchlistHost, ModuleOptionWithoutPathIsAUsageError) {
  ProcessOutcome outcome = RunProcess(Host, {"--module"});
  EXPECT_EQ(outcome.exitStatus, 3);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "watchlist-host: --module needs a PATH\n"
            "usage: watchlist-host [--help] [--version] [--module PATH] [COMMAND ...]\n");
}

// --version prints the version and the built-in location, loads no module and runs no
// command.
TEST(WatchlistHost, VersionFirstPrintsTheVersionAndLoadsNothing) {
  // The extra arguments would fail by themselves, the missing module with status 2 and the two
  // commands with status 1. Status 0 and empty error output therefore show that they were passed
  // over.
  const std::vector<std::string> commandLines[] = {
      {"--version"},
      {"--version", "--module", MissingModule},
      {"--version", "Echo(1)", "bogus"},
  };
  for (const std::vector<std::string>& arguments : commandLines) {
    SCOPED_TRACE(arguments.size());
    ProcessOutcome outcome = RunProcess(Host, arguments);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out,
              "watchlist-host " WATCHLIST_VERSION "\nbuilt-in list location: " WATCHLIST_URL "\n");
  }
}

// The module's output before the wrong call stays, nothing after it runs.
TEST(WatchlistHost, CallOfAnUnusedPositionStopsTheHostNamingIt) {
  for (const char* position : {"0", "5", "18", "30", "70", "72", "79"}) {
    SCOPED_TRACE(position);
    ProcessOutcome outcome = RunProcess(Host, {"--module", TrapModule, "pulse"}, "",
                                        {{"WATCHLIST_TRAP_POSITION", position}});
    EXPECT_EQ(outcome.exitStatus, 4);
    EXPECT_EQ(outcome.out, "[TRAP] loaded\n");
    EXPECT_EQ(outcome.err,
              std::string("watchlist-host: the module called unsupported host API position ") +
                  position + "\n");
  }
  // And the same module, calling nothing, runs to its end.
  ProcessOutcome calm = RunProcess(Host, {"--module", TrapModule, "pulse"});
  EXPECT_EQ(calm.exitStatus, 0);
  EXPECT_EQ(calm.out, "[TRAP] loaded\n[TRAP] still running\n");
}

}  // namespace
