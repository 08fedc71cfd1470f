# cmake -D WORK=dir -P escape_literals_test.cmake
# The escaped copy of literals.cpp must be literals.expected.cpp after its
# #line directive, and each source of the table below must be refused with
# its file and line.
cmake_minimum_required(VERSION 3.25)
set(escaper "${CMAKE_CURRENT_LIST_DIR}/../escape_literals.cmake")
file(MAKE_DIRECTORY "${WORK}")

function(escape source copy)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -D "SOURCE=${source}" -D "COPY=${copy}" -P "${escaper}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(result ${result} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

# The copy of a source full of literals, comments and continuations.
set(source "${CMAKE_CURRENT_LIST_DIR}/literals.cpp")
escape("${source}" "${WORK}/literals.cpp")
if(NOT result EQUAL 0)
  message(SEND_ERROR "literals.cpp was refused:\n${output}")
else()
  file(READ "${WORK}/literals.cpp" copy)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/literals.expected.cpp" expected)
  string(FIND "${copy}" "\n" first_line_end)
  string(SUBSTRING "${copy}" 0 ${first_line_end} first_line)
  math(EXPR first_line_end "${first_line_end} + 1")
  string(SUBSTRING "${copy}" ${first_line_end} -1 copy)
  if(NOT first_line STREQUAL "#line 1 \"${source}\"")
    message(SEND_ERROR "the copy begins with '${first_line}', not with #line 1 and the source")
  endif()
  if(NOT copy STREQUAL expected)
    message(SEND_ERROR "the copy differs from literals.expected.cpp:\n${copy}")
  endif()
endif()

# Sources that no copy can express, each with the reason the message gives
# after a |. Every case is the third line of its file. (No semicolons: they
# would part the list.)
set(refused
  "char yen = '円'|a char literal holds one byte"
  "char two = 'aｱ'|a char literal holds one byte"
  "const char* s = \"Grüße\"|the character ü (UTF-8 c3bc) has no CP932 form"
  "const char* s = \"\\円\"|a backslash before a non-ASCII character"
  "const char* s = u8\"a\" \"円\"|this string is joined to one with a u8, u, U or L prefix"
  "const char* s = \"円\"\n/* between */ L\"a\"|this string is joined to one with a u8, u, U or L prefix"
  "const char* s = R\"x(円)\"|a raw string literal that does not end"
  "/* 円|a comment that does not end")
set(index 0)
foreach(case IN LISTS refused)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} code)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 reason)
  math(EXPR index "${index} + 1")
  set(source "${WORK}/refused${index}.cpp")
  file(WRITE "${source}" "// case ${index}\n\n${code}\n")
  file(REMOVE "${WORK}/refused${index}.out.cpp")
  escape("${source}" "${WORK}/refused${index}.out.cpp")
  string(FIND "${output}" "${source}:3: error: ${reason}" found)
  if(result EQUAL 0 OR found EQUAL -1)
    message(SEND_ERROR "case ${index} (${code}) was not refused with '${reason}' at line 3:\n${output}")
  elseif(EXISTS "${WORK}/refused${index}.out.cpp")
    message(SEND_ERROR "case ${index} (${code}) was refused but left a copy")
  endif()
endforeach()
