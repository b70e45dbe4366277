// Must not build: the run room cannot see the cluster room above it.
#include "run/run.h"
#include "cluster/segments.h"
