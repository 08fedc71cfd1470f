# cmake -DLOCK=FILE -DWAITING=TEXT -P run_locked.cmake -- COMMAND...
# Runs COMMAND while holding a lock on FILE, so that ./run started several
# times at once builds in one tree one at a time. Prints TEXT on standard
# error, once, when another holds the lock and this one must wait. The lock
# goes with the process, however it ends. COMMAND's exit status is printed on
# standard output, since cmake -P itself can only exit with 0 or 1.
set(command "")
set(take no)
foreach(i RANGE 1 ${CMAKE_ARGC})
  if(take)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(take yes)
  endif()
endforeach()

file(LOCK "${LOCK}" GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE taken)
if(NOT taken STREQUAL "0")
  message(NOTICE "${WAITING}")
  file(LOCK "${LOCK}" GUARD PROCESS RESULT_VARIABLE taken)
  if(NOT taken STREQUAL "0")
    message(NOTICE "cannot lock ${LOCK}: ${taken}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo 1)
    return()
  endif()
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status MATCHES "^[0-9]+$")
  set(status 1)  # a signal ended it; its own message was on standard error
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${status}")
