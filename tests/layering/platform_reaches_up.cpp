// Must not build: the platform layer cannot see the spectral layer above it.
#include "platform/files.h"
#include "spectral/ipps.h"
