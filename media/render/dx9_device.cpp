// The renderer's OpenGL device: the probe on the GUI thread, the context
// the render thread makes and drops, and the process's malloc settings.
#include "media/render/dx9_render.h"

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#ifdef __GLIBC__
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#endif

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QPlatformSurfaceEvent>
#include <QThread>
#include <QWindow>

#include "platform/qt/display_loss.h"
#include "platform/trace.h"

namespace orva {

namespace {

// An object left alive for good (a lost display's context): not a leak to the
// leak checker, nor is anything it holds.
void KeptOnPurpose(const void* object) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(object);
#else
  (void)object;
#endif
}

const char* kVertexShader = R"(
attribute vec3 pos;
attribute vec2 uv;
varying vec2 texUv;
void main() {
  texUv = uv;
  gl_Position = vec4(pos.xy, pos.z * 2.0 - 1.0, 1.0);
}
)";

const char* kFragmentShader = R"(
uniform sampler2D tex;
uniform float opaque;
varying vec2 texUv;
void main() {
  vec4 c = texture2D(tex, texUv);
  gl_FragColor = vec4(c.rgb, max(c.a, opaque));
}
)";

QSurfaceFormat SurfaceFormat() {
  QSurfaceFormat f = QSurfaceFormat::defaultFormat();
  f.setDepthBufferSize(0);
  f.setSwapInterval(0);
  return f;
}

}  // namespace

void CDx9Render::LimitMallocArenas() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, kMallocArenas);
  // Pictures and decoder contexts of a wall (256 KB and more) are mapped on
  // their own and given back whole when freed; a fixed threshold keeps glibc
  // from raising it after the first free and carving them out of the arenas,
  // whose holes a long-running wall never gets back.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
#endif
}

bool CDx9Render::IsSoftwareRenderer(const std::string& name) {
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (name.find(soft) != std::string::npos) return true;
  return false;
}

void KeepGlDriverLoaded() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (!name.empty()) static_cast<std::vector<std::string>*>(out)->push_back(name);
        return 0;
      },
      &names);
  for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

bool CDx9Render::Probe(std::string* why, std::string* renderer) {
  auto fail = [why](const char* text) {
    ORVA_TRACE("OpenGL probe failed: %s", text);
    if (why) *why = text;
    return false;
  };
  if (!qGuiApp) return fail("no GUI application");
  if (QThread::currentThread() != qGuiApp->thread()) return fail("probe off the GUI thread");
#ifdef __GLIBC__
  // Painters, the render thread and the driver's threads each allocate and
  // free picture-sized blocks; with an arena per thread the space freed in
  // one cannot serve another and stays with the process. A few shared arenas
  // keep that in check without making painters wait on each other. glibc
  // fixes its arena limit once there are more than eight, so this comes
  // before the probe's context starts the driver's threads.
  mallopt(M_ARENA_MAX, kMallocArenas);
  // Pictures and decoder contexts of a wall (256 KB and more) are mapped on
  // their own and given back whole when freed; a fixed threshold keeps glibc
  // from raising it after the first free and carving them out of the arenas,
  // whose holes a long-running wall never gets back.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
#endif
  if (!QOpenGLContext::supportsThreadedOpenGL())
    return fail("the platform has no OpenGL for a render thread");
  QOpenGLContext ctx;
  ctx.setFormat(SurfaceFormat());
  if (!ctx.create()) return fail("no OpenGL context can be made");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  KeepGlDriverLoaded();
#endif
  QOffscreenSurface surface;
  surface.setFormat(ctx.format());
  surface.create();
  if (!surface.isValid()) return fail("no offscreen surface");
  if (!ctx.makeCurrent(&surface)) return fail("the context cannot be made current");
  QOpenGLFunctions* gl = ctx.functions();
  bool ok = true;
  const char* text = nullptr;
  GLint maxSize = 0;
  gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (maxSize < 1920) {
    ok = false;
    text = "textures of 1920 x 1080 are not supported";
  } else if (!gl->hasOpenGLFeature(QOpenGLFunctions::NPOTTextures)) {
    ok = false;
    text = "textures of any size are not supported";
  } else {
    while (gl->glGetError() != GL_NO_ERROR) {}
    GLuint id = 0;
    gl->glGenTextures(1, &id);
    gl->glBindTexture(GL_TEXTURE_2D, id);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1920, 1080, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (gl->glGetError() != GL_NO_ERROR) {
      ok = false;
      text = "a 1920 x 1080 texture cannot be made";
    }
    gl->glDeleteTextures(1, &id);
  }
  const auto* name = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
  ORVA_TRACE("OpenGL renderer: %s", name ? name : "?");
  if (renderer) *renderer = name ? name : "";
  ctx.doneCurrent();
  if (!ok) return fail(text);
  ORVA_TRACE("OpenGL probe succeeded");
  return true;
}

namespace {

// Follows a window's native surface for the presents of a render thread: a
// dialog's close destroys its child windows' surfaces on the GUI thread while
// its render thread may still be presenting; the destruction waits for a
// present under way, and no present begins on a surface that is gone.
class CSurfaceWatch : public QObject {
 public:
  CSurfaceWatch(QWindow* window, std::shared_ptr<CDx9Render::SurfaceGuard> guard)
      : QObject(window), guard_(std::move(guard)) {
    {
      std::lock_guard<std::mutex> g(guard_->mutex);
      guard_->usable = window->handle() != nullptr;
    }
    window->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::PlatformSurface) {
      const bool created = static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() ==
                           QPlatformSurfaceEvent::SurfaceCreated;
      std::lock_guard<std::mutex> g(guard_->mutex);
      guard_->usable = created;
    }
    return false;
  }

