# Unity builds of the test programs (CI's trees): each program compiles in a
# few large translation units, about half the compile time of one per file.
# Each file that reads a definition differing from tree to tree (the FFT
# backend, the path of a program under test) goes into one unit of such files,
# so that the release and FFTW trees still share every other unit's object
# through ccache. Files with options of their own (c_header.c) build alone.
option(DDC_UNITY_TESTS "Compile the test programs as unity builds (fewer, larger translation units)" OFF)
set(DDC_UNITY_BATCH 8 CACHE STRING "Test sources per unity translation unit")

set(_ddc_by_tree "DDC_FFT_|DDC_TEST_FFTW|DDC_[A-Z_]*_BINARY|ipps_tuning\\.h|cli_binary\\.h")

function(ddc_unity_target target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(shared)
  set(by_tree)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
    file(READ ${path} text)
    if(text MATCHES "${_ddc_by_tree}")
      list(APPEND by_tree ${path})
    else()
      list(APPEND shared ${path})
    endif()
  endforeach()
  # Units of about the same size.
  list(LENGTH shared n)
  math(EXPR groups "(${n} + ${DDC_UNITY_BATCH} - 1) / ${DDC_UNITY_BATCH}")
  set(k 0)
  foreach(path ${shared})
    math(EXPR group "${k} * ${groups} / ${n}")
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP shared${group})
    math(EXPR k "${k} + 1")
  endforeach()
  if(by_tree)
    set_source_files_properties(${by_tree} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP by_tree)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

if(DDC_UNITY_TESTS)
  if(CMAKE_VERSION VERSION_LESS 3.18)
    message(FATAL_ERROR "DDC_UNITY_TESTS needs CMake 3.18 or later")
  endif()
  # A source's group is a property of its folder: a file in two programs
  # takes the group the last of them gives it (ddc_tests' over the
  # ThreadSanitizer program's).
  foreach(t ddc_thread_tests ddc_tests ddc_audio_tests ddc_abi_tests ddc_cli_tests)
    if(TARGET ${t})
      ddc_unity_target(${t})
    endif()
  endforeach()
endif()
