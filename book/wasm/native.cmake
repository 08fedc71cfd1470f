# Included by the book's CMakeLists.txt: each lesson's page runs the lesson
# itself, compiled to WebAssembly by the web build (CMakeLists.txt here, the
# web preset). The web build does not depend on this build's compiler, so one
# of it can serve several native builds: COURSE_BOOK_WEB_DIR is where it is
# built (the environment variable of that name gives its default, which CI
# sets for all its legs). Without Debian's WASI toolchain the book is built
# all the same, and each page names the packages it needs.
#
# Sets book_web_missing (the Debian packages missing, or "") and, when
# nothing is, the target book_web that builds every module in
# COURSE_BOOK_WEB_DIR/modules/NAME.wasm.
if(DEFINED ENV{COURSE_BOOK_WEB_DIR} AND NOT "$ENV{COURSE_BOOK_WEB_DIR}" STREQUAL "")
  set(_web_dir_default "$ENV{COURSE_BOOK_WEB_DIR}")
else()
  set(_web_dir_default "${CMAKE_BINARY_DIR}/web")
endif()
set(COURSE_BOOK_WEB_DIR "${_web_dir_default}" CACHE PATH
  "Where the lessons are built as WebAssembly for the book's pages; it may be shared by several builds")

# What the toolchain file (cmake/toolchains/wasm32-wasi.cmake) takes from
# Debian, each with the package that brings it.
set(book_web_missing "")
find_program(COURSE_WASI_CLANG NAMES clang++-14 DOC "clang++-14, which compiles the lessons to WebAssembly")
if(NOT COURSE_WASI_CLANG)
  list(APPEND book_web_missing clang-14)
endif()
find_program(COURSE_WASI_LD NAMES wasm-ld-14 DOC "wasm-ld-14, which links them")
if(NOT COURSE_WASI_LD)
  list(APPEND book_web_missing lld-14)
endif()
foreach(need IN ITEMS
    "/usr/include/wasm32-wasi/stdio.h=wasi-libc"
    "/usr/include/wasm32-wasi/c++/v1/iostream=libc++-14-dev-wasm32"
    "/usr/lib/wasm32-wasi/libc++abi.a=libc++abi-14-dev-wasm32"
    "/usr/lib/llvm-14/lib/clang/14.0.6/lib/wasi/libclang_rt.builtins-wasm32.a=libclang-rt-14-dev-wasm32")
  string(REPLACE "=" ";" need "${need}")
  list(GET need 0 file)
  list(GET need 1 package)
  if(NOT EXISTS "${file}")
    list(APPEND book_web_missing ${package})
  endif()
endforeach()
find_program(COURSE_WASM_OPT NAMES wasm-opt DOC "binaryen's wasm-opt, which lets a lesson wait for input")
if(NOT COURSE_WASM_OPT)
  list(APPEND book_web_missing binaryen)
endif()

if(book_web_missing)
  list(JOIN book_web_missing " " book_web_missing)
  message(STATUS "The book's pages will not run the lessons: they need ${book_web_missing}")
else()
  # Always run: the web build itself knows what is out of date, and leaves a
  # module it need not build untouched, so that its page's script is not
  # written again either.
  set(modules "")
  foreach(program IN LISTS programs)
    list(APPEND modules "${COURSE_BOOK_WEB_DIR}/modules/${program}.wasm")
  endforeach()
  add_custom_target(book_web
    COMMAND "${CMAKE_COMMAND}" -D "SOURCE=${PROJECT_SOURCE_DIR}" -D "DIR=${COURSE_BOOK_WEB_DIR}"
            -P "${CMAKE_CURRENT_LIST_DIR}/build.cmake"
    BYPRODUCTS ${modules}
    COMMENT "Book: the lessons as WebAssembly, in ${COURSE_BOOK_WEB_DIR}"
    USES_TERMINAL
    VERBATIM)
endif()
