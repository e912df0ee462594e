# watchlist-host.exe under Wine over the test modules built as DLLs: values and their
# order with the module's output, a refused call, the trap and a missing module.
# Run with -DEMULATOR= -DHOST= -DFAKE_MODULE= -DTRAP_MODULE= -DEMPTY_MODULE=.

function(expect_host what expected_status expected_out expected_err)
  execute_process(COMMAND ${EMULATOR} ${HOST} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # The console's text mode writes CR LF.
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  if(NOT status EQUAL expected_status OR NOT out STREQUAL expected_out
     OR NOT err MATCHES "${expected_err}")
    message(SEND_ERROR "${what}: status ${status} (expected ${expected_status})\n"
                       "out:\n${out}\nexpected:\n${expected_out}\n"
                       "err:\n${err}\nexpected to match: ${expected_err}")
  endif()
endfunction()

expect_host("calls" 0
  "[FAKE] loaded\n\"Name1\"\ntrue\nfalse\ntrue\n[FAKE] said\nnull\n[FAKE] pulse\n[FAKE] unload\n"
  "^$"
  --module ${FAKE_MODULE} "Echo(\"Name1\")" "IsPositive(21600000)" "IsPositive(-1)"
  "HasNoArguments()" "Say()" "pulse")

expect_host("refused call" 1
  "[FAKE] loaded\n\"after\"\n[FAKE] unload\n"
  "^error: parameter 1 has an invalid type 'integer' ; expected: 'string'\n$"
  --module ${FAKE_MODULE} "Echo(1)" "Echo(\"after\")")

set(ENV{WATCHLIST_TRAP_POSITION} 5)
expect_host("trap" 4 "[TRAP] loaded\n"
  "^watchlist-host: the module called unsupported host API position 5\n$"
  --module ${TRAP_MODULE} pulse)
unset(ENV{WATCHLIST_TRAP_POSITION})

expect_host("no entry points" 2 ""
  "^watchlist-host: cannot use module .*: it has no entry point SQLoad\n$"
  --module ${EMPTY_MODULE} pulse)

expect_host("missing module" 2 ""
  "^watchlist-host: cannot load module nowhere.dll: "
  --module nowhere.dll pulse)
