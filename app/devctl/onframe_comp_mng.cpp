/*
 * Keeps one listen button per wall cell, with at most one active at a time. The boxes share group_
 * for their selection, while active_ remembers the cell whose audio was last asked for. Mouse
 * events go to every box; a hit comes back through OnClick to Clicked, which posts the change to
 * the receiver. Init must run before the buttons can react.
 */
#include "app/devctl/onframe_comp_mng.h"

#include "media/widgets/skin_image.h"
#include "media/widgets/ui_check_box.h"
#include "platform/qt/window_messages.h"

namespace orva {

CTavQELOnFrameCompMng::CTavQELOnFrameCompMng() = default;

CTavQELOnFrameCompMng::~CTavQELOnFrameCompMng() {
  // The boxes hold the address of group_, so they go before it is cleared.
  for (auto& b : boxes_) b.reset();
  group_ = nullptr;
}

void CTavQELOnFrameCompMng::Init(CFocusManager* focus, ILayerControl* surface, int onPicture,
                                 int offPicture) {
  const Bitmap pictures[2] = {LoadBitmapResource(OrvaSkinModule(), onPicture),
                              LoadBitmapResource(OrvaSkinModule(), offPicture)};
  CheckBoxImages d;
  d.bitmaps = pictures;
  d.count = 2;
  d.module = OrvaSkinModule();
  for (int i = 0; i < kCells; ++i) {
    auto b = std::make_unique<CTavUICheckBox>();
    b->SetFocusManager(focus);
    b->SetCheckMode(false);
    b->SetGroup(&group_);
    // Box i starts at x 20 * i, so box 3 spans 60 to 80, until ShowButton moves it. Its id is
    // kFirstId + i, from which OnClick recovers the cell.
    b->CreateWithImages(&d, 2, RECT{20 * i, 0, 20 * i + 20, 22}, surface, kLevel, kFirstId + i, true);
    b->SetClickCallback(&CTavQELOnFrameCompMng::OnClick, this);
    b->Show(false);
    boxes_[i] = std::move(b);
  }
}

void CTavQELOnFrameCompMng::SetReceiver(QObject* receiver, uint32_t message) {
  receiver_ = receiver;
  message_ = message;
}

void CTavQELOnFrameCompMng::OnLButtonDown(int x, int y) {
  for (auto& b : boxes_)
    if (b) b->OnLButtonDown(x, y);
}

void CTavQELOnFrameCompMng::OnLButtonUp(int x, int y) {
  for (auto& b : boxes_)
    if (b) b->OnLButtonUp(x, y);
}

void CTavQELOnFrameCompMng::OnClick(void* context, int id) {
  static_cast<CTavQELOnFrameCompMng*>(context)->Clicked(id - kFirstId);
}

// Clicking the active cell stops it. Clicking another stops the old one first: with 2 active, a
// click on 5 posts (2, 0) and then (5, 1), so the receiver ends in the listening state.
void CTavQELOnFrameCompMng::Clicked(int cell) {
  if (cell < 0 || cell >= kCells) return;
  if (cell == active_) {
    SetGroupSelection(&group_, nullptr);
    active_ = -1;
    if (receiver_) PostMessage(receiver_, message_, static_cast<WPARAM>(cell), 0);
    return;
  }
  if (active_ >= 0 && receiver_) PostMessage(receiver_, message_, static_cast<WPARAM>(active_), 0);
  active_ = cell;
  if (receiver_) PostMessage(receiver_, message_, static_cast<WPARAM>(cell), 1);
}

void CTavQELOnFrameCompMng::ShowButton(int cell, bool show, int x, int y) {
  if (cell < 0 || cell >= kCells || !boxes_[cell]) return;
  // Moved before it is shown, so it does not appear at its old place. When hiding, x and y are
  // ignored.
  if (show) boxes_[cell]->MoveTo(x, y);
  boxes_[cell]->Show(show);
}

// Clears the selection without posting a stop message, unlike a click on the active button.
void CTavQELOnFrameCompMng::DropActiveAndHideAll() {
  SetGroupSelection(&group_, nullptr);
  active_ = -1;
  for (auto& b : boxes_)
    if (b) b->Show(false);
}

}  // namespace orva
