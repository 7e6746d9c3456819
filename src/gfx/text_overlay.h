// Short outlined texts in screen space over the map (the aircraft labels). The font's glyphs
// are rasterised with FreeType, filled and stroked, once per text size; each text is
// composed into one image in an atlas texture when its text or size changes, and a frame
// draws every visible text as one quad, a batch per run of texts of the same colours, in
// draw-list order (later texts over earlier). A text is a shared object its owner changes in
// place; the overlay keeps the draw list. GUI thread only, with the GL context current.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "gfx/shader.h"
#include "gfx/text_atlas.h"
#include "gfx/text_layout.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

class tTextOverlay {
 public:
  static constexpr unsigned kPixelSize = 14;  // the labels' size; made at construction
  static constexpr unsigned kOutlinePx = 2;   // stroke radius of the outline
  // Where the font is looked for: the program's own copy relative to the working directory,
  // then the system's.
  static std::vector<std::string> defaultFontPaths();

  // What became of a text's image at its last placing.
  enum class tPlacement {
    kNotTried,
    kPlaced,   // in the atlas
    kNoInk,    // nothing to draw
    kFull,     // no room now; tried again next frame
    kTooWide,  // wider than the atlas: never fits
  };

  class tText {
   public:
    tText(tTextOverlay* overlay, std::string const& text, float size, glm::vec4 const& colour,
          glm::vec3 const& stroke, int x, int y)
        : m_overlay(overlay), m_text(text), m_size(size), m_colour(colour), m_stroke(stroke), m_x(x), m_y(y) {}

    void setText(std::string const& text) { m_text = text; }
    void setColor(glm::vec4 colour) { m_colour = colour; }
    void setAlpha(float alpha) { m_alpha = alpha; }  // 0 hides the text
    void setPosition(int x, int y) {  // x: the text's centre; y: its baseline
      m_x = x;
      m_y = y;
    }

    tTextOverlay* overlay() const { return m_overlay; }
    std::string const& text() const { return m_text; }
    float size() const { return m_size; }  // height in pixels
    float alpha() const { return m_alpha; }
    glm::vec4 colour() const { return m_colour; }
    glm::vec3 stroke() const { return m_stroke; }
    int x() const { return m_x; }
    int y() const { return m_y; }

   private:
    friend class tTextOverlay;
    // Its image in the atlas, as last composed.
    struct tCached {
      std::string text;
      unsigned pixelSize = 0;
      tPlacement placement = tPlacement::kNotTried;
      tTextAtlas::tRect rect{};
      int left = 0;
      int top = 0;
    };

    tTextOverlay* m_overlay;
    std::string m_text;
    float m_size;
    float m_alpha = 1.0f;
    glm::vec4 m_colour;  // fill; the fourth component is not used
    glm::vec3 m_stroke;
    int m_x;
    int m_y;
    tCached m_cached;
  };
  using tTextPtr = std::shared_ptr<tText>;

  tTextOverlay(int width, int height);
  tTextOverlay(int width, int height, std::vector<std::string> const& fontPaths);
  ~tTextOverlay();
  tTextOverlay(tTextOverlay const&) = delete;
  tTextOverlay& operator=(tTextOverlay const&) = delete;

  // A new text with alpha 1, drawn last (over all others).
  tTextPtr addText(std::string const& text, float size, glm::vec4 const& colour,
                   glm::vec3 const& stroke, int x, int y);
  // Removes the text (by identity); the others keep their order. Unknown texts change nothing.
  void removeText(tTextPtr const& text);
  void removeTexts(std::vector<tTextPtr> const& texts);
  // Moves the text to the end of the draw list; unknown texts change nothing.
  void moveTextToFront(tTextPtr const& text);
  void setSize(int width, int height);
  void render();

  // False when the font or the program could not be made: nothing is drawn then.
  bool isValid() const { return m_face != nullptr && m_shader.isValid(); }
  std::vector<tTextPtr> const& texts() const { return m_texts; }
  // The glyphs at a pixel size, made on first use (the labels' size at construction).
  tGlyphSet const& glyphs(unsigned pixelSize);

 private:
  bool loadFont(std::vector<std::string> const& fontPaths);
  tGlyphSet makeGlyphSet(unsigned pixelSize);
  void lookUpVariables();
  void forget(tText& text);
  // Composes the text's image into the atlas if its text or size changed, or if there was no
  // room for it before.
  tPlacement place(tText& text);
  void growTexture(int neededHeight);
  void upload(tTextAtlas::tRect const& rect);

  FT_LibraryRec_* m_library = nullptr;
  FT_FaceRec_* m_face = nullptr;
  tShader m_shader;
  std::map<unsigned, tGlyphSet> m_glyphSets;
  std::vector<tTextPtr> m_texts;
  int m_width;
  int m_height;

  tTextAtlas m_atlas;
  std::vector<uint8_t> m_atlasPixels;  // the texture's copy: two bytes a pixel
  unsigned m_texture = 0;
  int m_textureHeight = 0;
  bool m_rgTextures = false;  // else luminance-alpha: the fill is in alpha
  bool m_fullReported = false;  // until the atlas is empty again

  unsigned m_vertexBuffer = 0;
  unsigned m_indexBuffer = 0;
  size_t m_indexQuads = 0;  // quads the index buffer covers
  // Consecutive texts of one fill and outline colour, drawn by one call.
  struct tRun {
    glm::vec3 fill;
    glm::vec3 stroke;
    size_t firstQuad;
    size_t quads;
  };

  int m_posAttrib = -1;
  int m_alphaAttrib = -1;
  int m_fillUniform = -1;
  int m_strokeUniform = -1;
  int m_vpUniform = -1;
  int m_texUniform = -1;
  int m_fillFromAlphaUniform = -1;
  std::vector<const tText*> m_drawn;  // the frame's texts with their images in the atlas
  std::vector<float> m_vertices;  // reused from frame to frame
  std::vector<tRun> m_runs;
};
