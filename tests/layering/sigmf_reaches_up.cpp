// Must not build: the SigMF room cannot see the run room above it.
#include "sigmf/sigmf.h"
#include "run/run.h"
