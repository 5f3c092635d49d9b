/*
 * Turns a table index or the outcome of a cut file's renaming into display text, in English or
 * Traditional Chinese. The caller passes the language on every call; the locale test only reports
 * the system's setting and stores nothing. Nothing here keeps state between calls, and each text
 * is returned as a new QString.
 */
#include "player/panel/panel_texts.h"

#include <cstring>

#include <QLocale>

namespace orva::player {

namespace {

// Position is the only key, so both tables must keep the same order: index 7 is "Directory to
// save" here and "存放路徑" below. An entry missing at the end would compile and leave a null pointer.
const char* const kEnglish[kPanelTextCount] = {
    "Open",
    "ToAVI",
    "DVR DISK",
    "Disk Play",
    "Disk Backup",
    "Start Time : ",
    "End Time : ",
    "Directory to save",
    "Folder",
    "Calculate",
    "Free Space : ",
    "Backup Size : ",
    "Backup",
    "File converting...",
    "Data exporting...",
    "AVI converted!",
    "Data exported!",
    "Convert rvw to avi completed!",
    "Export disk data to rvw completed!",
    "Convert rvw to avi start!",
    "Export disk data to rvw start!",
    "Parsing dvr file...",
};

const char* const kChinese[kPanelTextCount] = {
    "開啟",
    "轉檔",
    "DVR硬碟",
    "硬碟播放",
    "硬碟備份",
    "開始時間 : ",
    "結束時間 : ",
    "存放路徑",
    "改變位置",
    "計算大小",
    "可用空間 : ",
    "需要空間 : ",
    "開始備份",
    "轉檔中...",
    "資料匯出中...",
    "AVI 轉換完成!",
    "備份完畢!",
    "RVW轉AVI轉換完成!",
    "硬碟資料匯出完成!",
    "開始轉換AVI!",
    "開始匯出硬碟資料!",
    "分析RVW檔...",
};

}  // namespace

QString PanelText(bool chinese, int index) {
  if (index < 0 || index >= kPanelTextCount) return {};
  return QString::fromUtf8(chinese ? kChinese[index] : kEnglish[index]);
}

bool UserLanguageIsTraditionalChinese() {
  const QLocale l = QLocale::system();
  // Both must match: zh_TW passes, while zh_CN and zh_HK do not.
  return l.language() == QLocale::Chinese && l.territory() == QLocale::Taiwan;
}

QString CutNamingText(bool chinese, const CutNaming& n) {
  const QString from = QString::fromLocal8Bit(n.from.c_str()), to = QString::fromLocal8Bit(n.to.c_str());
  // strerror may reuse its buffer, so each reason is copied into a QString before the next call.
  const QString renameWhy = QString::fromLocal8Bit(std::strerror(n.renameError));
  const QString copyWhy = QString::fromLocal8Bit(std::strerror(n.copyError));
  const QString removeWhy = QString::fromLocal8Bit(std::strerror(n.removeError));
  switch (n.how) {
    case CutNaming::kRenamed:
      // One arg call with both values fills the places in a single pass, so a "%2" inside a file
      // name stays as it is.
      return chinese ? QString::fromUtf8("%1 已改名為 %2。").arg(from, to)
                     : QStringLiteral("%1 was renamed %2.").arg(from, to);
    case CutNaming::kCopied:
      return chinese ? QString::fromUtf8("%1 只有部分內容; 儲存裝置拒絕改名 (%2), 已複製為 %3 並刪除原檔。")
                           .arg(from, renameWhy, to)
                     : QStringLiteral("%1 holds only part; the storage refused to rename it (%2), so it was copied "
                                      "to %3 and removed.")
                           .arg(from, renameWhy, to);
    case CutNaming::kRemoved:
      return chinese ? QString::fromUtf8("%1 只有部分內容; 儲存裝置拒絕改名 (%2) 也無法複製 (%3), 已刪除。")
                           .arg(from, renameWhy, copyWhy)
                     : QStringLiteral("%1 held only part; the storage refused to rename it (%2) and to copy it (%3), "
                                      "so it was removed.")
                           .arg(from, renameWhy, copyWhy);
    // Leaves the switch for the final return, which also serves a value outside the listed cases.
    case CutNaming::kLeft:
      break;
  }
  return chinese ? QString::fromUtf8("%1 只有部分內容但保留原名: 無法改名 (%2) 也無法刪除 (%3)!")
                       .arg(from, renameWhy, removeWhy)
                 : QStringLiteral("%1 holds only part but keeps its name: it could be neither renamed (%2) nor "
                                  "removed (%3)!")
                       .arg(from, renameWhy, removeWhy);
}

}  // namespace orva::player
