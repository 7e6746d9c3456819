// Text labels: one screen-space quad per text, its image in an atlas. Texts of one fill and
// one outline colour are drawn in one batch, so only their opacity travels with the vertices.
attribute vec4 a_pos;    // xy: pixels from the top-left corner; zw: atlas coordinates
attribute float a_alpha; // the text's opacity
uniform mat4 u_vp;
varying vec2 v_texCoords;
varying float v_alpha;

void main() {
  gl_Position = u_vp * vec4(a_pos.xy, 0.0, 1.0);
  v_texCoords = a_pos.zw;
  v_alpha = a_alpha;
}
