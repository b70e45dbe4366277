# Sources of the built-in FFT backend (DDC_FFT=builtin), relative to the
# project root. The AVX2 kernels alone are compiled for AVX2 and FMA; they
# run only where the CPU has both (checked at run time).
set(DDC_BUILTIN_FFT_SOURCES
  spectral/ipps_builtin.cpp
  spectral/fft_builtin_sse2.cpp
  spectral/fft_builtin_avx2.cpp
)
set(DDC_BUILTIN_AVX2_OPTIONS -mavx2 -mfma)
if(MINGW)
  # 64-bit Windows aligns the stack to 16 bytes only, and GCC may spill AVX
  # registers with aligned moves; make the assembler emit unaligned ones.
  list(APPEND DDC_BUILTIN_AVX2_OPTIONS -Wa,-muse-unaligned-vector-move)
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fft_builtin_avx2.cpp
  PROPERTIES COMPILE_OPTIONS "${DDC_BUILTIN_AVX2_OPTIONS}")
