# cmake -D SOURCE=file.cpp -D COPY=out.cpp [-D LINE_MAP=out.lines] -P escape_literals.cmake
#
# Writes COPY: SOURCE with every non-ASCII character of an ordinary string or
# character literal written as the \x escapes of its CP932 bytes, for
# compilers whose only literal charset is UTF-8. The copy starts with
# #line 1 "SOURCE", and keeps every line where it was, so messages and
# debuggers show the real file and line.
#
#   "円表示"      ->  "\x89\x7e\x95\x5c\x8e\xa6"
#   "表1"         ->  "\x95\x5c""1"     (the 1 would belong to the escape)
#   R"(円)"       ->  R"()" "\x89\x7e" R"()"  (a raw string has no escapes)
#   'ｱ'           ->  '\xb1'            (one byte in CP932)
#
# Raw CP932 bytes would not do: the second byte of 表 is 0x5C, a backslash.
# Literals with a prefix (u8, u, U, L) do not use the literal charset and stay
# as they are; so do comments, header names and everything outside literals.
# Line continuations (a backslash at a line end) are seen as the compiler
# sees them, and stay where they were, between two escaped characters too
# (in a raw string, where a continuation is text, in a raw piece of its
# own). A character with no CP932 form, a CP932 character of two bytes
# in a char literal, and an ordinary literal joined to a prefixed one are
# refused with the file and line. The table of CP932 forms is cp932.txt
# beside this script (see make_table.sh).
#
# With LINE_MAP, it also writes where each place of the copy came from in
# SOURCE (the copy alone is the same with or without it). A line of the map
# is a record: "same L C l c" says that from line L, byte column C of the
# copy on, up to the next record, the copy is SOURCE's text from line l,
# byte column c on; "escape L C l c" that from L C up to the next record the
# copy is the escapes of the one character at l c. Lines and columns count
# from 1, lines as line feeds part them (the copy's #line directive is its
# line 1), columns of SOURCE's first line after a byte order mark, as a
# compiler counts them. Records are in the copy's order, from line 2.
#
# book/browser/cp932-literals.js makes the same copy and map in a page: a
# change of these rules is made in both, and tests/cases.json holds both to
# them.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE OR NOT DEFINED COPY)
  message(FATAL_ERROR "usage: cmake -D SOURCE=file.cpp -D COPY=out.cpp -P escape_literals.cmake")
endif()
set(table_file "${CMAKE_CURRENT_LIST_DIR}/cp932.txt")
# Control characters other than tab and line feed, and the blanks among them
# (vertical tab, form feed, carriage return), for the patterns below.
string(ASCII 1 2 3 4 5 6 7 8 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 controls)
string(ASCII 11 12 13 blanks)

file(READ "${SOURCE}" original)
# The places of the line map: the end of the copy so far (map_copy_line,
# map_copy_column) and `copied_to` in SOURCE (map_source_line, ...).
set(map_copy_line 2)  # after the #line directive
set(map_copy_column 1)
set(map_source_line 1)
set(map_source_column 1)
# A UTF-8 byte order mark would stand after the #line directive: drop it.
string(SUBSTRING "${original}" 0 3 head)
string(HEX "${head}" head)
if(head STREQUAL "efbbbf")
  string(SUBSTRING "${original}" 3 -1 original)
endif()
set(map_records "same 2 1 1 1\n")

# The rewrite is driven by `text`, the source with its line continuations
# removed (as the compiler reads it); the copy is made of pieces of
# `original`, so the continuations stay where they were. splice_at holds the
# offsets in `text` where a continuation was removed, splice_len its length.
set(text "")
set(splice_at "")
set(splice_len "")
set(rest "${original}")
while(TRUE)
  string(REGEX MATCH "\\\\\r?\n" splice "${rest}")
  if(splice STREQUAL "")
    string(APPEND text "${rest}")
    break()
  endif()
  string(FIND "${rest}" "${splice}" at)
  string(SUBSTRING "${rest}" 0 ${at} before)
  string(APPEND text "${before}")
  string(LENGTH "${text}" at_text)
  string(LENGTH "${splice}" length)
  list(APPEND splice_at ${at_text})
  list(APPEND splice_len ${length})
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${rest}" ${after} -1 rest)
endwhile()
string(LENGTH "${text}" text_length)

