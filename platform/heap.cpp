#include "platform/heap.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>

namespace orva {

void ReturnFreedHeapPages() {
  // A program linked against jemalloc purges its arenas' unused pages (all
  // arenas: index 4096); glibc's heap, then holding nothing, is trimmed as well.
  using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);
  static const auto mallctl = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
  if (mallctl) mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace orva
