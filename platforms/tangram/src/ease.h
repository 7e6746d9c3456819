// Eases of one camera value and the fling that follows a drag.
#pragma once

#include <functional>

#include "tangram/map.h"

namespace Tangram {

double easeProgress(EaseType type, double t);  // t in [0, 1] to progress in [0, 1]

class tEase {
 public:
  tEase() = default;
  tEase(double from, double to, double seconds, EaseType type, std::function<void(double)> apply)
      : m_from(from), m_to(to), m_seconds(seconds), m_type(type), m_apply(std::move(apply)) {}
  bool active() const { return static_cast<bool>(m_apply); }
  // Advances by dt seconds and applies the value; ends itself after its last step.
  void step(double dt);
  void cancel() { m_apply = nullptr; }

 private:
  double m_from = 0.0;
  double m_to = 0.0;
  double m_seconds = 0.0;
  double m_elapsed = 0.0;
  EaseType m_type = EaseType::linear;
  std::function<void(double)> m_apply;
};

}  // namespace Tangram
