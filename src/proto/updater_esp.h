// Programming the WIFI module: ESP_BEGIN; the RAM and RAM_DATA partitions (PROGRAM_BEGIN,
// PROGRAM_DATA per chunk) and their PROGRAM_FINISH; then each flash partition in file order
// and one PROGRAM_FINISH for them all. Only flash chunks move the progress. Module state:
// one update at a time.
#pragma once

#include <cstdint>

#include "proto/updater_lib.h"

// Blocks of types 1, 2 and 3 all present.
bool updaterEspInFile(const uint8_t* container);
bool updaterEspInit(_tUpdaterContext* context, const uint8_t* container);
bool updaterEspAfterBegin(_tUpdaterContext* context, const uint8_t* container);
bool updaterEspAfterProgramBegin(_tUpdaterContext* context, const uint8_t* container);
bool updaterEspAfterProgramData(_tUpdaterContext* context, const uint8_t* container);
// `finished` is set once the flash partitions are finished: the module is done.
bool updaterEspAfterProgramFinish(_tUpdaterContext* context, const uint8_t* container,
                                  bool* finished);
bool updaterEspSendBlockHead(_tUpdaterContext* context, const uint8_t* block);
bool updaterEspSendBlockChunk(_tUpdaterContext* context, const uint8_t* block, uint32_t chunkIndex);
