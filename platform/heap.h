// The process heap.
#pragma once

namespace orva {

// Gives the pages of freed heap memory back to the system, those between
// blocks in use too, not only at the heap's end: after a burst of frees (a
// change of layout) resident memory follows what is in use again.
void ReturnFreedHeapPages();

}  // namespace orva
