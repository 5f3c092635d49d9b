/*
 * Keeps pointers in the order they were appended. Adding, counting and indexing each walk from
 * head_, so looping over GetAt costs quadratic time.
 */
#include "core/util/linked_ptr_list.h"

namespace orva {

void CLinkedPtrList::Append(void* data) {
  Node* node = new Node{data, nullptr};
  // Pointing at the link itself lets an empty list need no special case.
  Node** tail = &head_;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

int CLinkedPtrList::GetCount() const {
  int n = 0;
  for (Node* p = head_; p; p = p->next) ++n;
  return n;
}

void* CLinkedPtrList::GetAt(int index) const {
  if (index < 0) return nullptr;
  Node* p = head_;
  for (; p && index > 0; --index) p = p->next;
  return p ? p->data : nullptr;
}

void CLinkedPtrList::RemoveAll() {
  while (head_) {
    // next must be read before its node is deleted.
    Node* next = head_->next;
    delete head_;
    head_ = next;
  }
}

}  // namespace orva
