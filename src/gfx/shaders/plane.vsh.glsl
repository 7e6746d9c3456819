// Aircraft and disk models, flat and unlit: the outline shell in the outline colour, the
// body in its own colour (a constant for one draw, per vertex when many are batched).
attribute vec3 a_position;
attribute float a_color;
attribute vec3 a_mainColor;
uniform mat4 u_mvp;
uniform vec3 u_outlineColor;
varying vec3 v_color;

void main() {
  v_color = mix(u_outlineColor, a_mainColor, a_color);
  gl_Position = u_mvp * vec4(a_position, 1.0);
}
