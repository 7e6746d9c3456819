// The atlas holds a text's outline coverage in red and its fill coverage in green (in alpha
// where GL has no two-channel textures): the outline bounds the visible shape and the fill
// blends in inside it.
uniform sampler2D u_texChar;
uniform float u_fillFromAlpha;
uniform vec3 u_fillColor;
uniform vec3 u_strokeColor;
varying vec2 v_texCoords;
varying float v_alpha;

void main() {
#if __VERSION__ < 130
  vec4 glyph = texture2D(u_texChar, v_texCoords);
#else
  vec4 glyph = texture(u_texChar, v_texCoords);
#endif
  float fill = mix(glyph.g, glyph.a, u_fillFromAlpha);
  gl_FragColor = vec4(mix(u_strokeColor, u_fillColor, fill), glyph.r * v_alpha);
}
