#include "wxtangramplatform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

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

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD, for a byte that is not UTF-8

// The length of the UTF-8 sequence at `text` (of `size` bytes), 0 when it is not one:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8SequenceLength(const unsigned char* text, size_t size) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size < length || text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

// A Latin-1 file name or a message cut inside a character must not come out empty.
wxString fromUtf8Replacing(const char* text, size_t size) {
  std::string valid;
  valid.reserve(size);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t at = 0; at < size;) {
    const size_t length = utf8SequenceLength(bytes + at, size - at);
    if (length == 0) {
      valid += kReplacement;
      ++at;
    } else {
      valid.append(text + at, length);
      at += length;
    }
  }
  return wxString::FromUTF8(valid.data(), valid.size());
}

// The length of `text` without a character that the buffer's end cut off.
size_t withoutCutCharacter(const char* text, size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t start = length;  // of the trailing continuation bytes, at most three
  while (start > 0 && length - start < 3 && (bytes[start - 1] & 0xC0) == 0x80) --start;
  if (start == 0) return length;
  const unsigned char lead = bytes[start - 1];
  const size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length - (start - 1) < expected ? start - 1 : length;
}

__attribute__((format(printf, 3, 0))) void logAt(wxLogLevel level, const char* function, const char* format,
                                                 va_list args) {
  char buffer[kLogBufferBytes];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return;
  size_t length = std::strlen(buffer);
  if (static_cast<size_t>(n) >= sizeof buffer) length = withoutCutCharacter(buffer, length);
  // The renderer ends its lines in a line feed; the first character always stays.
  while (length > 1 && static_cast<unsigned char>(buffer[length - 1]) < 32) --length;
  if (!wxLog::IsLevelEnabled(level, wxLOG_COMPONENT)) return;
  wxLogger(level, __FILE__, __LINE__, function, wxLOG_COMPONENT).Log("%s", fromUtf8Replacing(buffer, length));
}

}  // namespace

void logMsg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAt(wxLOG_Debug, "logMsg", format, args);
  va_end(args);
}

void logWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAt(wxLOG_Warning, "logWarning", format, args);
  va_end(args);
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
