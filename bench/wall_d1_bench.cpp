// 16 D1 channels from one simulator on layout 16. See wall_run.h.
#include "bench/wall_run.h"

int main(int argc, char** argv) {
  return orva::wallbench::Main(argc, argv, {"BM_Wall16D1", 1, 16, 704, 576});
}
