varying float v_diffuse;
varying float v_specular;
varying vec3 v_color;

void main() {
  gl_FragColor = vec4(min(v_color + v_specular, 1.0), min(0.2 + v_diffuse * 0.3, 1.0));
}
