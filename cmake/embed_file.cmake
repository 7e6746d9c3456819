# Writes the bytes of IN as a C++ array NAME_data with their count NAME_size into OUT.
# Run by travonel_embed at build time, so an edited shader or model is embedded again.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}: do not edit.\n"
  "extern const unsigned char ${NAME}_data[] = {\n  ${bytes}\n};\n"
  "extern const unsigned ${NAME}_size = ${size};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
