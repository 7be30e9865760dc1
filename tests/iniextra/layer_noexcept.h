// layer_noexcept.h - the one entry of layer_noexcept.cpp, which is built
// without exceptions and RTTI as the shipped programs are.
#ifndef LAYER_NOEXCEPT_H
#define LAYER_NOEXCEPT_H

// Writes, reads back and walks `filename` through every call of the C++
// layer; returns a bit mask of the checks that failed (0 when all passed).
int layer_round_trip(const char *filename);

#endif
