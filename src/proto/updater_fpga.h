// Programming the FPGA: FPGA_BEGIN; NVCM0 written, its usercode (FPGA_META), NVCM0
// verified; NVCM1 written and verified unless it has no pages; FPGA_END. Progress runs
// through four bands (two without NVCM1). Module state: one update at a time.
#pragma once

#include <cstdint>

#include "proto/updater_lib.h"

// Blocks of types 4, 5 and 6 all present.
bool updaterFpgaInFile(const uint8_t* container);
bool updaterFpgaInit(_tUpdaterContext* context, const uint8_t* container);
bool updaterFpgaAfterBegin(_tUpdaterContext* context, const uint8_t* container);
bool updaterFpgaAfterProgramBegin(_tUpdaterContext* context, const uint8_t* container);
bool updaterFpgaAfterProgramData(_tUpdaterContext* context, const uint8_t* container);
bool updaterFpgaAfterUsercode(_tUpdaterContext* context, const uint8_t* container);
void updaterFpgaAfterEnd(_tUpdaterContext* context);
// Starts writing (phase 1) or verifying (phase 0) the NVCM block with the index.
bool updaterFpgaWriteVerifyBegin(_tUpdaterContext* context, const uint8_t* container,
                                 int16_t blockIndex, uint8_t phase);
bool updaterFpgaSendNextDataChunk(_tUpdaterContext* context, const uint8_t* container);
