#include "player/panel/panel_texts.h"

#include <QLocale>

namespace orva::player {

namespace {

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
  return l.language() == QLocale::Chinese && l.territory() == QLocale::Taiwan;
}

}  // namespace orva::player
