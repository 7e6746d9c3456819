#include "ease.h"

#include <algorithm>
#include <cmath>

namespace Tangram {

double easeProgress(EaseType type, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch (type) {
    case EaseType::linear:
      return t;
    case EaseType::cubic:
      return t < 0.5 ? 4.0 * t * t * t : 1.0 - std::pow(-2.0 * t + 2.0, 3.0) / 2.0;
    case EaseType::quint:
      return t < 0.5 ? 16.0 * std::pow(t, 5.0) : 1.0 - std::pow(-2.0 * t + 2.0, 5.0) / 2.0;
    case EaseType::sine:
      return 0.5 - 0.5 * std::cos(t * 3.14159265358979323846);
  }
  return t;
}

void tEase::step(double dt) {
  if (!m_apply) return;
  m_elapsed += std::max(0.0, dt);
  const double t = m_seconds > 0.0 ? m_elapsed / m_seconds : 1.0;
  auto apply = m_apply;  // the setter may cancel this ease
  if (t >= 1.0) m_apply = nullptr;
  apply(m_from + (m_to - m_from) * easeProgress(m_type, t));
}

}  // namespace Tangram
