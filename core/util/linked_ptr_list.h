// A singly linked list of pointers; it owns its nodes, not the data.
#pragma once

namespace orva {

class CLinkedPtrList {
 public:
  CLinkedPtrList() = default;
  ~CLinkedPtrList() { RemoveAll(); }
  CLinkedPtrList(const CLinkedPtrList&) = delete;
  CLinkedPtrList& operator=(const CLinkedPtrList&) = delete;

  void Append(void* data);
  int GetCount() const;
  void* GetAt(int index) const;  // null past the end
  void RemoveAll();

 private:
  struct Node {
    void* data;
    Node* next;
  };
  Node* head_ = nullptr;
};

}  // namespace orva
