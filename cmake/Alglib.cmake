# ALGLIB 3.19 built from its source tarball in third_party/alglib as a static
# library, with its SIMD kernels: AE_CPU=AE_INTEL lets ALGLIB compile its SSE2,
# AVX2 and FMA kernels, each in its own file with that instruction set enabled,
# and its run-time dispatch (cpuid) picks the best one the CPU has. Everything
# else is compiled for the plain target, so the program still runs on a CPU
# without AVX2. Defines the target alglib_dep, through which the project's
# targets get ALGLIB and its headers (<ap.h>, <linalg.h>, ...).

set(ALGLIB_VERSION 3.19.0)
set(ALGLIB_TARBALL ${PROJECT_SOURCE_DIR}/third_party/alglib/alglib_${ALGLIB_VERSION}.orig.tar.gz)
set(ALGLIB_SHA256 fbe7855f35a6a7f84538485ef7768c5442faf65e066edf85563797d65185f40f)

file(SHA256 ${ALGLIB_TARBALL} _alglib_sum)
if(NOT _alglib_sum STREQUAL ALGLIB_SHA256)
  message(FATAL_ERROR "${ALGLIB_TARBALL}: sha256 ${_alglib_sum}, expected ${ALGLIB_SHA256}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ALGLIB_TARBALL})

# Extracted once per build tree; the stamp holds the checksum of what was
# extracted, so a replaced tarball is extracted again.
set(_alglib_root ${CMAKE_BINARY_DIR}/third_party/alglib)
set(_alglib_stamp ${_alglib_root}/extracted.sha256)
set(_alglib_done "")
if(EXISTS ${_alglib_stamp})
  file(READ ${_alglib_stamp} _alglib_done)
endif()
if(NOT _alglib_done STREQUAL ALGLIB_SHA256)
  file(REMOVE_RECURSE ${_alglib_root})
  file(MAKE_DIRECTORY ${_alglib_root})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${ALGLIB_TARBALL}
                  WORKING_DIRECTORY ${_alglib_root} RESULT_VARIABLE _alglib_tar)
  if(NOT _alglib_tar EQUAL 0)
    message(FATAL_ERROR "cannot extract ${ALGLIB_TARBALL}: ${_alglib_tar}")
  endif()
  file(WRITE ${_alglib_stamp} ${ALGLIB_SHA256})
endif()
set(ALGLIB_SOURCE_DIR ${_alglib_root}/alglib-cpp/src)

# The packages the program calls (ap, linalg, solvers, specialfunctions,
# alglibmisc; integration in the tests) and those they need.
set(_alglib_units ap alglibinternal alglibmisc linalg solvers specialfunctions integration)
set(_alglib_sources "")
foreach(_unit ${_alglib_units})
  list(APPEND _alglib_sources ${ALGLIB_SOURCE_DIR}/${_unit}.cpp)
endforeach()

add_library(alglib STATIC ${_alglib_sources})
target_include_directories(alglib SYSTEM PUBLIC ${ALGLIB_SOURCE_DIR})
# Third-party code: built optimised in every build type (the sanitizer suite
# stays fast), without the project's warnings or sanitizers.
target_compile_options(alglib PRIVATE -O3 -w)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # SSE2 is part of x86-64 itself; AVX2 and FMA only in their kernel files,
  # which ALGLIB calls only after cpuid has found that instruction set.
  target_sources(alglib PRIVATE ${ALGLIB_SOURCE_DIR}/kernels_sse2.cpp
                                ${ALGLIB_SOURCE_DIR}/kernels_avx2.cpp
                                ${ALGLIB_SOURCE_DIR}/kernels_fma.cpp)
  set_source_files_properties(${ALGLIB_SOURCE_DIR}/kernels_avx2.cpp PROPERTIES COMPILE_OPTIONS
                                                                               "-mavx2")
  set_source_files_properties(${ALGLIB_SOURCE_DIR}/kernels_fma.cpp PROPERTIES COMPILE_OPTIONS
                                                                              "-mavx2;-mfma")
  target_compile_definitions(alglib PUBLIC AE_CPU=AE_INTEL)
endif()

add_library(alglib_dep INTERFACE)
target_link_libraries(alglib_dep INTERFACE alglib)
# Code that follows the library's own recursions pins the version it follows.
target_compile_definitions(alglib_dep INTERFACE TDSPEC_ALGLIB_VERSION="${ALGLIB_VERSION}")
