// A vector map: a scene file (YAML) names the colours, the start view, the tile sources
// and the layer styles; tiles come from MBTiles files or URL templates and are decoded
// and tessellated on worker threads; a Natural Earth world base is drawn wherever no tile
// has data. All calls run on the thread that owns the GL context, except where noted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "tangram/platform.h"
#include "tangram/view.h"

namespace Tangram {

// Changes one value of the scene file before it is read: `path` is dot-separated
// ("global.sdk_mapzen_api_key", "sources.osm.mbtiles"), `value` a YAML scalar.
struct SceneUpdate {
  std::string path;
  std::string value;
  SceneUpdate() = default;
  SceneUpdate(std::string p, std::string v) : path(std::move(p)), value(std::move(v)) {}
};

enum class EaseType : int { linear = 0, cubic = 1, quint = 2, sine = 3 };

class tMapImpl;

class Map {
 public:
  explicit Map(std::shared_ptr<Platform> platform);
  ~Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // Reads the scene on a loader thread; the next update() after it is read takes it over.
  // A scene that cannot be read is logged once and the map goes on with the one it had.
  void loadSceneAsync(const std::string& url, bool useScenePosition = false,
                      const std::vector<SceneUpdate>& updates = {});
  // Reloads the current scene with these changes on top of those given so far.
  void updateSceneAsync(const std::vector<SceneUpdate>& updates);

  void setupGL();
  void resize(int width, int height);
  // Advances eases and flings by dt seconds (an absurd dt is clamped) and takes over what
  // the worker threads finished; true while something still moves or loads.
  bool update(float dt);
  void render();

  // Gestures in screen pixels. The ground point under the pointer stays under it.
  void handlePanGesture(float startX, float startY, float endX, float endY);
  void handleFlingGesture(float x, float y, float velocityX, float velocityY);
  void handlePinchGesture(float x, float y, float scale, float velocity);
  void handleRotateGesture(float x, float y, float radians);
  void cancelCameraAnimation();

  void setPosition(double lng, double lat);
  void setPositionEased(double lng, double lat, float seconds, EaseType ease = EaseType::quint);
  void getPosition(double& lng, double& lat) const;
  void setZoom(float zoom);
  void setZoomEased(float zoom, float seconds, EaseType ease = EaseType::quint);
  float getZoom() const;
  void setRotation(float radians);
  void setRotationEased(float radians, float seconds, EaseType ease = EaseType::quint);
  float getRotation() const;
  void setTilt(float radians);
  void setTiltEased(float radians, float seconds, EaseType ease = EaseType::quint);
  float getTilt() const;
  bool isAnimating() const;

  int getViewportWidth() const;
  int getViewportHeight() const;

  // False when the point lies above the horizon (lng, lat are then far out on its bearing).
  bool screenPositionToLngLat(double x, double y, double* lng, double* lat);
  // False when the point lies outside the viewport or behind the camera.
  bool lngLatToScreenPosition(double lng, double lat, double* x, double* y);
  bool lngLatAltToScreenPosition(double lng, double lat, double alt, double* x, double* y);
  // Mercator metres relative to the view centre, valid for the frame it is taken in.
  void lngLatToGlPosition(double lng, double lat, double* x, double* y);
  glm::mat4 getViewProjectionMatrix();
  glm::vec3 getViewPosition();
  // Points the scene's tile source `source` at a local MBTiles file.
  void setMBTiles(const char* source, const char* path);

  Platform& getPlatform();
  const View& getView() const;

 private:
  std::unique_ptr<tMapImpl> m_impl;
};

}  // namespace Tangram
