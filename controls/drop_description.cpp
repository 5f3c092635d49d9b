/*
 * Keeps a plain text and an insert variant for each drop image type and copies the chosen one,
 * with the insert string, into the fixed fields of a record. Clearing and both Fill methods go
 * through CopyDescriptionText, which compares before it writes, so their result tells whether the
 * record now differs. The Fill methods leave the record's type alone; the caller sets it, for
 * example from DropEffectToImageType.
 */
#include "controls/drop_description.h"

#include <cstring>

namespace orva {

namespace {

// A record field may come without its terminating zero.
QString FieldText(const char16_t (&field)[260]) {
  qsizetype n = 0;
  while (n < 260 && field[n]) ++n;
  return QString::fromUtf16(field, n);
}

}  // namespace

bool CopyDescriptionText(char16_t (&field)[260], const QString* text) {
  // Null and empty text both clear the field. A zero in the first place already counts as empty,
  // so clearing twice reports a change only once.
  if (!text || text->isEmpty()) {
    if (field[0] == 0) return false;
    std::memset(field, 0, sizeof field);
    return true;
  }
  // 259 characters leave the last place for the terminating zero, which the memset supplies.
  const QString cut = text->left(259);
  if (FieldText(field) == cut) return false;
  std::memset(field, 0, sizeof field);
  std::memcpy(field, cut.utf16(), cut.size() * sizeof(char16_t));
  return true;
}

bool ClearDropDescription(DropDescriptionRecord& record) {
  bool changed = record.type != DROPIMAGE_INVALID;
  record.type = DROPIMAGE_INVALID;
  // The |= runs both copies; a short-circuiting || would leave insert uncleared once something had
  // changed.
  changed |= CopyDescriptionText(record.message, nullptr);
  changed |= CopyDescriptionText(record.insert, nullptr);
  return changed;
}

int DropEffectToImageType(uint32_t effect) {
  effect &= ~DROPEFFECT_SCROLL;
  if (effect == DROPEFFECT_NONE) return DROPIMAGE_NONE;
  // Move wins over copy and copy over link: effect 3 (copy and move) gives DROPIMAGE_MOVE.
  if (effect & DROPEFFECT_MOVE) return DROPIMAGE_MOVE;
  if (effect & DROPEFFECT_COPY) return DROPIMAGE_COPY;
  if (effect & DROPEFFECT_LINK) return DROPIMAGE_LINK;
  return DROPIMAGE_INVALID;
}

QString DescriptionDisplayText(const DropDescriptionRecord& record) {
  QString text = FieldText(record.message);
  return text.replace(QStringLiteral("%1"), FieldText(record.insert));
}

bool CDropDescription::SetText(int type, const QString* plain, const QString* insertVariant) {
  if (type < 0 || type > 8) return false;
  // Null removes the text, while an empty string stays stored as a set text.
  plain_[type] = plain ? std::optional<QString>(*plain) : std::nullopt;
  variant_[type] = insertVariant ? std::optional<QString>(*insertVariant) : std::nullopt;
  return plain || insertVariant;
}

bool CDropDescription::SetInsert(const QString* text) {
  insert_ = text ? std::optional<QString>(*text) : std::nullopt;
  return insert_.has_value();
}

const QString* CDropDescription::PlainText(int type) const {
  if (type < 0 || type > 8 || !plain_[type]) return nullptr;
  return &*plain_[type];
}

const QString* CDropDescription::TextFor(int type) const {
  if (type < 0 || type > 8) return nullptr;
  // A type without a variant falls back to its plain text. The pointer leads into this object, so
  // a later SetText for the type can invalidate it.
  if (insert_ && variant_[type]) return &*variant_[type];
  return PlainText(type);
}

bool CDropDescription::FillForTarget(DropDescriptionRecord& record, const QString* message) const {
  bool changed = CopyDescriptionText(record.insert, insert_ ? &*insert_ : nullptr);
  changed |= CopyDescriptionText(record.message, message);
  return changed;
}

bool CDropDescription::FillForSource(DropDescriptionRecord& record, int type) const {
  bool changed = CopyDescriptionText(record.insert, insert_ ? &*insert_ : nullptr);
  changed |= CopyDescriptionText(record.message, TextFor(type));
  return changed;
}

}  // namespace orva
