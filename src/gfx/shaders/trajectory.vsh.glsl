// A black line that fades with the age of its points: opaque when new, 0.5 at 15 s, down to
// 0.1 at 27 s and beyond. The age is measured from the aircraft's newest point.
attribute vec3 a_position;
attribute float a_time;
uniform mat4 u_mvp;
uniform float u_timeNow;
varying float v_alpha;

const float kTraceLengthS = 30.0;
const float kMinAlpha = 0.1;

void main() {
  gl_Position = u_mvp * vec4(a_position, 1.0);
  float age = abs(u_timeNow - a_time);
  float a = age <= kTraceLengthS ? (kTraceLengthS - age) / kTraceLengthS : 0.0;
  v_alpha = max(kMinAlpha, a);
}
