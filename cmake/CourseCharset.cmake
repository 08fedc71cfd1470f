# CP932 literals: the sources are UTF-8, and every string and character
# literal of a program must hold CP932 bytes. Two routes, one per kind of
# compiler, chosen here and nowhere else:
#
# - GCC and MSVC convert literals themselves (a flag): the compiler reads the
#   very file the learner opens, so its messages, the debugger and an
#   editor's "compile this file" all work on that file with nothing between.
# - Clang (also Apple's Clang and clang-cl) has no literal charset but
#   UTF-8. Each program is compiled from a copy made at build time
#   (cp932/escape_literals.cmake, run by CMake itself, so nothing else needs
#   installing), in which each non-ASCII character of a literal is written
#   as its CP932 \x escapes. The copy begins with #line 1 "<the source>":
#   messages and debuggers still name the learner's file and line, and the
#   copy is made again whenever the source changes.
#
# COURSE_CP932_COPY=ON takes the second route with any compiler.
#
# Test programs compare bytes with transcripts written in UTF-8: they keep
# UTF-8 literals (course_utf8).

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_course_cp932_flags -finput-charset=UTF-8 -fexec-charset=CP932)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "MSVC")
  # /utf-8 would set both charsets to UTF-8, so it must not be used here.
  set(_course_cp932_flags /source-charset:utf-8 /execution-charset:.932)
else()
  set(_course_cp932_flags "")
endif()
if(_course_cp932_flags)
  set(_course_cp932_copy_default OFF)
else()
  set(_course_cp932_copy_default ON)
endif()
option(COURSE_CP932_COPY
  "Compile each program from a copy whose literals are CP932 escapes (for compilers without a literal charset flag)"
  ${_course_cp932_copy_default})

set(COURSE_CP932_ESCAPER "${CMAKE_CURRENT_LIST_DIR}/cp932/escape_literals.cmake")
set(COURSE_CP932_TABLE "${CMAKE_CURRENT_LIST_DIR}/cp932/cp932.txt")

add_library(course_charset INTERFACE)
if(NOT COURSE_CP932_COPY)
  target_compile_options(course_charset INTERFACE ${_course_cp932_flags})
endif()

add_library(course_utf8 INTERFACE)
if(MSVC)
  # Without it MSVC reads a source in the system code page (C4819, and other
  # bytes on a Japanese system).
  target_compile_options(course_utf8 INTERFACE /utf-8)
endif()

# course_cp932_literals(TARGET): TARGET's literals become CP932 by the route
# taken. With the copy, every C++ source of TARGET is replaced by its copy
# once its folder has been read, so that sources added to it later are
# copied too; the sources stay listed for IDEs. Headers are not copied: a
# header with a non-ASCII literal has to be listed among TARGET's sources.
function(course_cp932_literals target)
  target_link_libraries(${target} PRIVATE course_charset)
  if(COURSE_CP932_COPY)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _course_cp932_copies [[${target}]])")
  endif()
endfunction()

function(_course_cp932_copies target)
  get_target_property(sources ${target} SOURCES)
  set(compiled "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx|c\\+\\+)$")
      list(APPEND compiled "${source}")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH name "${CMAKE_CURRENT_SOURCE_DIR}" "${path}")
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/cp932/${name}")
    add_custom_command(OUTPUT "${copy}"
      COMMAND "${CMAKE_COMMAND}" -D "SOURCE=${path}" -D "COPY=${copy}" -P "${COURSE_CP932_ESCAPER}"
      DEPENDS "${path}" "${COURSE_CP932_ESCAPER}" "${COURSE_CP932_TABLE}"
      COMMENT "CP932 literals of ${name}"
      VERBATIM)
    set_source_files_properties("${path}" PROPERTIES HEADER_FILE_ONLY ON)
    list(APPEND compiled "${path}" "${copy}")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES "${compiled}")
  # The copy's #include "..." finds the headers beside the source.
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# The probe: compiled when the project is configured, by the route taken,
# it proves that 円, 表 (whose second CP932 byte is a backslash) and １ come
# out as their CP932 bytes.
set(_course_probe "${CMAKE_CURRENT_LIST_DIR}/charset_probe.cpp")
set(_course_probe_dir "${CMAKE_BINARY_DIR}/charset-probe")
set(_course_probe_flags "")
if(COURSE_CP932_COPY)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -D "SOURCE=${_course_probe}" -D "COPY=${_course_probe_dir}/charset_probe.cpp"
            -P "${COURSE_CP932_ESCAPER}"
    RESULT_VARIABLE _course_escaped
    OUTPUT_VARIABLE _course_probe_output
    ERROR_VARIABLE _course_probe_output)
  set(_course_probe "${_course_probe_dir}/charset_probe.cpp")
  set(_course_route "compiled from copies with CP932 escapes (COURSE_CP932_COPY=ON)")
else()
  set(_course_escaped 0)
  set(_course_probe_flags ${_course_cp932_flags})
  if(_course_cp932_flags)
    set(_course_route "with the flags '${_course_cp932_flags}' (COURSE_CP932_COPY=OFF)")
  else()
    set(_course_route "with no charset flag, which this compiler lacks (COURSE_CP932_COPY=OFF)")
  endif()
endif()
if(_course_escaped EQUAL 0)
  try_compile(COURSE_CHARSET_WORKS
    "${_course_probe_dir}/build"
    SOURCES "${_course_probe}"
    COMPILE_DEFINITIONS ${_course_probe_flags}
    CXX_STANDARD ${CMAKE_CXX_STANDARD}
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    NO_CACHE
    OUTPUT_VARIABLE _course_probe_output)
else()
  set(COURSE_CHARSET_WORKS FALSE)
endif()
if(NOT COURSE_CHARSET_WORKS)
  message(FATAL_ERROR
    "The compiler ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} did not turn the UTF-8 "
    "literals of cmake/charset_probe.cpp into CP932 bytes, which every program prints, "
    "${_course_route}. GCC and MSVC do it with their flags; any compiler does it from the "
    "copies. To start again with another compiler or route, give --fresh, for example:\n"
    "  cmake --preset default --fresh -DCMAKE_CXX_COMPILER=g++\n"
    "  cmake --preset default --fresh -DCOURSE_CP932_COPY=ON\n"
    "Probe output:\n${_course_probe_output}")
endif()

# Tests of the copies (ctest -L charset), added here, before include(CTest)
# turns testing on: the escaper against its fixtures, and on a glibc system
# the table against iconv.
add_test(NAME charset.escape_literals
  COMMAND "${CMAKE_COMMAND}" -D "WORK=${CMAKE_BINARY_DIR}/charset-test"
          -P "${CMAKE_CURRENT_LIST_DIR}/cp932/tests/escape_literals_test.cmake")
set_tests_properties(charset.escape_literals PROPERTIES LABELS charset)
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME charset.table_is_iconvs
    COMMAND sh -c "\"$1\" | cmp - \"$2\"" sh
            "${CMAKE_CURRENT_LIST_DIR}/cp932/make_table.sh" "${COURSE_CP932_TABLE}")
  set_tests_properties(charset.table_is_iconvs PROPERTIES LABELS charset)
endif()
