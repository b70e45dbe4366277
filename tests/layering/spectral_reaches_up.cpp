// Must not build: the spectral layer cannot see the channelizer above it.
#include "spectral/fft.h"
#include "channelizer/decimation.h"
