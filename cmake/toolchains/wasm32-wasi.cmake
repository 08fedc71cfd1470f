# The lessons compiled to WebAssembly for WASI, to run in the course book's
# pages (cmake --preset web). Debian 12's packages: clang-14, lld-14,
# wasi-libc, libc++-14-dev-wasm32, libc++abi-14-dev-wasm32,
# libclang-rt-14-dev-wasm32, and binaryen (wasm-opt), which lets a lesson's
# read of standard input wait for what the learner types.
set(CMAKE_SYSTEM_NAME WASI)  # Platform/WASI.cmake beside this file
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)

# The WASI sysroot alone. Debian keeps it among the host's own files
# (/usr/include/wasm32-wasi, /usr/lib/wasm32-wasi), and clang-14 given no
# sysroot searches /usr/include after it, so that a header WASI lacks would
# quietly be glibc's. A folder of links to the two WASI folders, made in the
# build tree, is a sysroot with nothing else in it. COURSE_WASI_SYSROOT
# names another one (such as a WASI SDK's share/wasi-sysroot).
set(COURSE_WASI_SYSROOT "" CACHE PATH "A WASI sysroot (include/, lib/wasm32-wasi/); empty for Debian's packages")
if(COURSE_WASI_SYSROOT)
  set(CMAKE_SYSROOT "${COURSE_WASI_SYSROOT}")
else()
  set(CMAKE_SYSROOT "${CMAKE_BINARY_DIR}/wasi-sysroot")
  file(MAKE_DIRECTORY "${CMAKE_SYSROOT}/include" "${CMAKE_SYSROOT}/lib")
  file(CREATE_LINK /usr/include/wasm32-wasi "${CMAKE_SYSROOT}/include/wasm32-wasi" SYMBOLIC)
  file(CREATE_LINK /usr/lib/wasm32-wasi "${CMAKE_SYSROOT}/lib/wasm32-wasi" SYMBOLIC)
endif()

# WASI's libc++ is built without exceptions; no lesson throws.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")

set(CMAKE_FIND_ROOT_PATH "${CMAKE_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