set(copy "")        # the copy so far
set(_no_text "")
set(copied_to 0)    # offset in `original` up to which the copy is written
set(table "")       # read when the first character is looked up

# offset_in_original(VAR OFFSET AFTER_SPLICE): the offset in `original` of
# OFFSET in `text`. A continuation removed exactly at OFFSET is counted only
# when AFTER_SPLICE is TRUE (the start of a replaced piece: the continuation
# stays before it).
function(offset_in_original var offset after_splice)
  set(result ${offset})
  set(index 0)
  foreach(at IN LISTS splice_at)
    if(at LESS offset OR (after_splice AND at EQUAL offset))
      list(GET splice_len ${index} length)
      math(EXPR result "${result} + ${length}")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# refuse(OFFSET MESSAGE): stops with SOURCE:LINE: error: MESSAGE.
function(refuse offset what)
  offset_in_original(at ${offset} TRUE)
  string(SUBSTRING "${original}" 0 ${at} before)
  string(REGEX REPLACE "[^\n]" "" newlines "${before}")
  string(LENGTH "${newlines}" line)
  math(EXPR line "${line} + 1")
  message(NOTICE "${SOURCE}:${line}: error: ${what}")
  message(FATAL_ERROR "No copy with CP932 literals was made of ${SOURCE}.")
endfunction()

# advance(PLACE PIECE): the line and column PLACE_line, PLACE_column moved
# past the text PIECE.
function(advance place piece)
  string(REGEX REPLACE "[^\n]" "" newlines "${piece}")
  string(LENGTH "${newlines}" count)
  if(count EQUAL 0)
    string(LENGTH "${piece}" length)
    math(EXPR column "${${place}_column} + ${length}")
  else()
    math(EXPR line "${${place}_line} + ${count}")
    set(${place}_line ${line} PARENT_SCOPE)
    string(FIND "${piece}" "\n" last REVERSE)
    string(LENGTH "${piece}" length)
    math(EXPR column "${length} - ${last}")
  endif()
  set(${place}_column ${column} PARENT_SCOPE)
endfunction()

# replace(FROM TO BY LEAD SIZES WIDTHS BEFORE AFTER): the characters FROM..TO
# of `text` become the value of the variable BY in the copy: LEAD bytes, then
# the escapes of each character, as many bytes as the list SIZES says, for as
# many of SOURCE's as the list WIDTHS says, then the rest. A line
# continuation between two of the characters stays between their escapes,
# with the values of the variables BEFORE and AFTER around it.
function(replace from to by lead sizes widths before after)
  offset_in_original(start ${from} TRUE)
  offset_in_original(end ${to} FALSE)
  if(end LESS start)
    refuse(${from} "a line continuation stands inside a character")
  endif()
  math(EXPR length "${start} - ${copied_to}")
  string(SUBSTRING "${original}" ${copied_to} ${length} piece)
  # The piece before is the same text in both.
  advance(map_copy "${piece}")
  advance(map_source "${piece}")
  set(copy_line ${map_copy_line})
  set(copy_column ${map_copy_column})
  set(source_line ${map_source_line})
  set(source_column ${map_source_column})
  # Each character's escapes stand for it, the lead for the first.
  set(written "")
  set(used 0)
  set(at ${start})
  set(step ${lead})
  set(index 0)
  foreach(width IN LISTS ${widths})
    while(TRUE)  # a line continuation between two characters
      string(SUBSTRING "${original}" ${at} 3 next)
      string(REGEX MATCH "^\\\\\r?\n" splice "${next}")
      if(splice STREQUAL "")
        break()
      endif()
      set(kept "${${before}}${splice}${${after}}")
      string(APPEND written "${kept}")
      advance(copy "${kept}")
      advance(source "${splice}")
      string(LENGTH "${splice}" splice_length)
      math(EXPR at "${at} + ${splice_length}")
    endwhile()
    string(APPEND map_records "escape ${copy_line} ${copy_column} ${source_line} ${source_column}\n")
    list(GET ${sizes} ${index} size)
    math(EXPR size "${step} + ${size}")
    string(SUBSTRING "${${by}}" ${used} ${size} part)
    string(APPEND written "${part}")
    math(EXPR used "${used} + ${size}")
    math(EXPR copy_column "${copy_column} + ${size}")
    math(EXPR source_column "${source_column} + ${width}")
    math(EXPR at "${at} + ${width}")
    math(EXPR index "${index} + 1")
    set(step 0)
  endforeach()
  # Past the replacement, the same text again.
  string(SUBSTRING "${${by}}" ${used} -1 rest)
  string(APPEND written "${rest}")
  advance(copy "${rest}")
  string(APPEND map_records "same ${copy_line} ${copy_column} ${source_line} ${source_column}\n")
  set(map_records "${map_records}" PARENT_SCOPE)
  set(map_copy_line ${copy_line} PARENT_SCOPE)
  set(map_copy_column ${copy_column} PARENT_SCOPE)
  set(map_source_line ${source_line} PARENT_SCOPE)
  set(map_source_column ${source_column} PARENT_SCOPE)
  set(copy "${copy}${piece}${written}" PARENT_SCOPE)
  set(copied_to ${end} PARENT_SCOPE)
