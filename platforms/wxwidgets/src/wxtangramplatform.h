// The map renderer's platform on wxWidgets: repaint requests queued to the GUI thread, URL
// fetches through the renderer's URL client, and the fallback font files.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "tangram/platform.h"
#include "tangram/url_client.h"

class wxTangram;

namespace Tangram {

class wxTangramPlatform : public Platform {
 public:
  explicit wxTangramPlatform(wxTangram* canvas);
  wxTangramPlatform(wxTangram* canvas, UrlClient::Options options);
  ~wxTangramPlatform() override;

  void requestRender() const override;
  UrlRequestHandle startUrlRequest(Url url, UrlCallback callback) override;
  void cancelUrlRequest(UrlRequestHandle handle) override;
  std::vector<FontSourceHandle> systemFontFallbacksHandle() const override;

 private:
  // Set while a repaint is queued, so that a burst of requests costs one repaint. Declared
  // first so that it outlives the URL client, whose last callbacks may still ask for one.
  std::shared_ptr<std::atomic<bool>> m_repaintQueued = std::make_shared<std::atomic<bool>>(false);
  UrlClient m_urlClient;
  wxTangram* m_canvas;
};

}  // namespace Tangram
