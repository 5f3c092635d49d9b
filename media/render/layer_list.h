// The layers of one surface, ordered by level. The list owns its layers.
#pragma once

#include <list>
#include <memory>

#include "media/render/mem_dc_layer.h"
#include "platform/sync.h"

namespace orva {

class CLayerList {
 public:
  CLayerList() = default;
  ~CLayerList() { Clear(); }
  CLayerList(const CLayerList&) = delete;
  CLayerList& operator=(const CLayerList&) = delete;

  // Before the first entry of a greater level; last when there is none.
  CMemDCLayer* Insert(std::unique_ptr<CMemDCLayer> layer);
  CMemDCLayer* CreateLayer(int x, int y, int width, int height, int level);
  // A layer without a picture of its own (external bitmap, alpha on).
  CMemDCLayer* CreateMemLayer(int x, int y, int width, int height, int level);
  CMemDCLayer* CreateFront(int x, int y, int width, int height, int level);
  CMemDCLayer* CreateBack(int x, int y, int width, int height, int level);

  // Unlinks the layer; returns it unless destroy is set. Null when absent.
  std::unique_ptr<CMemDCLayer> Remove(CMemDCLayer* layer, bool destroy);
  std::unique_ptr<CMemDCLayer> PopFront(bool destroy);
  std::unique_ptr<CMemDCLayer> PopBack(bool destroy);
  // Moves a listed layer to a level (last among the layers of that level).
  void SetLevel(CMemDCLayer* layer, int level);

  void Rewind();
  CMemDCLayer* Next();
  void Clear();
  int Count() const;
  bool Contains(const CMemDCLayer* layer) const;

 private:
  using Entries = std::list<std::unique_ptr<CMemDCLayer>>;
  Entries::iterator Find(const CMemDCLayer* layer);
  std::unique_ptr<CMemDCLayer> Unlink(Entries::iterator it);
  void InsertLocked(std::unique_ptr<CMemDCLayer> layer);

  mutable CriticalSection lock_;
  Entries layers_;
  Entries::iterator cursor_ = layers_.end();
};

}  // namespace orva
