# Fails when an object that goes into the module refers to the C++ run time: exception
# support and unwinding, guarded statics, operator new and delete, or any function of the
# standard library. Each of them links libstdc++ and libgcc code into the DLL (a single
# std::string once took it from 60 KB to 269 KB) and can let an exception reach the host.
#
#   cmake -DNM=<nm> -DFILES=<object or archive>|... -P runtime_free_check.cmake
string(REPLACE "|" ";" files "${FILES}")
# Mangled names, with or without the extra leading underscore of 32-bit Windows.
set(forbidden "gxx_personality|__cxa_|_Unwind_|_Zn[wa]|_Zd[la]|_ZN?K?St|_ZT[ISV]N?St")
# The C library's own, which registers a static's destructor: no C++ run time.
set(allowed "__cxa_atexit|__cxa_finalize")
set(found "")
foreach(file ${files})
  execute_process(COMMAND ${NM} -u ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -u ${file} failed")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line ${lines})
    if(line MATCHES "${forbidden}" AND NOT line MATCHES "${allowed}")
      string(STRIP "${line}" line)
      list(APPEND found "${file}: ${line}")
    endif()
  endforeach()
endforeach()
list(LENGTH files count)
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "the module's objects refer to the C++ run time:\n  ${shown}")
endif()
message(STATUS "${count} files of the module refer to no C++ run time")
