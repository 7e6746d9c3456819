/*
 * Draws screen-space text labels over the map. FreeType renders each byte's glyph twice per pixel
 * size, stroked and plain, into two-channel coverage images kept per size. place composes a text's
 * image, gets room for it from tTextAtlas, copies it into m_atlasPixels (a CPU copy of the atlas
 * texture) and uploads that rectangle. render places every visible text first, then builds one
 * quad per text and draws the quads in runs of equal colours with a pixel orthographic projection.
 * Texts are shared pointers in m_texts, and their order is the drawing order.
 */
#include "gfx/text_overlay.h"

#include <epoxy/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_set>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <wx/filefn.h>
#include <wx/log.h>

#include "gfx/embedded.h"
#include "gfx/gl_helpers.h"

namespace {

constexpr int kLastCode = 254;      // 0xFF gets no glyph
constexpr int kSubpixels = 64;      // FreeType lengths come in 1/64 pixel
constexpr unsigned kMaxPixelSize = 256;  // larger texts are drawn at this size
constexpr int kAtlasWidth = 2048;   // several dozen labels a row
constexpr int kFirstTextureHeight = 256;
constexpr int kMaxTextureHeight = 16384;  // about twenty thousand labels
constexpr int kChannels = 2;
constexpr int kCornersPerQuad = 4;
constexpr int kIndicesPerQuad = 6;
constexpr uint16_t kQuadCorners[kIndicesPerQuad] = {0, 1, 2, 2, 3, 0};  // two triangles

// a_pos reads the first four floats as (x, y, u, v); a_alpha reads the fifth. That makes 20 bytes
// per corner.
constexpr int kFloatsPerCorner = 5;  // x, y, u, v, opacity
constexpr GLsizei kCornerStride = kFloatsPerCorner * sizeof(float);

// The coverage bitmap of the character's glyph, stroked when a stroker is given; false when
// FreeType could not load, stroke or render it.
bool renderGlyph(FT_Face face, unsigned code, FT_Stroker stroker, FT_Bitmap& bitmap, FT_Glyph& glyph) {
  // If a step after FT_Get_Glyph fails, glyph still holds a glyph, and the caller must free it
  // with FT_Done_Glyph, as makeGlyphSet does.
  glyph = nullptr;
  if (FT_Load_Char(face, code, FT_LOAD_DEFAULT) != 0) return false;
  if (FT_Get_Glyph(face->glyph, &glyph) != 0) return false;
  // With destroy set, a successful stroke replaces glyph by the stroked copy and frees the
  // original.
  if (stroker != nullptr && FT_Glyph_Stroke(&glyph, stroker, 1) != 0) return false;
  if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) return false;
  // The bitmap points into the glyph's memory, so it is valid only until that glyph is freed.
  bitmap = reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap;
  return true;
}

uint8_t coverage(FT_Bitmap const& bitmap, unsigned row, unsigned column) {
  // pitch is the byte length of a bitmap row, which may be larger than its width.
  return bitmap.buffer[static_cast<std::ptrdiff_t>(row) * bitmap.pitch + column];
}

// Binds a texture to unit 0 for the overlay's own work and puts back what was there.
class tTextureBinding {
 public:
  explicit tTextureBinding(unsigned texture) {
    // The unit is switched first, so the binding saved and restored is unit 0's. The destructor
    // puts back the binding before the unit for the same reason.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &m_unit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture);
    glBindTexture(GL_TEXTURE_2D, texture);
  }
  ~tTextureBinding() {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_texture));
    glActiveTexture(static_cast<GLenum>(m_unit));
  }
  tTextureBinding(tTextureBinding const&) = delete;
  tTextureBinding& operator=(tTextureBinding const&) = delete;

 private:
  GLint m_unit = GL_TEXTURE0;
  GLint m_texture = 0;
};

