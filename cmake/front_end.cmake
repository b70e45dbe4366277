# The rooms above the library that the command and the Python module share,
# each a static library that sees only its own folder and the rooms below:
#   text     names, numbers and JSON as the command reads and writes them
#   sigmf    SigMF metadata in and out, archives (libarchive)
#   run      a run's planning and execution: signals, input, outputs, report
#   cluster  segments, parts, join, Slurm submission
#   demo     the built-in demo: synthesis, analysis, pictures
#   cli      the `ddc` command's arguments and the steps of each subcommand
if(CMAKE_CROSSCOMPILING)
  # CLI11 and nlohmann-json are header-only: the build machine's copies serve
  # any target. Only their own folders are put on the include path, never the
  # build machine's /usr/include, whose C library would shadow the target's.
  find_path(DDC_HOST_CLI11_INCLUDE CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH)
  find_path(DDC_HOST_JSON_INCLUDE nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH)
  if(NOT DDC_HOST_CLI11_INCLUDE OR NOT DDC_HOST_JSON_INCLUDE)
    message(FATAL_ERROR "the ddc command needs the CLI11 and nlohmann-json headers (libcli11-dev, nlohmann-json3-dev)")
  endif()
  set(stage ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${stage})
  foreach(pair "CLI;${DDC_HOST_CLI11_INCLUDE}" "nlohmann;${DDC_HOST_JSON_INCLUDE}")
    list(GET pair 0 folder)
    list(GET pair 1 root)
    if(NOT EXISTS ${stage}/${folder})
      file(CREATE_LINK ${root}/${folder} ${stage}/${folder} SYMBOLIC)
    endif()
  endforeach()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${stage})
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(CLI11 REQUIRED)
endif()

ddc_layer(text SOURCES text/names.cpp text/numbers.cpp DEPENDS ddc_platform nlohmann_json::nlohmann_json)

ddc_layer(sigmf SOURCES sigmf/sigmf.cpp sigmf/sigmf_archive.cpp DEPENDS ddc_text ddc_engine)
# SigMF archives (.sigmf) are read with libarchive where there is one (not in
# the MinGW cross build): without it the command refuses them with a message.
find_package(LibArchive)
if(LibArchive_FOUND)
  target_link_libraries(ddc_sigmf PRIVATE LibArchive::LibArchive)
  target_compile_definitions(ddc_sigmf PRIVATE DDC_HAVE_LIBARCHIVE=1)
else()
  message(STATUS "libarchive not found: the ddc command will not read SigMF archives")
endif()

file(GLOB DDC_RUN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/run/*.cpp)
ddc_layer(run SOURCES ${DDC_RUN_SOURCES} DEPENDS ddc_sigmf ddc_converter ddc_audio ddc_survey Threads::Threads)

ddc_layer(cluster SOURCES cluster/checksum.cpp cluster/parts.cpp cluster/segments.cpp cluster/join.cpp cluster/slurm.cpp DEPENDS ddc_run)

ddc_layer(demo SOURCES demo/demo.cpp demo/analysis.cpp demo/svg.cpp DEPENDS ddc_run)

file(GLOB DDC_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cli/*.cpp)
list(REMOVE_ITEM DDC_CLI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cli/main.cpp)
ddc_layer(cli SOURCES ${DDC_CLI_SOURCES} DEPENDS ddc_demo ddc_cluster)
target_link_libraries(ddc_cli PRIVATE CLI11::CLI11)

# Under the sanitizers the command's parsing and bookkeeping rooms build
# without optimisation: their JSON and CLI11 templates then compile in about
# a third of the time, no test runs longer for it, and the reports are as
# exact. The checksum of the parts' bytes keeps -O1: it reads every byte.
if(DDC_SANITIZE)
  foreach(room text sigmf run cluster cli)
    target_compile_options(ddc_${room} PRIVATE -O0)
  endforeach()
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/cluster/checksum.cpp PROPERTIES COMPILE_OPTIONS -O1)
endif()
