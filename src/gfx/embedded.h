// The shaders and models compiled into the program (see src/gfx/shaders and src/gfx/models).
// No array ends in a NUL byte: its _size delimits it.
#pragma once

#define TRAVONEL_EMBEDDED(name)                \
  extern const unsigned char name##_data[]; \
  extern const unsigned name##_size;

TRAVONEL_EMBEDDED(incbin_plane_vsh_glsl)
TRAVONEL_EMBEDDED(incbin_plane_fsh_glsl)
TRAVONEL_EMBEDDED(incbin_sphere_vsh_glsl)
TRAVONEL_EMBEDDED(incbin_sphere_fsh_glsl)
TRAVONEL_EMBEDDED(incbin_trajectory_vsh_glsl)
TRAVONEL_EMBEDDED(incbin_trajectory_fsh_glsl)
TRAVONEL_EMBEDDED(incbin_font_vsh_glsl)
TRAVONEL_EMBEDDED(incbin_font_fsh_glsl)
TRAVONEL_EMBEDDED(incbin_disk_obj)
TRAVONEL_EMBEDDED(incbin_plane_obj)
TRAVONEL_EMBEDDED(incbin_sphere_obj)

#undef TRAVONEL_EMBEDDED