endfunction()

# cp932_escapes(VAR OFFSET CHARS): the \x escapes of the UTF-8
# characters CHARS, which start at OFFSET of `text`; VAR_count gets the
# number of CP932 bytes, VAR_sizes the length of each character's escapes
# and VAR_widths its length in UTF-8.
function(cp932_escapes var offset chars)
  if(table STREQUAL "")
    file(READ "${table_file}" table)
    set(table "\n${table}" PARENT_SCOPE)
    set(table "\n${table}")
  endif()
  string(HEX "${chars}" hex)
  set(escapes "")
  set(count 0)
  set(sizes "")
  set(widths "")
  while(NOT hex STREQUAL "")
    string(SUBSTRING "${hex}" 0 1 lead)
    if(lead MATCHES "[cd]")
      set(length 4)
    elseif(lead STREQUAL "e")
      set(length 6)
    elseif(lead STREQUAL "f")
      set(length 8)
    else()
      refuse(${offset} "the source is not UTF-8 here")
    endif()
    string(SUBSTRING "${hex}" 0 ${length} utf8)
    math(EXPR bytes "${length} / 2")
    string(FIND "${table}" "\n${utf8} " found)
    if(found EQUAL -1)
      string(SUBSTRING "${chars}" 0 ${bytes} shown)
      refuse(${offset} "the character ${shown} (UTF-8 ${utf8}) has no CP932 form")
    endif()
    string(LENGTH "${utf8}" key_length)
    math(EXPR found "${found} + ${key_length} + 2")
    string(SUBSTRING "${table}" ${found} 4 cp932)
    string(REGEX MATCH "^[0-9a-f]+" cp932 "${cp932}")
    string(REGEX REPLACE "(..)" "\\\\x\\1" cp932 "${cp932}")
    string(APPEND escapes "${cp932}")
    string(LENGTH "${cp932}" cp932_length)
    math(EXPR count "${count} + ${cp932_length} / 4")
    list(APPEND sizes ${cp932_length})
    list(APPEND widths ${bytes})
    string(SUBSTRING "${hex}" ${length} -1 hex)
    math(EXPR offset "${offset} + ${bytes}")
    string(SUBSTRING "${chars}" ${bytes} -1 chars)
  endwhile()
  set(${var} "${escapes}" PARENT_SCOPE)
  set(${var}_count ${count} PARENT_SCOPE)
  set(${var}_sizes "${sizes}" PARENT_SCOPE)
  set(${var}_widths "${widths}" PARENT_SCOPE)
