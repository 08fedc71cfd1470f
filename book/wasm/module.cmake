# One lesson's module for the book's pages, from the linked program (the web
# build runs it for each lesson): wasm-opt's asyncify makes the lesson able
# to wait in its read of standard input, and where it stores a file (a
# close, a rename, a removal), for the page's storage to answer.
#   cmake -D WASM_OPT=wasm-opt -D IN=bin/NAME.wasm -D OUT=modules/NAME.wasm -P module.cmake
#
# Asyncify instruments every function that may be on the stack when the read
# waits; since a call through a pointer or a virtual function could lead
# anywhere, that is most of the C++ library. These never read and are left
# as they are, which makes a module a tenth smaller, kindof01's (with the
# demangler) a fifth: the demangler behind typeid's readable names, the
# writing of numbers, money and times, cout's buffer, printf's core and the
# making of the locale.
set(never_read
  "__cxa_demangle" "*itanium_demangle*"
  "*num_put*" "*money_put*" "*time_put*" "*ostreambuf_iterator*" "*__stdoutbuf*"
  "vfprintf" "printf_core"
  "*locale::__imp*")
list(JOIN never_read "," never_read)
set(waits fd_read fd_close path_rename path_unlink_file)
list(TRANSFORM waits PREPEND "wasi_snapshot_preview1.")
list(JOIN waits "," waits)
execute_process(
  COMMAND "${WASM_OPT}" "${IN}" -o "${OUT}"
          --asyncify
          "--pass-arg=asyncify-imports@${waits}"
          "--pass-arg=asyncify-removelist@${never_read}"
          --strip-debug --strip-producers
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
# A lesson without the demangler or printf has none of those names to leave.
string(REGEX REPLACE "warning: Asyncify removelist contained a non-(existing function name|matching pattern)[^\n]*\n?"
       "" output "${output}")
if(output)
  message("${output}")
endif()
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "wasm-opt could not make ${OUT} from ${IN}")
endif()
