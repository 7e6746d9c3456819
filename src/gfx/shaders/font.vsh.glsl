// Text labels: one screen-space quad per text, its image in an atlas; every text of a frame
// is drawn in one batch, so its colours and opacity travel with its vertices.
attribute vec4 a_pos;     // xy: pixels from the top-left corner; zw: atlas coordinates
attribute vec4 a_fill;    // rgb: fill colour; a: the text's opacity
attribute vec3 a_stroke;  // outline colour
uniform mat4 u_vp;
varying vec2 v_texCoords;
varying vec4 v_fill;
varying vec3 v_stroke;

void main() {
  gl_Position = u_vp * vec4(a_pos.xy, 0.0, 1.0);
  v_texCoords = a_pos.zw;
  v_fill = a_fill;
  v_stroke = a_stroke;
}
