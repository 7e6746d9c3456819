// The atlas holds a text's outline coverage in red and its fill coverage in green (in alpha
// where GL has no two-channel textures): the outline bounds the visible shape and the fill
// blends in inside it.
uniform sampler2D u_texChar;
uniform float u_fillFromAlpha;
varying vec2 v_texCoords;
varying vec4 v_fill;
varying vec3 v_stroke;

void main() {
#if __VERSION__ < 130
  vec4 glyph = texture2D(u_texChar, v_texCoords);
#else
  vec4 glyph = texture(u_texChar, v_texCoords);
#endif
  float fill = mix(glyph.g, glyph.a, u_fillFromAlpha);
  gl_FragColor = vec4(mix(v_stroke, v_fill.rgb, fill), glyph.r * v_fill.a);
}