 private:
  std::shared_ptr<CDx9Render::SurfaceGuard> guard_;
};

}  // namespace

void CDx9Render::CreateDevice(QWindow* window, double devicePixelRatio) {
  if (window && window->thread() == QThread::currentThread()) {
    if (!surfaceWatch_ || surfaceWatch_->parent() != window) surfaceWatch_ = new CSurfaceWatch(window, surface_);
  }
  AutoLock g(lock_);
  window_ = window;
  dpr_ = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // Textures live in memory; the window is needed only to present.
  device_ = true;
}

bool CDx9Render::Reprobe() {
  if (!device_) return false;
  if (!context_) return true;  // made by the next present
  std::lock_guard<std::mutex> surface(surface_->mutex);
  if (!surface_->usable) return true;  // nothing to tell until it is back
  if (!context_->isValid() || !context_->makeCurrent(window_)) return false;
  context_->doneCurrent();
  return true;
}

void CDx9Render::Reset() {
  AutoLock g(lock_);
  for (auto& t : textures_) t->glSerial = 0;
}

void CDx9Render::ReleaseAll() {
  std::lock_guard<std::mutex> surface(surface_->mutex);
  AutoLock g(lock_);
  std::vector<std::shared_ptr<CDx9Texture>> gone;
  gone.swap(textures_);
  for (auto& t : gone) {
    // Waits for an upload or flip under way.
    AutoLock tg(t->GetLock());
    if (t->glId) orphanedTextures_.push_back(t->glId);
    t->glId = 0;
  }
  DropContext();
  device_ = false;
  lastKey_ = -1;  // a new device numbers its textures from 0 again (0 and 1: the overlays)
}

void CDx9Render::ReleaseContext() {
  std::lock_guard<std::mutex> surface(surface_->mutex);
  AutoLock g(lock_);
  if (context_ && context_->thread() == QThread::currentThread()) DropContext();
}

// surface_->mutex held.
void CDx9Render::DropContext() {
  if (!context_) {
    orphanedTextures_.clear();
    return;
  }
  const bool ownThread = context_->thread() == QThread::currentThread();
  if (DisplayLost()) {
    // Left as it is, with its objects: its end would read the dead display's answers.
    KeptOnPurpose(program_.release());
    KeptOnPurpose(context_.release());
  } else if (ownThread && surface_->usable && context_->isValid() && window_ && context_->makeCurrent(window_)) {
    QOpenGLFunctions* gl = context_->functions();
    for (auto& t : textures_)
      if (t->glId) gl->glDeleteTextures(1, &t->glId);
    if (!orphanedTextures_.empty())
      gl->glDeleteTextures(static_cast<GLsizei>(orphanedTextures_.size()), orphanedTextures_.data());
    if (vertexBuffer_) gl->glDeleteBuffers(1, &vertexBuffer_);
    program_.reset();
    context_->doneCurrent();
  } else {
    // Objects of the context go with it.
    program_.reset();
  }
  orphanedTextures_.clear();
  vertexBuffer_ = 0;
  for (auto& t : textures_) {
    t->glId = 0;
    t->glSerial = 0;
  }
  context_.reset();
  // The context group is deleted later; a render thread has no event loop.
  if (ownThread) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool CDx9Render::MakeContext() {
  if (!window_) return false;
  auto ctx = std::make_unique<QOpenGLContext>();
  ctx->setFormat(window_->requestedFormat());
  if (!ctx->create()) {
    ORVA_TRACE("OpenGL: context creation failed");
    return false;
  }
  if (!ctx->makeCurrent(window_)) {
    ORVA_TRACE("OpenGL: the context cannot be made current on the window");
    return false;
  }
  auto program = std::make_unique<QOpenGLShaderProgram>();
  if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
      !program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) ||
      !(program->bindAttributeLocation("pos", 0), program->bindAttributeLocation("uv", 1),
        program->link())) {
    ORVA_TRACE("OpenGL: shader set-up failed: %s", qPrintable(program->log()));
    program.reset();
    ctx->doneCurrent();
    return false;
  }
  bgraUpload_ = !ctx->isOpenGLES() || ctx->hasExtension("GL_EXT_texture_format_BGRA8888");
  vertexBuffer_ = 0;
  ctx->functions()->glGenBuffers(1, &vertexBuffer_);
  if (!ctx->isOpenGLES()) {
    // Uploads read packed rows from the first pixel on.
    constexpr GLenum kUnpackRowLength = 0x0CF2, kUnpackSkipRows = 0x0CF3, kUnpackSkipPixels = 0x0CF4;
    for (GLenum e : {kUnpackRowLength, kUnpackSkipRows, kUnpackSkipPixels}) ctx->functions()->glPixelStorei(e, 0);
  }
  context_ = std::move(ctx);
  program_ = std::move(program);
  everHadContext_ = true;
  ++contextGeneration_;
  for (auto& t : textures_) {
    t->glId = 0;
    t->glSerial = 0;
  }
  return true;
}

}  // namespace orva
