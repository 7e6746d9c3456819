#include "wxtangramplatform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <wx/log.h>

#include "wxtangram.h"

namespace Tangram {

namespace {

constexpr size_t kLogBufferBytes = 2048;  // longer renderer messages are cut
constexpr uint32_t kUrlThreads = 4;
constexpr uint32_t kConnectionTimeoutMs = 3000;
constexpr uint32_t kRequestTimeoutMs = 30000;

UrlClient::Options defaultOptions() {
  UrlClient::Options options;
  options.numberOfThreads = kUrlThreads;
  options.connectionTimeoutMs = kConnectionTimeoutMs;
  options.requestTimeoutMs = kRequestTimeoutMs;
  return options;
}

}  // namespace

void logMsg(const char* format, ...) {
  char buffer[kLogBufferBytes];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = std::strlen(buffer);
  // The renderer ends its lines in a line feed; the first character always stays.
  while (length > 1 && static_cast<unsigned char>(buffer[length - 1]) < 32) --length;
  buffer[length] = '\0';
  if (!wxLog::IsLevelEnabled(wxLOG_Debug, wxLOG_COMPONENT)) return;
  wxLogger(wxLOG_Debug, __FILE__, __LINE__, "logMsg", wxLOG_COMPONENT).Log("%s", wxString::FromUTF8(buffer));
}

void setCurrentThreadPriority(int) {}

void initGLExtensions() { Hardware::supportsMapBuffer = true; }

wxTangramPlatform::wxTangramPlatform(wxTangram* canvas) : wxTangramPlatform(canvas, defaultOptions()) {}

wxTangramPlatform::wxTangramPlatform(wxTangram* canvas, UrlClient::Options options)
    : m_urlClient(options), m_canvas(canvas) {}

wxTangramPlatform::~wxTangramPlatform() = default;

void wxTangramPlatform::requestRender() const {
  if (m_canvas == nullptr || m_repaintQueued->exchange(true)) return;
  // Queued to the canvas on the GUI thread. The canvas drops the map, and with it every
  // thread that could get here, before it goes; its queued calls go with it.
  wxTangram* canvas = m_canvas;
  std::shared_ptr<std::atomic<bool>> queued = m_repaintQueued;
  canvas->CallAfter([canvas, queued] {
    queued->store(false);
    canvas->Refresh(true);
  });
}

UrlRequestHandle wxTangramPlatform::startUrlRequest(Url url, UrlCallback callback) {
  return m_urlClient.addRequest(url.string(), std::move(callback));
}

void wxTangramPlatform::cancelUrlRequest(UrlRequestHandle handle) { m_urlClient.cancelRequest(handle); }

std::vector<FontSourceHandle> wxTangramPlatform::systemFontFallbacksHandle() const {
  std::vector<FontSourceHandle> fonts;
  for (const char* path : {"fonts/NotoSans-Regular.ttf", "fonts/NotoNaskh-Regular.ttf", "fonts/NotoSansHebrew-Regular.ttf",
                           "fonts/DroidSansJapanese.ttf", "fonts/DroidSansFallback.ttf"}) {
    fonts.emplace_back(Url(path));
  }
  return fonts;
}

}  // namespace Tangram