endfunction()

# scan_literal(START QUOTE REWRITE): the string or character literal whose
# opening QUOTE is at START; sets literal_end (after the closing quote, or -1
# when the line ends first) and literal_changed. With REWRITE its non-ASCII
# characters are replaced in the copy.
macro(scan_literal start quote rewrite)
  math(EXPR _at "${start} + 1")
  set(literal_end -1)
  set(literal_changed FALSE)
  set(_chars 0)        # characters in a char literal
  set(_wide_char FALSE) # one of them is two CP932 bytes
  while(_at LESS text_length)
    string(SUBSTRING "${text}" ${_at} -1 _rest)
    string(REGEX MATCH "^[^\\\\\n${quote}]+" _run "${_rest}")
    # Printable ASCII and tabs stay; the rest of the run is looked at closely.
    while(NOT _run STREQUAL "")
      string(REGEX MATCH "^[\t -~]+" _plain "${_run}")
      string(LENGTH "${_plain}" _length)
      if("${quote}" STREQUAL "'")
        math(EXPR _chars "${_chars} + ${_length}")
      endif()
      math(EXPR _at "${_at} + ${_length}")
      string(SUBSTRING "${_run}" ${_length} -1 _run)
      string(REGEX MATCH "^[^\t -~]+" _other "${_run}")
      if(_other STREQUAL "")
        break()
      endif()
      string(LENGTH "${_other}" _length)
      string(SUBSTRING "${_other}" 0 1 _first)
      string(HEX "${_first}" _first)
      if(_first STRLESS "80" OR NOT ${rewrite})
        # A control character, or a literal that keeps its UTF-8.
        math(EXPR _chars "${_chars} + 1")
        math(EXPR _at "${_at} + 1")
        string(SUBSTRING "${_run}" 1 -1 _run)
        continue()
      endif()
      # Only the bytes from 0x80 on: a control character ends them.
      string(REGEX REPLACE "[${controls}].*" "" _other "${_other}")
      string(LENGTH "${_other}" _length)
      cp932_escapes(_escapes ${_at} "${_other}")
      math(EXPR _chars "${_chars} + ${_escapes_count}")
      if("${quote}" STREQUAL "'" AND NOT _escapes_count EQUAL 1)
        set(_wide_char TRUE)
      endif()
      math(EXPR _end "${_at} + ${_length}")
      # A hex digit after the escapes would belong to the last one.
      string(SUBSTRING "${text}" ${_end} 1 _next)
      if(_next MATCHES "[0-9A-Fa-f]")
        string(APPEND _escapes "\"\"")
      endif()
      replace(${_at} ${_end} _escapes 0 _escapes_sizes _escapes_widths _no_text _no_text)
      set(literal_changed TRUE)
      set(_at ${_end})
      string(SUBSTRING "${_run}" ${_length} -1 _run)
    endwhile()
    string(SUBSTRING "${text}" ${_at} 1 _c)
    if(_c STREQUAL "\\")
      math(EXPR _next_at "${_at} + 1")
      string(SUBSTRING "${text}" ${_next_at} 1 _next)
      string(HEX "${_next}" _next_hex)
      if(${rewrite} AND _next_hex STRGREATER_EQUAL "80")
        refuse(${_at} "a backslash before a non-ASCII character is no escape sequence")
      endif()
      math(EXPR _chars "${_chars} + 1")
      math(EXPR _at "${_at} + 2")
    elseif(_c STREQUAL "${quote}")
      math(EXPR literal_end "${_at} + 1")
      break()
    else()
      break()  # the line ends before the literal does
    endif()
  endwhile()
  if(literal_end GREATER -1 AND "${quote}" STREQUAL "'" AND literal_changed
     AND (_wide_char OR _chars GREATER 1))
    refuse(${start} "a char literal holds one byte, and its CP932 form has more: write it in a string")
  endif()
endmacro()

