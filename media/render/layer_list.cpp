/*
 * Keeps a surface's layers in one list that owns them, walked front to back through a single
 * shared cursor. Insertion places a layer by its level, while removal hands ownership back to the
 * caller or destroys the layer. Each public method takes the lock itself, and the private helpers
 * expect it to be held already. Rewind must come before a walk with Next, since the cursor starts
 * at the end.
 */
#include "media/render/layer_list.h"

namespace orva {

void CLayerList::InsertLocked(std::unique_ptr<CMemDCLayer> layer) {
  const int level = layer->GetLevel();
  // Passing equal levels too keeps insertion order within a level: a new 1 in 0, 1, 1, 2 lands
  // just before the 2.
  auto it = layers_.begin();
  while (it != layers_.end() && (*it)->GetLevel() <= level) ++it;
  layers_.insert(it, std::move(layer));
}

CMemDCLayer* CLayerList::Insert(std::unique_ptr<CMemDCLayer> layer) {
  if (!layer) return nullptr;
  CMemDCLayer* raw = layer.get();
  AutoLock g(lock_);
  InsertLocked(std::move(layer));
  return raw;
}

CMemDCLayer* CLayerList::CreateLayer(int x, int y, int width, int height, int level) {
  return Insert(std::make_unique<CMemDCLayer>(x, y, width, height, level, false));
}

CMemDCLayer* CLayerList::CreateMemLayer(int x, int y, int width, int height, int level) {
  return Insert(std::make_unique<CMemDCLayer>(x, y, width, height, level, true));
}

CMemDCLayer* CLayerList::CreateFront(int x, int y, int width, int height, int level) {
  auto layer = std::make_unique<CMemDCLayer>(x, y, width, height, level, false);
  CMemDCLayer* raw = layer.get();
  AutoLock g(lock_);
  // Goes first whatever its level; no level comparison is made here.
  layers_.push_front(std::move(layer));
  return raw;
}

CMemDCLayer* CLayerList::CreateBack(int x, int y, int width, int height, int level) {
  auto layer = std::make_unique<CMemDCLayer>(x, y, width, height, level, false);
  CMemDCLayer* raw = layer.get();
  AutoLock g(lock_);
  layers_.push_back(std::move(layer));
  return raw;
}

CLayerList::Entries::iterator CLayerList::Find(const CMemDCLayer* layer) {
  auto it = layers_.begin();
  while (it != layers_.end() && it->get() != layer) ++it;
  return it;
}

std::unique_ptr<CMemDCLayer> CLayerList::Unlink(Entries::iterator it) {
  // Erasing invalidates an iterator to the entry, so a cursor on it steps on first. With the
  // cursor on B in A, B, C, removing B makes Next return C.
  if (cursor_ == it) ++cursor_;
  std::unique_ptr<CMemDCLayer> layer = std::move(*it);
  layers_.erase(it);
  return layer;
}

std::unique_ptr<CMemDCLayer> CLayerList::Remove(CMemDCLayer* layer, bool destroy) {
  std::unique_ptr<CMemDCLayer> out;
  {
    AutoLock g(lock_);
    auto it = Find(layer);
    if (it == layers_.end()) return nullptr;
    out = Unlink(it);
  }
  // Destroys the layer after the lock is released; the caller then gets null, just as for an
  // absent layer.
  if (destroy) out.reset();
  return out;
}

std::unique_ptr<CMemDCLayer> CLayerList::PopFront(bool destroy) {
  std::unique_ptr<CMemDCLayer> out;
  {
    AutoLock g(lock_);
    if (layers_.empty()) return nullptr;
    out = Unlink(layers_.begin());
  }
  if (destroy) out.reset();
  return out;
}

std::unique_ptr<CMemDCLayer> CLayerList::PopBack(bool destroy) {
  std::unique_ptr<CMemDCLayer> out;
  {
    AutoLock g(lock_);
    if (layers_.empty()) return nullptr;
    out = Unlink(std::prev(layers_.end()));
  }
  if (destroy) out.reset();
  return out;
}

void CLayerList::SetLevel(CMemDCLayer* layer, int level) {
  std::unique_ptr<CMemDCLayer> held;
  {
    AutoLock g(lock_);
    auto it = Find(layer);
    if (it == layers_.end()) return;
    held = Unlink(it);
  }
  // The level is set before relinking because InsertLocked reads it to find the place. Setting the
  // same level again still moves the layer behind its equals.
  held->SetLevel(level);
  AutoLock g(lock_);
  InsertLocked(std::move(held));
}

void CLayerList::Rewind() {
  AutoLock g(lock_);
  cursor_ = layers_.begin();
}

CMemDCLayer* CLayerList::Next() {
  AutoLock g(lock_);
  if (cursor_ == layers_.end()) return nullptr;
  return (cursor_++)->get();
}

void CLayerList::Clear() {
  Entries gone;
  {
    AutoLock g(lock_);
    gone.swap(layers_);
    // The swap carried the entries away, so the old cursor would point into the list about to be
    // destroyed. The layers die with it after the lock is released.
    cursor_ = layers_.end();
  }
}

int CLayerList::Count() const {
  AutoLock g(lock_);
  return static_cast<int>(layers_.size());
}

bool CLayerList::Contains(const CMemDCLayer* layer) const {
  AutoLock g(lock_);
  for (const auto& l : layers_)
    if (l.get() == layer) return true;
  return false;
}

}  // namespace orva
