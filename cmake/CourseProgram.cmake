# add_course_program(NAME): the executable NAME from NAME.cpp in the current folder,
# with the project's standard, charset, warnings and sanitizers.
function(add_course_program NAME)
  add_executable(${NAME} ${NAME}.cpp)
  target_link_libraries(${NAME} PRIVATE course_charset course_warnings course_sanitize)
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${COURSE_PROGRAM_DIR}")
endfunction()

# add_course_test(NAME SOURCES file... PROGRAMS program... LABEL label):
# a GoogleTest executable whose cases CTest lists one by one, built after the
# programs it runs.
function(add_course_test NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LABEL" "SOURCES;PROGRAMS")
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE course_test_support GTest::gtest_main
                                        course_warnings course_sanitize)
  if(ARG_PROGRAMS)
    add_dependencies(${NAME} ${ARG_PROGRAMS})
  endif()
  # NO_PRETTY_VALUES: a case is named by its table name, not by a dump of its bytes.
  gtest_discover_tests(${NAME} NO_PRETTY_VALUES
    PROPERTIES LABELS "${ARG_LABEL}"
    DISCOVERY_TIMEOUT 60)
endfunction()
