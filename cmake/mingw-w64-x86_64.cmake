# Cross-build for Windows x86-64 with Debian's MinGW-w64 (posix threads):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# ctest then runs every test executable under Wine through cmake/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_ddc_triple x86_64-w64-mingw32)
# posix: GoogleTest needs std::mutex, which GCC's win32 thread model lacks.
set(MINGW_THREADS "posix" CACHE STRING "MinGW-w64 thread model: posix or win32")
set(CMAKE_C_COMPILER   ${_ddc_triple}-gcc-${MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${_ddc_triple}-g++-${MINGW_THREADS})
set(CMAKE_RC_COMPILER  ${_ddc_triple}-windres)
# Search only the MinGW tree: a Linux library (libfftw3f, libgtest) must never
# be linked into the DLL.
set(CMAKE_FIND_ROOT_PATH /usr/${_ddc_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest and GoogleTest's test discovery run the .exe files through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
