#include "player/panel/avi_conversion.h"

#include "core/stream/hi35xx_file_streamer.h"
#include "player/event_log.h"
#include "player/panel/file_player.h"
#include "player/panel/panel_texts.h"
#include "player/view/avi_export.h"
#include "platform/sync.h"

namespace orva::player {

namespace {

constexpr int kTextConverting = 13, kTextConverted = 15, kTextConvertDone = 17, kTextConvertStart = 19,
              kTextParsing = 21;

QString ConversionFailedText(bool chinese) {
  return chinese ? QString::fromUtf8("\xE8\xBD\x89\xE6\xAA\x94\xE5\xA4\xB1\xE6\x95\x97!")
                 : QStringLiteral("AVI conversion failed!");
}

void DrawInto(CGDIEngine* layer, const QString& text) {
  if (!layer) return;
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
  if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
}

void OnConversionProgress(int, void* context, int percent) {
  auto* panel = static_cast<CTavUIFilePlayer*>(context);
  if (!panel->ProgressBar()) return;
  DrawProgress(panel, percent);
  DrawInto(panel->ProgressText(), PanelText(panel->Chinese(), kTextConverting));
}

// The file streamer found no more data: finish the files on its thread, then
// tell the user on the GUI thread.
void OnConversionDone(int, void* context) {
  auto* panel = static_cast<CTavUIFilePlayer*>(context);
  auto* converter = static_cast<CTavDVRAviConverter*>(panel->aviConverter);
  auto* streamer = static_cast<CTavHi35xxFileStreamer*>(panel->aviFileStreamer);
  if (!converter || !streamer) return;
  streamer->SetEndCallback(nullptr, nullptr);
  const bool ok = converter->Close() && !converter->failed();
  converter->SetSource(nullptr);
  streamer->SetSink(nullptr);
  auto finish = [panel, ok] {
    const bool zh = panel->Chinese();
    if (CGDIEngine* text = panel->ProgressText()) text->SetBlink(false, 5);
    SetStatus(panel, ok ? PanelText(zh, kTextConvertDone) : ConversionFailedText(zh));
    DrawInto(panel->ProgressText(), ok ? PanelText(zh, kTextConverted) : ConversionFailedText(zh));
    if (CTavUITextButton* b = panel->TextButton(kCmdProgressOk)) b->Show(true);
  };
  if (panel->Host()) panel->Host()->RunOnGuiThread(finish);
  else finish();
}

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
  if (auto* streamer = static_cast<CTavHi35xxFileStreamer*>(panel->aviFileStreamer)) {
    streamer->SetEndCallback(nullptr, nullptr);
    streamer->SetProgressCallback(nullptr, nullptr);
    if (auto* converter = static_cast<CTavDVRAviConverter*>(panel->aviConverter)) converter->SetSource(nullptr);
    delete streamer;  // stops its thread first
    panel->aviFileStreamer = nullptr;
  }
  delete panel->aviConverter;
  panel->aviConverter = nullptr;
}

void ConvertToAvi(CTavUIFilePlayer* panel, int) {
  IPanelHost* host = panel ? panel->Host() : nullptr;
  if (!host) return;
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
  SetStatus(panel, PanelText(panel->Chinese(), kTextConvertStart));
  DrawInto(panel->ProgressText(), PanelText(panel->Chinese(), kTextParsing));
  // The progress text blinks (every 5 render passes) until the conversion ends.
  if (CGDIEngine* text = panel->ProgressText()) text->SetBlink(true, 5);
  DrawProgress(panel, 0);
  panel->ShowProgressBox(true);
  streamer->Start();
  CommandPtr play = MakeCommand(PBCMD_PLAY, 1, 1, 0);
  converter->Command(play);
}

}  // namespace orva::player
