# add_course_program(NAME): the executable NAME from NAME.cpp in the current
# folder, with the project's standard, charset, warnings and sanitizers. The
# name is recorded under the folder's name (the topic), which is where the
# tests learn which programs there are.
function(add_course_program NAME)
  add_executable(${NAME} ${NAME}.cpp)
  target_link_libraries(${NAME} PRIVATE course_warnings course_sanitize course_runtime)
  course_cp932_literals(${NAME})
  # $<1:...> keeps multi-config generators from adding a Debug/ or Release/ folder.
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "$<1:${COURSE_PROGRAM_DIR}>")
  get_filename_component(topic "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set_property(GLOBAL APPEND PROPERTY COURSE_PROGRAMS_${topic} ${NAME})
  set_property(GLOBAL APPEND PROPERTY COURSE_PROGRAMS ${NAME})
endfunction()

# add_course_test(NAME SOURCES file... LABEL topic [ALL_PROGRAMS] [NO_DISCOVERY]):
# a GoogleTest executable for the programs of one topic folder (or, with
# ALL_PROGRAMS, of every folder), built after them. Its cases are listed one
# by one in CTest under the label (with NO_DISCOVERY, the caller lists them). The test learns its label and programs
# from course::test_programs() (tests/support/test_programs.h), defined in a
# small source written here, with the runs that the course's catalogue
# (catalogue/course.json) gives those of them that read input. The test of a topic gets the shared transcript
# test (tests/support/transcript_test.h, compiled once for all topics), which
# its tables instantiate, and a check that each of its programs is named by
# a table.
function(add_course_test NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "ALL_PROGRAMS;NO_DISCOVERY" "LABEL" "SOURCES")
  if(ARG_ALL_PROGRAMS)
    get_property(programs GLOBAL PROPERTY COURSE_PROGRAMS)
  else()
    get_property(programs GLOBAL PROPERTY COURSE_PROGRAMS_${ARG_LABEL})
    set_property(GLOBAL APPEND PROPERTY COURSE_PROGRAMS_WITH_TRANSCRIPT_TEST ${programs})
  endif()
  if(NOT programs)
    message(FATAL_ERROR "add_course_test(${NAME}): no programs are registered for '${ARG_LABEL}'")
  endif()
  list(TRANSFORM programs REPLACE "(.+)" "\"\\1\"" OUTPUT_VARIABLE literals)
  list(JOIN literals ", " program_list)
  # The runs that the catalogue gives its programs that read input.
  course_catalogue_readers(reader_rows ${programs})
  # Rewritten only when it changes, so that configuring again rebuilds nothing.
  file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_programs.cpp" CONTENT [[
// Written by add_course_test (cmake/CourseProgram.cmake) for @NAME@.
#include "test_programs.h"

course::TestPrograms course::test_programs()
{
    return {"@ARG_LABEL@", {@program_list@}, {
@reader_rows@    }};
}
]] @ONLY)
  add_executable(${NAME} ${ARG_SOURCES} "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_programs.cpp")
  target_link_libraries(${NAME} PRIVATE course_test_support GTest::gtest_main course_runtime)
  if(NOT ARG_ALL_PROGRAMS)
    target_link_libraries(${NAME} PRIVATE course_transcript_test)
  endif()
  course_test_sources(${NAME})
  add_dependencies(${NAME} ${programs})
  if(NOT ARG_NO_DISCOVERY)  # or the caller lists the tests itself, with properties of their own
    # NO_PRETTY_VALUES: a case is named by its table name, not by a dump of its bytes.
    gtest_discover_tests(${NAME} NO_PRETTY_VALUES
      PROPERTIES LABELS "${ARG_LABEL}"
      DISCOVERY_TIMEOUT 120)
  endif()
endfunction()

# course_test_sources(TARGET): TARGET's sources use the precompiled
# GoogleTest header of course_test_support, so they get the same flags (the
# project's warnings, sanitizers and UTF-8 sources); a macro that TARGET
# defines must be one the header does not read.
function(course_test_sources target)
  target_link_libraries(${target} PRIVATE course_utf8 course_warnings course_sanitize)
  target_precompile_headers(${target} REUSE_FROM course_test_support)
endfunction()

# After every add_course_test: a program whose topic has no test of its own
# would escape the check that tables name every program, so it gets a test
# that fails and says so.
function(add_course_untested_program_tests)
  get_property(programs GLOBAL PROPERTY COURSE_PROGRAMS)
  get_property(tested GLOBAL PROPERTY COURSE_PROGRAMS_WITH_TRANSCRIPT_TEST)
  foreach(program IN LISTS programs)
    if(NOT program IN_LIST tested)
      add_test(NAME Transcripts.ProgramOfATopicWithoutTests/${program}
        COMMAND "${CMAKE_COMMAND}" -E echo
          "${program} is built (add_course_program) but its topic has no add_course_test")
      set_tests_properties(Transcripts.ProgramOfATopicWithoutTests/${program} PROPERTIES
        FAIL_REGULAR_EXPRESSION "add_course_test")
    endif()
  endforeach()
endfunction()