set(at 0)
set(line_start TRUE)    # only white space so far on this line
set(joined FALSE)       # only white space and comments since the last string literal
set(chain_prefixed FALSE)   # the joined string literals include one with a prefix
set(chain_rewritten -1)     # offset of a rewritten one among them, or -1
while(at LESS text_length)
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(SUBSTRING "${rest}" 0 1 c)

  if(c STREQUAL "\n")
    math(EXPR at "${at} + 1")
    set(line_start TRUE)
    continue()
  endif()
  string(REGEX MATCH "^[ \t${blanks}]+" blank "${rest}")
  if(NOT blank STREQUAL "")
    string(LENGTH "${blank}" length)
    math(EXPR at "${at} + ${length}")
    continue()
  endif()
  if(c STREQUAL "/")
    string(SUBSTRING "${rest}" 0 2 two)
    if(two STREQUAL "//")
      string(FIND "${rest}" "\n" length)
      if(length EQUAL -1)
        break()
      endif()
      math(EXPR at "${at} + ${length}")
      continue()
    elseif(two STREQUAL "/*")
      string(FIND "${rest}" "*/" length)
      if(length EQUAL -1)
        refuse(${at} "a comment that does not end")
      endif()
      math(EXPR at "${at} + ${length} + 2")
      continue()
    endif()
  endif()

  # Everything below is a token: it ends a line's leading white space and a
  # run of joined string literals.
  set(was_line_start ${line_start})
  set(line_start FALSE)
  set(was_joined ${joined})
  set(joined FALSE)

  if(c STREQUAL "#" AND was_line_start)
    # The file name of #include and #line is no literal.
    string(REGEX MATCH "^#[ \t]*(include|include_next|import|line|embed)[ \t]*[0-9]*[ \t]*(\"[^\"\n]*\"|<[^>\n]*>)?"
           directive "${rest}")
    if(NOT directive STREQUAL "")
      string(LENGTH "${directive}" length)
      math(EXPR at "${at} + ${length}")
      continue()
    endif()
  endif()

  set(prefix "")
  set(quote "")
  string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" word "${rest}")
  if(NOT word STREQUAL "")
    string(LENGTH "${word}" length)
    string(SUBSTRING "${rest}" ${length} 1 after)
    if(word MATCHES "^(u8|u|U|L)?R$" AND after STREQUAL "\"")
      set(prefix "${word}")
      set(quote "R")
    elseif(word MATCHES "^(u8|u|U|L)$" AND (after STREQUAL "\"" OR after STREQUAL "'"))
      set(prefix "${word}")
      set(quote "${after}")
    else()
      math(EXPR at "${at} + ${length}")
      continue()
    endif()
    math(EXPR at "${at} + ${length}")
  elseif(c STREQUAL "\"" OR c STREQUAL "'")
    set(quote "${c}")
  else()
    # A number, with its digit separators (1'000): no character literal.
    string(REGEX MATCH "^\\.?[0-9]([eEpP][-+]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*" number "${rest}")
    if(NOT number STREQUAL "")
      string(LENGTH "${number}" length)
    else()
      string(REGEX MATCH "^[^\"'/A-Za-z0-9_.#\n \t${blanks}]+" other "${rest}")
      string(LENGTH "${other}" length)
      if(length EQUAL 0)
        set(length 1)
      endif()
    endif()
    math(EXPR at "${at} + ${length}")
    continue()
  endif()

  # A literal starts at `at` (its quote); its prefix, if any, is behind.
  set(ordinary FALSE)
  if(prefix STREQUAL "" OR prefix STREQUAL "R")
    set(ordinary TRUE)
  endif()
  if(quote STREQUAL "R")
    # R"delimiter( ... )delimiter": the pieces with non-ASCII characters are
    # taken out into escaped literals of their own.
    math(EXPR open "${at} + 1")
    string(SUBSTRING "${text}" ${open} -1 body)
    string(REGEX MATCH "^[^ ()\\\\\t\n${controls}]*\\(" delimiter "${body}")
    if(delimiter STREQUAL "")
      refuse(${at} "a raw string literal without its opening parenthesis")
    endif()
    string(REGEX REPLACE "\\($" "" delimiter "${delimiter}")
    string(LENGTH "${delimiter}" length)
    math(EXPR content "${open} + ${length} + 1")
    string(SUBSTRING "${text}" ${content} -1 body)
    string(FIND "${body}" ")${delimiter}\"" length)
    if(length EQUAL -1)
      refuse(${at} "a raw string literal that does not end")
    endif()
    string(SUBSTRING "${body}" 0 ${length} body)
    string(LENGTH "${delimiter}" length_delimiter)
    math(EXPR literal_end "${content} + ${length} + ${length_delimiter} + 2")
    set(literal_changed FALSE)
    set(offset ${content})
    while(ordinary)
      string(REGEX MATCH "^[\t -~\n${controls}]+" plain "${body}")
      string(LENGTH "${plain}" length)
      math(EXPR offset "${offset} + ${length}")
      string(SUBSTRING "${body}" ${length} -1 body)
      if(body STREQUAL "")
        break()
      endif()
      string(REGEX MATCH "^[^\t -~\n${controls}]+" other "${body}")
      string(LENGTH "${other}" length)
      if(length EQUAL 0)  # another control character
        set(length 1)
        math(EXPR offset "${offset} + 1")
        string(SUBSTRING "${body}" 1 -1 body)
        continue()
      endif()
      cp932_escapes(escapes ${offset} "${other}")
      math(EXPR end "${offset} + ${length}")
      set(pieces ")${delimiter}\" \"${escapes}\" ${prefix}\"${delimiter}(")
      string(LENGTH ")${delimiter}\" \"" lead)
      # A continuation in a raw string is its text: it stays in a raw piece.
      set(reopen "\" ${prefix}\"${delimiter}(")
      set(reclose ")${delimiter}\" \"")
      replace(${offset} ${end} pieces ${lead} escapes_sizes escapes_widths reopen reclose)
      set(literal_changed TRUE)
      set(offset ${end})
      string(SUBSTRING "${body}" ${length} -1 body)
    endwhile()
  else()
    # First only find its end: a lone quote, as in #error don't, is no
    # literal, and the preprocessor takes it as it is.
    scan_literal(${at} "${quote}" FALSE)
    if(literal_end EQUAL -1)
      math(EXPR at "${at} + 1")
      continue()
    endif()
    if(ordinary)
      scan_literal(${at} "${quote}" TRUE)
    endif()
  endif()
  set(start ${at})
  set(at ${literal_end})
  # A user-defined literal's suffix belongs to the literal.
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" suffix "${rest}")
  string(LENGTH "${suffix}" length)
  math(EXPR at "${at} + ${length}")

  if(NOT quote STREQUAL "'")
    # Joined string literals take the encoding of the one with a prefix.
    if(NOT was_joined)
      set(chain_prefixed FALSE)
      set(chain_rewritten -1)
    endif()
    if(NOT ordinary)
      set(chain_prefixed TRUE)
    elseif(literal_changed)
      set(chain_rewritten ${start})
    endif()
    if(chain_prefixed AND chain_rewritten GREATER -1)
      refuse(${chain_rewritten}
        "this string is joined to one with a u8, u, U or L prefix, which would decide its encoding: give it the same prefix or keep them apart")
    endif()
    set(joined TRUE)
  endif()
endwhile()

string(SUBSTRING "${original}" ${copied_to} -1 tail)
string(REPLACE "\\" "\\\\" shown_path "${SOURCE}")
string(REPLACE "\"" "\\\"" shown_path "${shown_path}")
if(DEFINED LINE_MAP)
  file(WRITE "${LINE_MAP}.new" "${map_records}")
  file(RENAME "${LINE_MAP}.new" "${LINE_MAP}")
endif()
file(WRITE "${COPY}.new" "#line 1 \"${shown_path}\"\n${copy}${tail}")
file(RENAME "${COPY}.new" "${COPY}")
