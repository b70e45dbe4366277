// Must not build: the text room cannot see the SigMF room above it.
#include "text/names.h"
#include "sigmf/sigmf.h"
