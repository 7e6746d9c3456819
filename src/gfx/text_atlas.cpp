/*
 * Hands out rectangles of a fixed-width texture and takes them back. allocate rounds the height up
 * to a row height, then uses first fit among the free spans of rows of that height. When no span
 * fits, it opens a new row below the used height. release finds the row by y and puts the span
 * back, merging it with neighbours that touch. Rows are never removed except by clear.
 */
#include "gfx/text_atlas.h"

#include <algorithm>

std::optional<tTextAtlas::tRect> tTextAtlas::allocate(int width, int height) {
  if (width <= 0 || height <= 0 || width > m_width) return std::nullopt;
  // Rounds up to a multiple of kRowStep: a height of 13 gets a 16-pixel row.
  const int rowHeight = (height + kRowStep - 1) / kRowStep * kRowStep;
  for (tRow& row : m_rows) {
    if (row.height != rowHeight) continue;
    for (auto span = row.free.begin(); span != row.free.end(); ++span) {
      if (span->to - span->from < width) continue;
      const tRect rect{span->from, row.y, width, height};
      span->from += width;
      // The rectangle is cut from the left of the span; an exhausted span is dropped so no empty
      // spans remain.
      if (span->from == span->to) row.free.erase(span);
      ++m_allocated;
      return rect;
    }
  }
  if (m_usedHeight + rowHeight > m_maxHeight) return std::nullopt;
  // The new row's free span starts right of the rectangle just placed.
  m_rows.push_back({m_usedHeight, rowHeight, {{width, m_width}}});
  if (width == m_width) m_rows.back().free.clear();
  const tRect rect{0, m_usedHeight, width, height};
  m_usedHeight += rowHeight;
  ++m_allocated;
  return rect;
}

void tTextAtlas::release(tRect const& rect) {
  // Rows are made top to bottom: sorted by y.
  const auto row = std::lower_bound(m_rows.begin(), m_rows.end(), rect.y,
                                    [](tRow const& r, int y) { return r.y < y; });
  // A rectangle whose y starts no row is ignored and leaves the count unchanged.
  if (row == m_rows.end() || row->y != rect.y) return;
  --m_allocated;
  std::vector<tSpan>& free = row->free;
  const auto next = std::lower_bound(free.begin(), free.end(), rect.x,
                                     [](tSpan const& span, int x) { return span.from < x; });
  auto it = free.insert(next, {rect.x, rect.x + rect.width});
  // Merges with the following span. Free {0,10},{20,30} and release of x=10, width 10 becomes
  // {10,30}, then {0,30} through the previous-span merge below.
  if (it + 1 != free.end() && (it + 1)->from == it->to) {
    it->to = (it + 1)->to;
    free.erase(it + 1);
  }
  if (it != free.begin() && (it - 1)->to == it->from) {
    (it - 1)->to = it->to;
    free.erase(it);
  }
}

void tTextAtlas::clear() {
  m_rows.clear();
  // Only the bookkeeping is reset; the texture's pixels are not touched.
  m_usedHeight = 0;
  m_allocated = 0;
}
