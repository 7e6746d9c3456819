// Programming a microcontroller image (the host's, block type 8, or the device's, type 7):
// PC_SLIP_UC_PROGRAM_BEGIN, one PC_SLIP_UC_PROGRAM_DATA per whole chunk, then
// PC_SLIP_UC_PROGRAM_END, one command per answer. Module state: one update at a time.
#pragma once

#include <cstdint>

#include "proto/updater_lib.h"

bool updaterUcInFile(const uint8_t* container, bool host);
// Each sends the next command; false when the image block is missing or it cannot be sent.
bool updaterUcInit(_tUpdaterContext* context, const uint8_t* container, bool host);
bool updaterUcAfterProgramBegin(_tUpdaterContext* context, const uint8_t* container, bool host);
bool updaterUcAfterProgramData(_tUpdaterContext* context, const uint8_t* container, bool host);
