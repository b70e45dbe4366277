# Unity builds for CI's trees: the test programs and the command's rooms
# above the signal processing (text, sigmf, run, cluster, demo, cli) compile
# in a few large translation units, about half the compile time of one per
# file. Each file that reads a definition differing from tree to tree (the
# FFT backend, the path of a program under test) goes into one unit of such
# files, so that the release and FFTW trees still share every other unit's
# object through ccache. Files with options of their own (c_header.c) build
# alone, and so do the rooms' files whose file-local names (in an anonymous
# namespace) another file of their room defines or calls too: in one unit
# they would clash or, worse, be taken for one another.
option(DDC_UNITY_BUILD "Compile the test programs and the command's rooms as unity builds" OFF)
set(DDC_UNITY_BATCH 8 CACHE STRING "Sources per unity translation unit")

# ALONE: files (relative to the top of the source tree) that build alone.
function(ddc_unity_target target)
  cmake_parse_arguments(U "" "" "ALONE" ${ARGN})
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR} DIRECTORY)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(by_tree_text "DDC_FFT_|DDC_TEST_FFTW|DDC_[A-Z_]*_BINARY|ipps_tuning\\.h|cli_binary\\.h")
  set(shared)
  set(by_tree)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
    file(RELATIVE_PATH rel ${root} ${path})
    if(rel IN_LIST U_ALONE)
      continue()
    endif()
    file(READ ${path} text)
    if(text MATCHES "${by_tree_text}")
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

if(DDC_UNITY_BUILD)
  if(CMAKE_VERSION VERSION_LESS 3.18)
    message(FATAL_ERROR "DDC_UNITY_BUILD needs CMake 3.18 or later")
  endif()
  # A source's group is a property of its folder: a file in two programs
  # takes the group the last of them gives it (ddc_tests' over the
  # ThreadSanitizer program's).
  foreach(t ddc_thread_tests ddc_tests ddc_audio_tests ddc_abi_tests ddc_cli_tests)
    if(TARGET ${t})
      ddc_unity_target(${t})
    endif()
  endforeach()
  if(TARGET ddc_cli)
    ddc_unity_target(ddc_text)
    ddc_unity_target(ddc_sigmf ALONE sigmf/sigmf_archive.cpp)
    ddc_unity_target(ddc_run ALONE run/run_signals.cpp run/survey_command.cpp run/run_convert.cpp)
    ddc_unity_target(ddc_cluster ALONE cluster/checksum.cpp cluster/join.cpp cluster/segments.cpp)
    ddc_unity_target(ddc_demo)
    ddc_unity_target(ddc_cli)
  endif()
endif()
