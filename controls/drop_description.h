// Drop descriptions: the texts shown beside a drag image, per drop image type.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace orva {

constexpr int DROPIMAGE_INVALID = -1;
constexpr int DROPIMAGE_NONE = 0;
constexpr int DROPIMAGE_COPY = 1;
constexpr int DROPIMAGE_MOVE = 2;
constexpr int DROPIMAGE_LINK = 4;
constexpr int DROPIMAGE_LABEL = 6;
constexpr int DROPIMAGE_WARNING = 7;
constexpr int DROPIMAGE_NOIMAGE = 8;

constexpr uint32_t DROPEFFECT_NONE = 0;
constexpr uint32_t DROPEFFECT_COPY = 1;
constexpr uint32_t DROPEFFECT_MOVE = 2;
constexpr uint32_t DROPEFFECT_LINK = 4;
constexpr uint32_t DROPEFFECT_SCROLL = 0x80000000u;

// The 1044-byte record kept in the dragged data under "DropDescription".
struct DropDescriptionRecord {
  int32_t type = DROPIMAGE_INVALID;
  char16_t message[260] = {};
  char16_t insert[260] = {};
};
static_assert(sizeof(DropDescriptionRecord) == 1044);

// Copies text into a record field (cut to 259 characters); true when the field changed.
bool CopyDescriptionText(char16_t (&field)[260], const QString* text);
bool ClearDropDescription(DropDescriptionRecord& record);
int DropEffectToImageType(uint32_t effect);
// The text a record shows: its message with "%1" replaced by the insert text.
QString DescriptionDisplayText(const DropDescriptionRecord& record);

class CDropDescription {
 public:
  virtual ~CDropDescription() = default;
  bool SetText(int type, const QString* plain, const QString* insertVariant);
  bool SetInsert(const QString* text);
  bool HasInsert() const { return insert_.has_value(); }
  // The text for the type: the insert variant while an insert string is set, else the plain.
  const QString* TextFor(int type) const;
  const QString* PlainText(int type) const;
  bool FillForTarget(DropDescriptionRecord& record, const QString* message) const;
  bool FillForSource(DropDescriptionRecord& record, int type) const;

 private:
  std::optional<QString> insert_;
  std::array<std::optional<QString>, 9> plain_;
  std::array<std::optional<QString>, 9> variant_;
};

}  // namespace orva
