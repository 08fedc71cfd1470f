# The book's tests, included by book/CMakeLists.txt (which sets book_dir,
# COURSE_BOOK_PYTHON and COURSE_BOOK_GDB). All carry the label "book".
#
# book.build builds the book first (nothing to do in a tree built with the
# book); then book.pages checks every page in one browser, loading each once,
# beside book.firefox (a page in Firefox), book.toolchain and
# book.japanese_folder (gdb). Their costs make CTest start them before the
# quick tests, also in a tree that has no timings yet.
set(book_tests "${CMAKE_CURRENT_LIST_DIR}")
set(book_test ${COURSE_BOOK_PYTHON_MODULE} tests.book.browser_test
    --build-dir "${CMAKE_BINARY_DIR}" --source-dir "${PROJECT_SOURCE_DIR}" --cmake "${CMAKE_COMMAND}")
add_test(NAME book.build COMMAND ${book_test} --part build)
set_tests_properties(book.build PROPERTIES LABELS book SKIP_RETURN_CODE 77 TIMEOUT 600
  FIXTURES_SETUP book COST 1000)
add_test(NAME book.pages COMMAND ${book_test} --part pages)
# (the cost: seconds on two cores, for the order alone)
set_tests_properties(book.pages PROPERTIES LABELS book SKIP_RETURN_CODE 77 TIMEOUT 300
  FIXTURES_REQUIRED book COST 20)
# How soon a pane writes its first output: timed, so alone.
add_test(NAME book.speed COMMAND ${book_test} --part speed)
set_tests_properties(book.speed PROPERTIES LABELS book SKIP_RETURN_CODE 77 TIMEOUT 120
  FIXTURES_REQUIRED book RUN_SERIAL TRUE COST 2)
# Programs a learner's edit makes (endless output, traps, reads past the end
# of input), built here with the web build's toolchain, run in a pane from
# disk and served.
add_test(NAME book.runaway COMMAND ${book_test} --part runaway)
# It holds the page to answering while a lesson writes without end: alone,
# so that what it measures is the page's, not the other tests' load.
set_tests_properties(book.runaway PROPERTIES LABELS book SKIP_RETURN_CODE 77 TIMEOUT 300
  FIXTURES_REQUIRED book RUN_SERIAL TRUE COST 18)
# The book on a plain static server: a page builds the learner's change
# with the book's own compiler, in the page. Alone: each of its builds
# keeps a browser's compiler busy on a core, and beside the rest of the
# suite on two cores one took longer than its waits allow.
add_test(NAME book.inpage COMMAND ${book_test} --part inpage)
set_tests_properties(book.inpage PROPERTIES LABELS book SKIP_RETURN_CODE 77 TIMEOUT 300
  FIXTURES_REQUIRED book RUN_SERIAL TRUE COST 15)
# Memory at every step of every session: the free store, each block once,
# and an arrow from each pointer to what it points to, at three widths.
add_test(NAME book.memory COMMAND ${book_test} --part memory)
set_tests_properties(book.memory PROPERTIES LABELS book SKIP_RETURN_CODE 77 TIMEOUT 300
  FIXTURES_REQUIRED book COST 15)
# A page in Firefox ESR from file://, driven through WebDriver BiDi.
add_test(NAME book.firefox
  COMMAND ${COURSE_BOOK_PYTHON_MODULE} tests.book.firefox_test --book "${book_dir}")
# (Its time: a guard against a hang, with room for the page's builds on
# two cores the rest of the suite keeps busy.)
set_tests_properties(book.firefox PROPERTIES LABELS book SKIP_RETURN_CODE 77 TIMEOUT 900
  FIXTURES_REQUIRED book COST 5)

# A checkout under a folder with a Japanese name (山田, a common user
# name): derive01 built from a copy in build/book-work/山田/ and recorded
# there, the page too, by the generator; not the whole book twice.
set(japanese "${CMAKE_CURRENT_BINARY_DIR}/山田")
# Copied when it is built, so that a change of derive01 needs no new configure.
file(CONFIGURE OUTPUT "${japanese}/derivation/CMakeLists.txt" CONTENT [[
add_custom_command(OUTPUT "${CMAKE_CURRENT_SOURCE_DIR}/derive01.cpp"
  COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/derivation/derive01.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/derive01.cpp"
  DEPENDS "${PROJECT_SOURCE_DIR}/derivation/derive01.cpp"
  VERBATIM)
add_executable(book_japanese_folder "${CMAKE_CURRENT_SOURCE_DIR}/derive01.cpp")
target_link_libraries(book_japanese_folder PRIVATE course_warnings course_lesson_runtime)
course_cp932_literals(book_japanese_folder)
set_target_properties(book_japanese_folder PROPERTIES OUTPUT_NAME derive01)
]] @ONLY)
add_subdirectory("${japanese}/derivation" "${japanese}/build")
add_test(NAME book.japanese_folder
  COMMAND ${COURSE_BOOK_PYTHON_MODULE} tests.book.japanese_folder_test
          --program "$<TARGET_FILE:book_japanese_folder>"
          --source "${japanese}/derivation/derive01.cpp" --gdb "${COURSE_BOOK_GDB}")
set_tests_properties(book.japanese_folder PROPERTIES LABELS book TIMEOUT 120 COST 4)

# What the recorder assumes of the toolchain (book/recorder/toolchain.py),
# fact by fact, against a small program built here as the lessons are.
add_executable(book_toolchain_probe "${book_tests}/toolchain_probe.cpp")
target_link_libraries(book_toolchain_probe PRIVATE course_warnings course_runtime)
add_test(NAME book.toolchain
  COMMAND ${COURSE_BOOK_PYTHON_MODULE} tests.book.toolchain_test
          --gdb "${COURSE_BOOK_GDB}" --probe "$<TARGET_FILE:book_toolchain_probe>")
set_tests_properties(book.toolchain PROPERTIES LABELS book TIMEOUT 60)

# The recorder as a library: a relative source, and a source not the program's.
add_test(NAME book.recorder
  COMMAND ${COURSE_BOOK_PYTHON_MODULE} tests.book.recorder_test
          --gdb "${COURSE_BOOK_GDB}" --bin "${COURSE_PROGRAM_DIR}" --source-dir "${PROJECT_SOURCE_DIR}")
set_tests_properties(book.recorder PROPERTIES LABELS book TIMEOUT 60)
