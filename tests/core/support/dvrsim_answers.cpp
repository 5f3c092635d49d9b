// The simulator's answers, linked into the core tests to check them against the client.
#include "tests/standins/dvrsim/answers.cpp"
