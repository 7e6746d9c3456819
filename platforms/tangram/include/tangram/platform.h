// What the map renderer asks of its host: repaints, URL fetches and font files. A host
// derives from Platform and overrides what it serves; the rest keeps these defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tangram/log.h"
#include "tangram/url.h"

namespace Tangram {

// A font file by path (relative paths are tried against the working directory, then the
// executable's folder) or a font held in memory.
class FontSourceHandle {
 public:
  FontSourceHandle() = default;
  explicit FontSourceHandle(Url path) : m_path(std::move(path)) {}
  explicit FontSourceHandle(std::vector<char> data) : m_data(std::move(data)) {}
  const Url& path() const { return m_path; }
  const std::vector<char>& data() const { return m_data; }
  bool isValid() const { return !m_path.isEmpty() || !m_data.empty(); }

 private:
  Url m_path;
  std::vector<char> m_data;
};

// Hooks the host defines besides logMsg and logWarning (tangram/log.h).
void setCurrentThreadPriority(int priority);  // each tile worker calls it as it starts
void initGLExtensions();                      // called once a new GL context is current

namespace Hardware {
// Whether glMapBuffer may be used; set by initGLExtensions.
extern std::atomic<bool> supportsMapBuffer;
}  // namespace Hardware

class Platform {
 public:
  Platform() = default;
  virtual ~Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Asks the host for one more frame; called from any of the renderer's threads.
  virtual void requestRender() const = 0;
  virtual void setContinuousRendering(bool continuous) { m_continuous = continuous; }
  virtual bool isContinuousRendering() const { return m_continuous; }
  // The callback runs on a thread of the host's choosing, never after cancelUrlRequest
  // has returned for its handle.
  virtual UrlRequestHandle startUrlRequest(Url url, UrlCallback callback) = 0;
  virtual void cancelUrlRequest(UrlRequestHandle handle) = 0;
  virtual FontSourceHandle systemFont(const std::string& name, const std::string& weight,
                                      const std::string& face) const;
  virtual std::vector<FontSourceHandle> systemFontFallbacksHandle() const { return {}; }

 private:
  std::atomic<bool> m_continuous{false};
};

}  // namespace Tangram
