# Sources of the built-in FFT backend (DDC_FFT=builtin), relative to the
# project root.
set(DDC_BUILTIN_FFT_SOURCES
  spectral/ipps_builtin.cpp
)
