// 64 CIF channels from four simulators on layout 64. See wall_run.h.
#include "bench/wall_run.h"

int main(int argc, char** argv) {
  return orva::wallbench::Main(argc, argv, {"BM_Wall64Cif", 4, 64, 352, 288});
}
