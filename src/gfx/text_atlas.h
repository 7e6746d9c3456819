// Room for text images in one texture: rows of a few heights, each handing out and taking
// back spans of its width. The texture only grows downwards, up to a limit. No GL here.
#pragma once

#include <optional>
#include <vector>

class tTextAtlas {
 public:
  static constexpr int kRowStep = 4;  // row heights are multiples of this, so similar texts share rows

  struct tRect {
    int x, y, width, height;
  };

  tTextAtlas(int width, int maxHeight) : m_width(width), m_maxHeight(maxHeight) {}

  // Room for a width x height image; none when the atlas is full.
  std::optional<tRect> allocate(int width, int height);
  // Gives a rectangle from allocate() back.
  void release(tRect const& rect);
  // No rectangle is handed out.
  bool empty() const { return m_allocated == 0; }
  int width() const { return m_width; }
  // The rows in use reach down to here.
  int usedHeight() const { return m_usedHeight; }
  void clear();

 private:
  struct tSpan {
    int from, to;
  };
  struct tRow {
    int y, height;
    std::vector<tSpan> free;  // sorted, never touching
  };

  int m_width;
  int m_maxHeight;
  int m_usedHeight = 0;
  int m_allocated = 0;  // rectangles handed out and not given back
  std::vector<tRow> m_rows;
};
