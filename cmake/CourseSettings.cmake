# Flags shared by every target, each on an INTERFACE target of its own.

# --- Charset: UTF-8 sources, CP932 bytes in string and character literals ---
add_library(course_charset INTERFACE)
target_compile_options(course_charset INTERFACE
  "$<$<CXX_COMPILER_ID:GNU>:-finput-charset=UTF-8;-fexec-charset=CP932>"
  # /utf-8 would set both charsets to UTF-8, so it must not be added here.
  "$<$<CXX_COMPILER_ID:MSVC>:/source-charset:utf-8;/execution-charset:.932>")

# The same flags for the configure-time probe, which cannot take generator expressions.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_course_charset_flags -finput-charset=UTF-8 -fexec-charset=CP932)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "MSVC")
  set(_course_charset_flags /source-charset:utf-8 /execution-charset:.932)
else()
  set(_course_charset_flags "")
endif()

try_compile(COURSE_CHARSET_WORKS
  "${CMAKE_BINARY_DIR}/charset-probe"
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/charset_probe.cpp"
  COMPILE_DEFINITIONS ${_course_charset_flags}
  CXX_STANDARD 17
  OUTPUT_VARIABLE _course_probe_output)
if(NOT COURSE_CHARSET_WORKS)
  message(FATAL_ERROR
    "The compiler ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} cannot turn UTF-8 "
    "literals into CP932 bytes, which every program prints. Use GCC or MSVC "
    "(for example: cmake --preset default -DCMAKE_CXX_COMPILER=g++).\n"
    "Probe output:\n${_course_probe_output}")
endif()

# --- Warnings ---
add_library(course_warnings INTERFACE)
if(MSVC)
  target_compile_options(course_warnings INTERFACE /W4 "$<$<BOOL:${COURSE_WARNINGS_AS_ERRORS}>:/WX>")
else()
  target_compile_options(course_warnings INTERFACE
    -Wall
    -Wextra
    -Wpedantic
    -Wshadow
    -Wconversion          # a double turned into an int must say so with a cast
    -Wsign-conversion
    -Wold-style-cast
    -Wnon-virtual-dtor
    -Woverloaded-virtual
    -Wcast-align
    -Wformat=2            # printf formats are checked against their arguments
    -Wimplicit-fallthrough
    -Wmissing-declarations  # a helper function of one program should be static or in an unnamed namespace
    "$<$<BOOL:${COURSE_WARNINGS_AS_ERRORS}>:-Werror>")
endif()

# --- AddressSanitizer and UndefinedBehaviorSanitizer ---
add_library(course_sanitize INTERFACE)
if(COURSE_SANITIZE)
  if(MSVC)
    target_compile_options(course_sanitize INTERFACE /fsanitize=address)
  else()
    set(_course_sanitize_flags
      -fsanitize=address,undefined
      -fno-sanitize-recover=all   # a report ends the program with a failure status
      -fno-omit-frame-pointer)
    target_compile_options(course_sanitize INTERFACE ${_course_sanitize_flags})
    target_link_options(course_sanitize INTERFACE ${_course_sanitize_flags})
  endif()
endif()
