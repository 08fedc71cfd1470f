# Run by the book's target (native.cmake): builds the web build in DIR,
# configuring it first, with the web preset, when it has never been
# configured. DIR may be shared by several native builds (the CI's legs), so
# one build at a time holds it.
#   cmake -D SOURCE=DIR -D DIR=DIR -P build.cmake
file(MAKE_DIRECTORY "${DIR}")
file(LOCK "${DIR}" DIRECTORY GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "The web build in ${DIR} is held by another build: ${locked}")
endif()
if(NOT EXISTS "${DIR}/CMakeCache.txt")
  execute_process(COMMAND "${CMAKE_COMMAND}" --preset web -B "${DIR}"
    WORKING_DIRECTORY "${SOURCE}" RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    file(REMOVE "${DIR}/CMakeCache.txt")  # configured again next time
    message(FATAL_ERROR "The web build could not be configured in ${DIR}.")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${DIR}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "The web build in ${DIR} failed.")
endif()
