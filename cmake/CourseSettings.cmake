# Flags shared by every target, each on an INTERFACE target of its own.

# --- Charset: UTF-8 sources, CP932 bytes in the programs' literals ---
include("${CMAKE_CURRENT_LIST_DIR}/CourseCharset.cmake")

# --- Warnings ---
add_library(course_warnings INTERFACE)
if(MSVC)
  target_compile_options(course_warnings INTERFACE /W4 "$<$<BOOL:${COURSE_WARNINGS_AS_ERRORS}>:/WX>")
  # strcpy and friends are used on purpose by lessons; C4996 would ask for the _s forms.
  target_compile_definitions(course_warnings INTERFACE _CRT_SECURE_NO_WARNINGS)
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
  if(MINGW)
    message(FATAL_ERROR
      "COURSE_SANITIZE cannot work with MinGW-w64: its GCC comes without the AddressSanitizer "
      "and UndefinedBehaviorSanitizer runtimes. Use the sanitize preset on Linux, or MSVC.")
  elseif(MSVC)
    target_compile_options(course_sanitize INTERFACE /fsanitize=address)
    # The run-time checks of CMake's Debug flags (/RTC1) cannot be combined
    # with /fsanitize=address.
    string(REGEX REPLACE "/RTC[1csu]*" "" CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  else()
    set(_course_sanitize_flags
      -fsanitize=address,undefined
      -fno-sanitize-recover=all   # a report ends the program with a failure status
      -fno-omit-frame-pointer)
    target_compile_options(course_sanitize INTERFACE ${_course_sanitize_flags})
    target_link_options(course_sanitize INTERFACE ${_course_sanitize_flags})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC links the runtimes as shared libraries unless told; linked in,
      # a program starts a quarter sooner, and the tests start thousands.
      # (Clang links them in already.)
      target_link_options(course_sanitize INTERFACE -static-libasan -static-libubsan)
    endif()
  endif()
endif()

# --- Runtime: on MinGW-w64 the C++ and GCC runtimes are linked in, so one .exe
# runs on its own without libstdc++-6.dll and libgcc_s_seh-1.dll beside it ---
add_library(course_runtime INTERFACE)
if(MINGW)
  target_link_options(course_runtime INTERFACE -static)
endif()
# A lesson built by GCC elsewhere links libstdc++ and libgcc in too: the
# dynamic linker's work for them was half of its start, and the tests start
# the lessons thousands of times. Not the tests themselves, which load
# GoogleTest's shared library and its libstdc++, nor under the sanitizers,
# whose runtime brings its own operator new.
add_library(course_lesson_runtime INTERFACE)
target_link_libraries(course_lesson_runtime INTERFACE course_runtime)
if(NOT MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT COURSE_SANITIZE)
  target_link_options(course_lesson_runtime INTERFACE -static-libstdc++ -static-libgcc)
endif()
