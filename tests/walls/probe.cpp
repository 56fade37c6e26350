// Compiled with one layer's library only, by the wall tests: including a
// header of a layer above it must fail.
#include BASEKEEP_PROBE
