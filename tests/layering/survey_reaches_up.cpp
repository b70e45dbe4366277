// Must not build: the survey, over the engine, cannot see the run room above it.
#include "survey/survey.h"
#include "run/run.h"
