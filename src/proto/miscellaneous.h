// Small helpers that belong to no other module.
#pragma once

// Appends ",<CRC_16 in upper-case hex>\r\n" to the text; returns the characters appended.
int MISC_add_crc_str(char* text);
// out[i] = start + i * step for i below count.
void MISC_create_pointers_array(int* out, int start, int step, int count);
int MISC_check_endian();  // 1 on a little-endian host
void MISC_do_nothing();