// Sets the unpacking of a rectangle out of a wider image and puts the renderer's back.
class tUnpackRect {
 public:
  tUnpackRect(int rowLength, int skipPixels, int skipRows) {
    // All four values are read before any is changed, so the destructor restores the renderer's
    // settings exactly.
    for (size_t i = 0; i < kNames.size(); ++i) glGetIntegerv(kNames[i], &m_saved[i]);
    // An alignment of 1 is needed because rows are width times two bytes and are not padded to
    // four. A row length of 0 means rows as wide as the upload.
    const GLint values[] = {1, rowLength, skipPixels, skipRows};
    for (size_t i = 0; i < kNames.size(); ++i) glPixelStorei(kNames[i], values[i]);
  }
  ~tUnpackRect() {
    for (size_t i = 0; i < kNames.size(); ++i) glPixelStorei(kNames[i], m_saved[i]);
  }
  tUnpackRect(tUnpackRect const&) = delete;
  tUnpackRect& operator=(tUnpackRect const&) = delete;

 private:
  static constexpr std::array<GLenum, 4> kNames = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH,
                                                   GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS};
  std::array<GLint, 4> m_saved{};
};

}  // namespace

std::vector<std::string> tTextOverlay::defaultFontPaths() {
  return {"tangram/old/fonts/roboto-regular.ttf",
          "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"};
}

tTextOverlay::tTextOverlay(int width, int height) : tTextOverlay(width, height, defaultFontPaths()) {}

