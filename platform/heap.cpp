#include "platform/heap.h"

#include <malloc.h>

namespace orva {

void ReturnFreedHeapPages() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace orva
