// Must not build: the demo cannot see the cluster room beside it.
#include "demo/demo.h"
#include "cluster/segments.h"
