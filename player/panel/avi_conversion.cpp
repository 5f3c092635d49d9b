/*
 * Converts a chosen .rvw file to AVI while the panel shows the progress. ConvertToAvi links a file
 * streamer and a converter, stores both on the panel, checks the recording and starts the
 * streamer's thread. That thread reports progress and, at the end, closes the files in
 * OnConversionDone, which passes the result to the GUI thread. The pair stays on the panel after
 * the end; ReleaseAviConversion takes it apart, before the next conversion or on an early stop,
 * and has the files of an unfinished one marked as cut.
 */
#include "player/panel/avi_conversion.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "core/protocol/packet.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "player/event_log.h"
#include "player/panel/file_player.h"
#include "player/panel/panel_texts.h"
#include "player/view/avi_export.h"
#include "platform/sync.h"

namespace orva::player {

namespace {

// Numbers of panel texts: PostProgress takes the first, PanelText the others, in the language the
// panel uses.
constexpr int kTextConverting = 13, kTextConverted = 15, kTextConvertDone = 17, kTextConvertStart = 19,
              kTextParsing = 21;

QString ConversionFailedText(bool chinese) {
  return chinese ? QString::fromUtf8("\xE8\xBD\x89\xE6\xAA\x94\xE5\xA4\xB1\xE6\x95\x97!")
                 : QStringLiteral("AVI conversion failed!");
}

// why: "<path>: <reason>" of the file that could not be written.
QString ConversionFailedText(bool chinese, const std::string& why) {
  if (why.empty()) return ConversionFailedText(chinese);
  // The reason begins with a file path, whose bytes are in the local encoding, unlike the UTF-8
  // literals here.
  const QString what = QString::fromLocal8Bit(why.c_str());
  return chinese ? ConversionFailedText(chinese) + QString::fromUtf8(" 無法寫入 ") + what
                 : ConversionFailedText(chinese) + QStringLiteral(" Cannot write ") + what;
}

QString NoFrameText(bool chinese) {
  return chinese ? QString::fromUtf8("轉檔失敗: 檔案中沒有畫面!")
                 : QStringLiteral("AVI conversion failed: the file holds no frame!");
}

// The recording is damaged after second t (0: before its first frame).
QString StoppedEarlyText(bool chinese, uint32_t t) {
  if (!t) {
    return chinese ? QString::fromUtf8("轉檔停止: 檔案在第一個畫面前損毀!")
                   : QStringLiteral("AVI conversion stopped: the file is damaged before its first frame!");
  }
  const QString at = QString::fromStdString(FormatDvrTime(t));
  return chinese ? QString::fromUtf8("轉檔提前停止於 %1: 檔案損毀!").arg(at)
                 : QStringLiteral("AVI conversion stopped early at %1: the file is damaged!").arg(at);
}

// Converted whole, with frames whose stamps were damaged kept in their order.
QString DamagedStampsText(bool chinese, const CTavDVRAviConverter::DamagedStamps& d) {
  const QString what = QString::fromStdString(ChannelNames(d.channels) + " " + FormatDvrTime(d.first) + " - " +
                                              FormatDvrTime(d.last));
  return chinese ? QString::fromUtf8("RVW轉AVI轉換完成! 已略過損毀的時間戳記: %1").arg(what)
                 : QStringLiteral("Convert rvw to avi completed! Damaged time stamps passed over: %1").arg(what);
}

uint64_t FileBytes(const std::string& path) {
  struct stat st;
  // A file that stat cannot read counts as 0 bytes, like an empty one.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void DrawInto(CGDIEngine* layer, const QString& text) {
  if (!layer) return;
  // The layer's lock is held for the whole drawing, as in DrawProgress, because other threads may
  // be using the layer.
  AutoLock g(layer->GetLock());
  layer->DrawText(text, kTextLeft, 0, 0, layer->GetWidth(), layer->GetHeight());
}

void DrawProgress(CTavUIFilePlayer* panel, int percent) {
  CGDIEngine* bar = panel->ProgressBar();
  if (!bar) return;
  AutoLock g(bar->GetLock());
  bar->DrawProgress(bar->GetWidth(), bar->GetHeight(), percent);
}

void SetStatus(CTavUIFilePlayer* panel, const QString& text) {
  panel->DrawStatus(text);
  // The check spares the UTF-8 conversion when no log is open.
  if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
}

// On the conversion file streamer's thread: the GUI thread paints it.
void OnConversionProgress(int, void* context, int percent) {
  static_cast<CTavUIFilePlayer*>(context)->PostProgress(percent, kTextConverting);
}

// The file streamer found no more data: finish the files on its thread, then
// tell the user on the GUI thread.
void OnConversionDone(int, void* context) {
  auto* panel = static_cast<CTavUIFilePlayer*>(context);
  auto* converter = static_cast<CTavDVRAviConverter*>(panel->aviConverter);
  auto* streamer = static_cast<CTavHi35xxFileStreamer*>(panel->aviFileStreamer);
  if (!converter || !streamer) return;
  // Cleared first, so the end of this conversion is reported once.
  streamer->SetEndCallback(nullptr, nullptr);
  // The streamer gave up before the size noted at the start: position 4000 of 5000 bytes means the
  // rest could not be read as a recording.
  const bool stopped = streamer->position() < converter->sourceBytes();
  // Close comes before failed() and failure(), so errors met while finishing the files are counted
  // too.
  const bool ok = converter->Close() && !converter->failed();
  const bool any = !converter->fileNames().empty();
  const uint32_t last = converter->lastSecond();
  std::string why = converter->failure();
  for (const auto& u : converter->unfinished()) why += "; left unfinished: " + u;
  CTavDVRAviConverter::DamagedStamps damaged = converter->damagedStamps();
  // Pictures past what a second holds are told as damaged stamps are.
  const CTavDVRAviConverter::DamagedStamps overfull = converter->overfullSeconds();
  // Merges both spans into one: damaged 10 to 20 and overfull 5 to 12 give 5 to 20. With no
  // damaged stamps the overfull span is taken as it is. The count is added last, because both
  // tests above it still need the count of damaged stamps alone.
  if (overfull.count) {
    if (!damaged.count || overfull.first < damaged.first) damaged.first = overfull.first;
    if (!damaged.count || overfull.last > damaged.last) damaged.last = overfull.last;
    damaged.channels |= overfull.channels;
    damaged.count += overfull.count;
  }
  // Both links are cut once the results are read, so neither object calls the other after the end.
  converter->SetSource(nullptr);
  streamer->SetSink(nullptr);
  // Carries copies of the results, since the converter and streamer may be released before the GUI
  // thread gets to run this.
  auto finish = [panel, ok, stopped, any, last, why, damaged] {
    const bool zh = panel->Chinese();
    panel->EndProgress();
    if (CGDIEngine* text = panel->ProgressText()) text->SetBlink(false, 5);
    // The gravest result wins: a write failure hides an early stop, which hides a file without
    // frames, which hides damaged stamps.
    const QString result = !ok            ? ConversionFailedText(zh, why)
                           : stopped      ? StoppedEarlyText(zh, last)
                           : !any         ? NoFrameText(zh)
                           : damaged.count ? DamagedStampsText(zh, damaged)
                                          : PanelText(zh, kTextConvertDone);
    SetStatus(panel, result);
    // Damaged stamps still count as converted here; only the status line gives their channels and
    // times.
    DrawInto(panel->ProgressText(), ok && !stopped && any ? PanelText(zh, kTextConverted) : result);
    if (CTavUITextButton* b = panel->TextButton(kCmdProgressOk)) b->Show(true);
  };
  if (panel->Host()) panel->Host()->RunOnGuiThread(finish);
  else finish();
}

// Releases an earlier pair first, as the panel has room for one. The callbacks and both links are
// in place before the panel gets the pointers, and nothing runs until Start.
void PrepareAviConversion(CTavUIFilePlayer* panel) {
  ReleaseAviConversion(panel);
  auto* converter = new CTavDVRAviConverter();
  auto* streamer = new CTavHi35xxFileStreamer();
  streamer->SetEndCallback(&OnConversionDone, panel);
  streamer->SetProgressCallback(&OnConversionProgress, panel);
  streamer->SetSink(converter);
  converter->SetSource(streamer);
  panel->aviConverter = converter;
  panel->aviFileStreamer = streamer;
}

}  // namespace

void ReleaseAviConversion(CTavUIFilePlayer* panel) {
  // The order matters: callbacks off, then the converter's pointer to the streamer, then the
  // streamer and its thread. The converter goes last because it is the sink that thread writes to.
  if (auto* streamer = static_cast<CTavHi35xxFileStreamer*>(panel->aviFileStreamer)) {
    streamer->SetEndCallback(nullptr, nullptr);
    streamer->SetProgressCallback(nullptr, nullptr);
    if (auto* converter = static_cast<CTavDVRAviConverter*>(panel->aviConverter)) converter->SetSource(nullptr);
    delete streamer;  // stops its thread first
    panel->aviFileStreamer = nullptr;
  }
  // Stopped before its end (Cancel, or the window closed): the files hold
  // part of the recording and their names say so.
  if (auto* converter = static_cast<CTavDVRAviConverter*>(panel->aviConverter); converter && !converter->finished()) {
    converter->Cut();
    for (const CutNaming& n : converter->cutNamings()) {
      if (n.how != CutNaming::kRenamed) panel->cutNotes.push_back(n);
      if (!EventLog::Enabled()) continue;
      if (n.how == CutNaming::kRenamed) EventLog::Write("cut %s", n.to.c_str());
      else if (n.how == CutNaming::kCopied) EventLog::Write("cut %s copied", n.to.c_str());
      else if (n.how == CutNaming::kRemoved) EventLog::Write("cut %s removed", n.from.c_str());
      else EventLog::Write("cut %s left: %s", n.from.c_str(), std::strerror(n.renameError));
    }
  }
  delete panel->aviConverter;
  panel->aviConverter = nullptr;
}

bool AviConversionRunning(const CTavUIFilePlayer* panel) {
  auto* converter = static_cast<CTavDVRAviConverter*>(panel->aviConverter);
  // False before the recording header is seen and after the files are finished, although the pair
  // may still be on the panel.
  return converter && panel->aviFileStreamer && converter->headerSeen() && !converter->finished();
}

void ConvertToAvi(CTavUIFilePlayer* panel, int) {
  IPanelHost* host = panel ? panel->Host() : nullptr;
  if (!host) return;
  // A conversion still running ends here, before the dialog, and so stays ended even if the user
  // picks no file.
  ReleaseAviConversion(panel);
  std::string path;
  if (!host->ChooseOpenFile(QStringLiteral("RVW Files(*.rvw);;All Files(*.*)"), &path)) return;
  PrepareAviConversion(panel);
  auto* converter = static_cast<CTavDVRAviConverter*>(panel->aviConverter);
  auto* streamer = static_cast<CTavHi35xxFileStreamer*>(panel->aviFileStreamer);
  // Named before the open, whose header records name the files; a name that
  // would have to be cut is refused like a file that cannot be opened.
  if (Utf16Length(path) >= kNameUnits || !converter->SetBaseName(path) || !streamer->Open(path)) {
    ReleaseAviConversion(panel);
    host->ShowMessage(QStringLiteral("Can't open file!"), QStringLiteral("Error!"));
    return;
  }
  streamer->ScanFile();
  // As for playing: a file that does not begin with a recording header is no recording.
  if (!converter->headerSeen()) {
    ReleaseAviConversion(panel);
    host->ShowMessage(QStringLiteral("Can't open file!"), QStringLiteral("Error!"));
    return;
  }
  const size_t slash = path.rfind('/');
  // "/rec/a.rvw" gives "/rec", "/a.rvw" gives "/" rather than an empty string, and "a.rvw" gives
  // ".".
  panel->jobFolder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  // Needed before Start: OnConversionDone compares the streamer's position with this size to tell
  // an early stop from a full run.
  converter->SetSourceBytes(FileBytes(path));
  converter->SetRecordingSeconds(streamer->firstSecondMarker(), streamer->lastSecond());
  SetStatus(panel, PanelText(panel->Chinese(), kTextConvertStart));
  DrawInto(panel->ProgressText(), PanelText(panel->Chinese(), kTextParsing));
  // The progress text blinks (every 5 render passes) until the conversion ends.
  if (CGDIEngine* text = panel->ProgressText()) text->SetBlink(true, 5);
  DrawProgress(panel, 0);
  panel->ShowProgressBox(true);
  // Started after the texts, bar and box are set, because from here on the streamer's thread can
  // report progress or the end.
  streamer->Start();
  CommandPtr play = MakeCommand(PBCMD_PLAY, 1, 1, 0);
  converter->Command(play);
}

}  // namespace orva::player
