// The simulator's answers, linked into the core tests to check them against the client.
#include "tools/dvrsim/answers.cpp"
