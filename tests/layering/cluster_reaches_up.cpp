// Must not build: the cluster room cannot see the command above it.
#include "cluster/segments.h"
#include "cli/app.h"