tTextOverlay::tTextOverlay(int width, int height, std::vector<std::string> const& fontPaths)
    : m_width(width), m_height(height), m_atlas(kAtlasWidth, kMaxTextureHeight) {
  // On a failure here or in loadFont, the constructor returns with no shader, texture or buffers
  // made.
  if (FT_Init_FreeType(&m_library) != 0) {
    m_library = nullptr;
    wxLogError("FT Could not init FreeType Library");
    return;
  }
  if (!loadFont(fontPaths)) return;
  m_shader = tShader(incbin_font_vsh_glsl_data, incbin_font_vsh_glsl_size, incbin_font_fsh_glsl_data,
                     incbin_font_fsh_glsl_size);
  // Builds the default size's glyph set at construction, before any text is placed.
  glyphs(kPixelSize);
  // RG8 textures need GL 3.0 or the extension. Otherwise luminance-alpha is used, and render tells
  // the shader to take the fill from alpha.
  m_rgTextures = epoxy_gl_version() >= 30 || epoxy_has_gl_extension("GL_ARB_texture_rg");
  glGenTextures(1, &m_texture);
  {
    tTextureBinding binding(m_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Texts are drawn at their own size on whole pixels: one texel a pixel.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  // Allocates the texture storage at its first height; the atlas rows start at y 0.
  growTexture(kFirstTextureHeight);
  glGenBuffers(1, &m_vertexBuffer);
  glGenBuffers(1, &m_indexBuffer);
  lookUpVariables();
  GL_HERE.isError();
}

tTextOverlay::~tTextOverlay() {
  m_texts.clear();
  // The face is released before the library that created it.
  if (m_face != nullptr) FT_Done_Face(m_face);
  if (m_library != nullptr) FT_Done_FreeType(m_library);
  m_shader.dealloc();
  for (unsigned buffer : {m_vertexBuffer, m_indexBuffer}) {
    if (buffer != 0) GL_HERE.deleteBuffer(buffer);
  }
  if (m_texture != 0) glDeleteTextures(1, &m_texture);
}

bool tTextOverlay::loadFont(std::vector<std::string> const& fontPaths) {
  for (std::string const& path : fontPaths) {
    // Paths are tried in order. A face that opens but rejects the pixel size is freed before the
    // next path is tried.
    if (FT_New_Face(m_library, path.c_str(), 0, &m_face) != 0) {
      m_face = nullptr;
      continue;
    }
    if (FT_Set_Pixel_Sizes(m_face, 0, kPixelSize) == 0) return true;
    FT_Done_Face(m_face);
    m_face = nullptr;
  }
  // Only the first path is named, together with the working directory against which relative paths
  // were resolved.
  wxLogError("Can't load font '%s' @ '%s'\n", fontPaths.empty() ? std::string() : fontPaths.front(),
             wxGetCwd());
  return false;
}

tGlyphSet const& tTextOverlay::glyphs(unsigned pixelSize) {
  auto found = m_glyphSets.find(pixelSize);
  // Each pixel size is rendered once and then kept for the overlay's lifetime.
  if (found == m_glyphSets.end()) found = m_glyphSets.emplace(pixelSize, makeGlyphSet(pixelSize)).first;
  return found->second;
}

tGlyphSet tTextOverlay::makeGlyphSet(unsigned pixelSize) {
  tGlyphSet set;
  set.pixelSize = pixelSize;
  // With no face, or with a size it rejects, the set is all zero: every text at this size composes
  // empty and is placed as kNoInk.
  if (m_face == nullptr || FT_Set_Pixel_Sizes(m_face, 0, pixelSize) != 0) return set;
  FT_Stroker stroker = nullptr;
  if (FT_Stroker_New(m_library, &stroker) != 0) stroker = nullptr;
  if (stroker != nullptr) {
    // The outline radius is kOutlinePx pixels, given in 1/64 pixel, with round caps and joins.
    FT_Stroker_Set(stroker, kOutlinePx * kSubpixels, FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0);
  }
  for (int code = 0; code <= kLastCode; ++code) {
    // Bytes above 0x7F are taken as Latin-1 characters.
    const unsigned charCode = static_cast<unsigned>(code);
    const char shown = code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?';
    FT_Bitmap stroked{};
    FT_Glyph strokedGlyph = nullptr;
    // Without a stroker every glyph fails here, so no text has ink.
    if (stroker == nullptr || !renderGlyph(m_face, charCode, stroker, stroked, strokedGlyph)) {
      wxLogError("FT Failed to compose Glyph %02X (%c)", code, shown);
      if (strokedGlyph != nullptr) FT_Done_Glyph(strokedGlyph);
      continue;  // an empty letter: no image, no advance
    }
    // Copied now from the glyph slot, before renderGlyph loads that same slot again for the plain
    // pass.
    const FT_Glyph_Metrics plainMetrics = m_face->glyph->metrics;
    const FT_Pos advance = m_face->glyph->advance.x;
    FT_Bitmap plain{};
    FT_Glyph plainGlyph = nullptr;
    if (!renderGlyph(m_face, charCode, nullptr, plain, plainGlyph)) {
      wxLogError("FT Failed to render Glyph %02X (%c)", code, shown);
      FT_Done_Glyph(strokedGlyph);
      if (plainGlyph != nullptr) FT_Done_Glyph(plainGlyph);
      continue;
    }
    tCoverageImage& image = set.images[static_cast<size_t>(code)];
    image.width = static_cast<int>(stroked.width);
    image.height = static_cast<int>(stroked.rows);
    image.pixels.assign(static_cast<size_t>(image.width * image.height * kChannels), 0);
    for (unsigned row = 0; row < stroked.rows; ++row) {
      for (unsigned column = 0; column < stroked.width; ++column) {
        image.pixels[(row * stroked.width + column) * kChannels] = coverage(stroked, row, column);
      }
    }
    // The plain glyph centred in the stroked one: its coverage is the fill, and where it
    // covers at all the outline is full.
    const int offsetX = (image.width - static_cast<int>(plain.width)) / 2;
    const int offsetY = (image.height - static_cast<int>(plain.rows)) / 2;
    for (unsigned row = 0; row < plain.rows; ++row) {
      for (unsigned column = 0; column < plain.width; ++column) {
        const int x = offsetX + static_cast<int>(column);
        const int y = offsetY + static_cast<int>(row);
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
        uint8_t* pixel = &image.pixels[static_cast<size_t>((y * image.width + x) * kChannels)];
        const uint8_t v = coverage(plain, row, column);
        pixel[1] = v;
        // Green holds the plain glyph's coverage; red is forced full under any fill, so the
        // outline never shows through the letter.
        if (v != 0) pixel[0] = 255;
      }
    }
    tGlyphMetrics& letter = set.metrics[static_cast<size_t>(code)];
    letter.width = static_cast<uint32_t>(image.width);
    letter.height = static_cast<uint32_t>(image.height);
    // Shifted by the offset so the plain glyph lands at its own bearing: a bearing of 1 pixel and
    // an offset of 2 give left -1.
    letter.left = static_cast<int32_t>(plainMetrics.horiBearingX / kSubpixels) - offsetX;
    // The stroked image's top lies offsetY above the plain glyph's top, so it is added here rather
    // than subtracted.
    letter.top = static_cast<int32_t>(plainMetrics.horiBearingY / kSubpixels) + offsetY;
    letter.advance = static_cast<uint32_t>(advance) & 0xFFFFu;
    FT_Done_Glyph(strokedGlyph);
    FT_Done_Glyph(plainGlyph);
  }
  if (stroker != nullptr) FT_Stroker_Done(stroker);
  return set;
}

void tTextOverlay::lookUpVariables() {
  // The operator unsigned yields 0 for an invalid shader, and then no location is looked up.
  const int program = static_cast<int>(static_cast<unsigned>(m_shader));
  if (program == 0) return;
  m_posAttrib = GL_HERE.getAttrib(program, "a_pos");
  m_alphaAttrib = GL_HERE.getAttrib(program, "a_alpha");
  m_fillUniform = GL_HERE.getUniform(program, "u_fillColor");
  m_strokeUniform = GL_HERE.getUniform(program, "u_strokeColor");
  m_vpUniform = GL_HERE.getUniform(program, "u_vp");
  m_texUniform = GL_HERE.getUniform(program, "u_texChar");
  m_fillFromAlphaUniform = GL_HERE.getUniform(program, "u_fillFromAlpha");
}

tTextOverlay::tTextPtr tTextOverlay::addText(std::string const& text, float size,
                                             glm::vec4 const& colour, glm::vec3 const& stroke,
                                             int x, int y) {
  // Appended last, so the new text is drawn above those already present; the returned pointer is
  // the handle for removeText.
  m_texts.push_back(std::make_shared<tText>(this, text, size, colour, stroke, x, y));
  return m_texts.back();
}

void tTextOverlay::forget(tText& text) {
  // Only a placed text holds atlas room; the other outcomes hold none.
  if (text.m_cached.placement == tPlacement::kPlaced) {
    m_atlas.release(text.m_cached.rect);
    // The full-atlas message is allowed again only once no rectangle is handed out.
    if (m_atlas.empty()) m_fullReported = false;  // a full atlas is news again
  }
  // The reset cache makes the next place recompose the text.
  text.m_cached = tText::tCached{};
}

void tTextOverlay::removeText(tTextPtr const& text) {
  const auto it = std::find(m_texts.begin(), m_texts.end(), text);
  // A pointer the overlay does not hold is ignored.
  if (it == m_texts.end()) return;
  forget(**it);
  m_texts.erase(it);
}

void tTextOverlay::removeTexts(std::vector<tTextPtr> const& texts) {
  if (texts.empty()) return;
  // Raw pointers in a set let one pass over m_texts find every text to remove, and forget runs
  // once for each.
  std::unordered_set<const tText*> gone;
  for (const tTextPtr& text : texts) gone.insert(text.get());
  const auto kept = std::remove_if(m_texts.begin(), m_texts.end(), [&](tTextPtr const& text) {
    if (gone.count(text.get()) == 0) return false;
    forget(*text);
    return true;
  });
  m_texts.erase(kept, m_texts.end());
}

void tTextOverlay::moveTextToFront(tTextPtr const& text) {
  const auto it = std::find(m_texts.begin(), m_texts.end(), text);
  // Moves the text to the end of the list and keeps the others' order, so it is drawn last, on
  // top.
  if (it != m_texts.end()) std::rotate(it, it + 1, m_texts.end());
}

void tTextOverlay::setSize(int width, int height) {
  m_width = width;
  // The size is used only for render's projection.
  m_height = height;
}

void tTextOverlay::growTexture(int neededHeight) {
  // Doubles from the current height, or from 256 at first: a need of 300 rows gives 512.
  int height = std::max(m_textureHeight, kFirstTextureHeight);
  while (height < neededHeight) height *= 2;
  if (height == m_textureHeight) return;
  // The mirror is kAtlasWidth wide, so new rows are appended at its end and existing pixels keep
  // their places.
  m_atlasPixels.resize(static_cast<size_t>(kAtlasWidth) * height * kChannels, 0);
  m_textureHeight = height;
  tTextureBinding binding(m_texture);
  tUnpackRect unpack(0, 0, 0);
  const GLint internal = m_rgTextures ? GL_RG8 : GL_LUMINANCE8_ALPHA8;
  const GLenum format = m_rgTextures ? GL_RG : GL_LUMINANCE_ALPHA;
  // glTexImage2D replaces the storage, so the whole mirror is uploaded again and texts already
  // placed stay in the texture.
  glTexImage2D(GL_TEXTURE_2D, 0, internal, kAtlasWidth, height, 0, format, GL_UNSIGNED_BYTE,
               m_atlasPixels.data());
}

void tTextOverlay::upload(tTextAtlas::tRect const& rect) {
  tTextureBinding binding(m_texture);
  // Reads the rectangle out of the mirror at the same x and y it takes in the texture.
  tUnpackRect unpack(kAtlasWidth, rect.x, rect.y);
  glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x, rect.y, rect.width, rect.height,
                  m_rgTextures ? GL_RG : GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, m_atlasPixels.data());
}

tTextOverlay::tPlacement tTextOverlay::place(tText& text) {
  // Rounded and clamped: 12.4 gives 12, 0.3 gives 1, and 300 gives 256.
  const unsigned pixelSize = static_cast<unsigned>(std::clamp(std::lround(text.m_size), 1L, long{kMaxPixelSize}));
  tText::tCached& cached = text.m_cached;
  const bool same = cached.text == text.m_text && cached.pixelSize == pixelSize;
  // kNoInk, kTooWide and kPlaced are kept until the text or its pixel size changes. kNotTried and
  // kFull are tried again on every call.
  if (same && cached.placement != tPlacement::kNotTried && cached.placement != tPlacement::kFull) {
    return cached.placement;
  }
  // Gives back the old rectangle before the new image asks for room.
  forget(text);
  cached.text = text.m_text;
  cached.pixelSize = pixelSize;
  const tTextImage composed = textCompose(text.m_text, glyphs(pixelSize));
  if (composed.image.width == 0) return cached.placement = tPlacement::kNoInk;
  if (composed.image.width > m_atlas.width()) {
    wxLogError("Text too wide to draw: %d pixels, the text overlay holds at most %d: '%s'",
               composed.image.width, m_atlas.width(), text.m_text);
    return cached.placement = tPlacement::kTooWide;
  }
  const auto rect = m_atlas.allocate(composed.image.width, composed.image.height);
  // Nothing is allocated; the text is tried again on the next frame.
  if (!rect) return cached.placement = tPlacement::kFull;
  // Grows the texture before the copy, so the mirror covers the rectangle.
  if (rect->y + rect->height > m_textureHeight) growTexture(rect->y + rect->height);
  for (int row = 0; row < rect->height; ++row) {
    // Copied row by row because a mirror row is kAtlasWidth times two bytes wide.
    std::memcpy(&m_atlasPixels[(static_cast<size_t>(rect->y + row) * kAtlasWidth + rect->x) * kChannels],
                &composed.image.pixels[static_cast<size_t>(row * rect->width * kChannels)],
                static_cast<size_t>(rect->width * kChannels));
  }
  upload(*rect);
  cached.placement = tPlacement::kPlaced;
  cached.rect = *rect;
  cached.left = composed.left;
  cached.top = composed.top;
  return tPlacement::kPlaced;
}

void tTextOverlay::render() {
  if (!isValid()) return;
  m_vertices.clear();
  m_runs.clear();
  // Placing a text can grow the texture: all of the frame's texts are placed before the
  // first one's texture coordinates are worked out.
  m_drawn.clear();
  size_t noRoom = 0;
  for (const tTextPtr& text : m_texts) {
    // Invisible and empty texts are skipped but keep whatever room they already hold.
    if (text->alpha() <= 0.0f || text->text().empty()) continue;
    const tPlacement placement = place(*text);
    if (placement == tPlacement::kPlaced) m_drawn.push_back(text.get());
    if (placement == tPlacement::kFull) ++noRoom;
  }
  // Reported once, until the atlas empties again in forget.
  if (noRoom > 0 && !m_fullReported) {
    wxLogError("Text overlay full: %zu texts are not drawn", noRoom);
    m_fullReported = true;
  }
  size_t quads = 0;
  const float texelU = 1.0f / kAtlasWidth;
  // Works from the final height, since placement above may have grown the texture.
  const float texelV = 1.0f / static_cast<float>(m_textureHeight);
  for (const tText* text : m_drawn) {
    const tText::tCached& cached = text->m_cached;
    const float x0 = static_cast<float>(text->x() + cached.left);
    // x and y anchor the text's centre on its baseline; left and top from textCompose give the
    // image's corner relative to that point.
    const float y0 = static_cast<float>(text->y() + cached.top);
    const float x1 = x0 + static_cast<float>(cached.rect.width);
    const float y1 = y0 + static_cast<float>(cached.rect.height);
    const float u0 = static_cast<float>(cached.rect.x) * texelU;
    const float v0 = static_cast<float>(cached.rect.y) * texelV;
    const float u1 = static_cast<float>(cached.rect.x + cached.rect.width) * texelU;
    const float v1 = static_cast<float>(cached.rect.y + cached.rect.height) * texelV;
    // Opacity is capped at 1. The colour's fourth component is not used, because the fill below
    // takes only its first three.
    const float a = std::min(text->alpha(), 1.0f);
    const float corners[kCornersPerQuad * kFloatsPerCorner] = {x0, y0, u0, v0, a, x0, y1, u0, v1, a,
                                                                x1, y1, u1, v1, a, x1, y0, u1, v0, a};
    m_vertices.insert(m_vertices.end(), std::begin(corners), std::end(corners));
    const glm::vec3 fill(text->colour());
    // Consecutive texts with the same fill and stroke share one draw. For example, red, red, blue
    // makes two runs: quads 0 to 1 and quad 2.
    if (m_runs.empty() || m_runs.back().fill != fill || m_runs.back().stroke != text->stroke()) {
      m_runs.push_back({fill, text->stroke(), quads, 0});
    }
    ++m_runs.back().quads;
    ++quads;
  }
  // With nothing to draw, no GL state is touched.
  if (quads == 0) return;

  tGlStateGuard guard;
  tGlStateGuard::screenText();
  glUseProgram(m_shader);
  // Window pixels with the origin at the top left and y growing downwards, matching the texts' x
  // and y.
  const glm::mat4 projection = glm::ortho(0.0f, static_cast<float>(m_width),
                                          static_cast<float>(m_height), 0.0f, -1.0f, 1.0f);
  if (m_vpUniform != -1) glUniformMatrix4fv(m_vpUniform, 1, GL_FALSE, glm::value_ptr(projection));
  if (m_texUniform != -1) glUniform1i(m_texUniform, 0);
  if (m_fillFromAlphaUniform != -1) glUniform1f(m_fillFromAlphaUniform, m_rgTextures ? 0.0f : 1.0f);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_texture);

  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_vertices.size() * sizeof(float)),
               m_vertices.data(), GL_STREAM_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  // Called after the element buffer is bound, so the indices for `quads` quads are written to
  // m_indexBuffer, six per quad as the draws below read them.
  glRepeatIndices(quads, m_indexQuads, kQuadCorners, kIndicesPerQuad, kCornersPerQuad);
  if (m_posAttrib != -1) {
    glVertexAttribPointer(m_posAttrib, 4, GL_FLOAT, GL_FALSE, kCornerStride, glOffset(0));
    glEnableVertexAttribArray(m_posAttrib);
  }
  if (m_alphaAttrib != -1) {
    glVertexAttribPointer(m_alphaAttrib, 1, GL_FLOAT, GL_FALSE, kCornerStride, glOffset(4 * sizeof(float)));
    glEnableVertexAttribArray(m_alphaAttrib);
  }
  for (const tRun& run : m_runs) {
    if (m_fillUniform != -1) glUniform3fv(m_fillUniform, 1, glm::value_ptr(run.fill));
    if (m_strokeUniform != -1) glUniform3fv(m_strokeUniform, 1, glm::value_ptr(run.stroke));
    // The byte offset of a run's first quad: firstQuad times six indices of four bytes each.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(run.quads * kIndicesPerQuad), GL_UNSIGNED_INT,
                   glOffset(run.firstQuad * kIndicesPerQuad * sizeof(uint32_t)));
  }
  for (int attrib : {m_posAttrib, m_alphaAttrib}) {
    // Disabled afterwards, so later drawing does not read these arrays from the overlay's buffer.
    if (attrib != -1) glDisableVertexAttribArray(attrib);
  }
  GL_HERE.isError();
}
