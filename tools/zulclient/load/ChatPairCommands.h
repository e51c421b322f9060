#pragma once
// The load tool's commands that measure one pair's chat round trips while something else runs
// against the same server: a login storm, password guessers, a hostile client.
#include "load/Args.h"

namespace zul::load {

// A second for the sessions of the step before to end.
void Pause();

int Storm(const Args& a);
int Guess(const Args& a);
int Hostile(const Args& a);

}  // namespace zul::load
