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

# add_course_test(NAME SOURCES file... LABEL topic [ALL_PROGRAMS] [FIXED_TRANSCRIPTS]): a
# GoogleTest executable for the programs of one topic folder (or, with
# ALL_PROGRAMS, of every folder), built after them. Its cases are listed one
# by one in CTest under the label, and the test sees the names of its
# programs as COURSE_PROGRAMS, a string like "budget01,budget02".
# FIXED_TRANSCRIPTS adds the shared test of programs that print a fixed
# transcript (tests/support/fixed_transcript.h).
function(add_course_test NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "ALL_PROGRAMS;FIXED_TRANSCRIPTS" "LABEL" "SOURCES")
  if(ARG_ALL_PROGRAMS)
    get_property(programs GLOBAL PROPERTY COURSE_PROGRAMS)
  else()
    get_property(programs GLOBAL PROPERTY COURSE_PROGRAMS_${ARG_LABEL})
  endif()
  if(NOT programs)
    message(FATAL_ERROR "add_course_test(${NAME}): no programs are registered for '${ARG_LABEL}'")
  endif()
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE course_test_support GTest::gtest_main
                                        course_utf8 course_warnings course_sanitize course_runtime)
  list(JOIN programs "," program_list)
  target_compile_definitions(${NAME} PRIVATE "COURSE_PROGRAMS=\"${program_list}\"")
  if(ARG_FIXED_TRANSCRIPTS)
    target_link_libraries(${NAME} PRIVATE course_fixed_transcript)
  endif()
  add_dependencies(${NAME} ${programs})
  # NO_PRETTY_VALUES: a case is named by its table name, not by a dump of its bytes.
  gtest_discover_tests(${NAME} NO_PRETTY_VALUES
    PROPERTIES LABELS "${ARG_LABEL}"
    DISCOVERY_TIMEOUT 120)
endfunction()
