// The updater's entry, its state machine and the shared progress and timer functions.
#include "proto/updater_lib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "proto/serial_layer.h"
#include "proto/slip.h"
#include "proto/updater_esp.h"
#include "proto/updater_fpga.h"
#include "proto/updater_slip_buffered.h"
#include "proto/updater_uc.h"

namespace {

enum : uint32_t {
  kStCheckBoot = 0,
  kStWaitBoot = 1,
  kStEnterConfig = 2,
  kStWaitConfig = 3,
  kStRebootToBootloader = 4,
  kStLock = 5,
  kStWaitLock = 6,
  kStHello = 7,
  kStWaitHello = 8,
  kStSendIv = 9,
  kStWaitIv = 10,
  kStHostStep = 11,
  kStHostProgram = 12,
  kStHostDone = 13,
  kStEnterDevice = 14,
  kStWaitDevice = 15,
  kStWifiStep = 16,
  kStWifiProgram = 17,
  kStWifiDone = 18,
  kStFpgaStep = 19,
  kStFpgaProgram = 20,
  kStFpgaDone = 21,
  kStDevUcStep = 22,
  kStDevUcProgram = 23,
  kStDevUcDone = 24,
  kStComponentsDone = 25,
  kStRebootDevice = 26,
  kStWaitReboot = 27,
  kStLeaveBoot = 28,
  kStDone = 29,
  // After "AT+LOCK=0": the bootloader's answer, then whether it handed over to the firmware.
  kStWaitUnlock = 30,
  kStWaitLeft = 31,
};

const char* const kAtBootQuery = "AT+BOOT?\r\n";
const char* const kAtConfigOn = "AT+CONFIG=1\r\n";
const char* const kAtConfigQuery = "AT+CONFIG?\r\n";
const char* const kAtRebootBootloader = "AT+REBOOT_BOOTLOADER\r\n";
const char* const kAtLock = "AT+LOCK=1\r\n";
const char* const kAtUnlock = "AT+LOCK=0\r\n";

constexpr int kBootQueriesFirst = 2;
constexpr int kBootQueriesAgain = 3;
constexpr int kConfigOnRepeats = 3;         // the first may be lost while the device is busy
constexpr uint32_t kBootQueryRepeatMs = 500;    // no answer yet: ask again, at most this often
constexpr uint32_t kBootQueryGiveUpMs = 2000;   // none at all: try through configuration mode
constexpr uint32_t kConfigSettleMs = 300;       // the device restarts its line in the new mode
constexpr uint32_t kConfigAnswerMs = 100;
constexpr uint32_t kRebootSettleMs = 2000;      // a reboot into the bootloader
constexpr uint32_t kLockAnswerMs = 1000;
constexpr uint32_t kUnlockAnswerMs = 1000;      // the bootloader answers an AT line at once
// A bootloader that answers "AT+BOOT=1" to a query sent this long after it was told to go
// has stayed (it may answer so while it hands over)...
constexpr uint32_t kFirmwareStartMs = 1500;
// ...and one that answers none of this many queries, half a second apart, has left the line:
// the firmware runs, maybe at its own rate, which the bootloader's does not hear.
constexpr uint8_t kLeaveBootQueries = 5;
constexpr uint32_t kDeviceBootloaderSettleMs = 1000;  // the host starts the device's bootloader
// Two honest rounds of the handshake (a device at another rate, through configuration mode
// and a reboot) take about 10 s; a device that keeps answering but never gets there is stuck.
constexpr uint32_t kHandshakeDeadlineMs = 20000;
// A request unanswered for this long is sent again: the bootloader answers most at once...
constexpr uint32_t kAnswerMs = 1000;
// ...some after erasing the flash they are about to write...
constexpr uint32_t kEraseAnswerMs = 10000;
// ...after writing out and checking a whole image...
constexpr uint32_t kFinishAnswerMs = 10000;
// ...or after starting another processor: the WIFI module's loader, the device behind a host.
constexpr uint32_t kStartAnswerMs = 5000;
// The request's own time on the line counts too: 10 bits a byte at the bootloader's rate.
constexpr uint32_t kLineBitsPerByte = 10;
constexpr uint32_t kLastProtocolWithoutHostFlag = 3;
constexpr size_t kHelloSizeWithoutHostFlag = 76;
constexpr int kShownTextLength = 11;  // of a version text's 12 bytes
constexpr uint32_t kStartDeviceBootloader = 1;
constexpr uint32_t kRebootDevice = 0;

bool atStarts(int kind, const uint8_t* buffer, const char* prefix) {
  return kind == kUpdaterInputAtLine &&
         std::strncmp(reinterpret_cast<const char*>(buffer), prefix, std::strlen(prefix)) == 0;
}

bool isPacketOf(int kind, const uint8_t* buffer, uint8_t command) {
  return kind == kUpdaterInputPacket && slipGetCmd(buffer) == command;
}

void sendAt(const char* text, int times = 1) {
  for (int i = 0; i < times; ++i) serialBufferedWriteStr(text);
}

uint32_t answerLimitMs(uint8_t command) {
  switch (command) {
    case PC_SLIP_UC_PROGRAM_BEGIN:
    case PROGRAM_BEGIN:
    case FPGA_PROGRAM_BEGIN:
      return kEraseAnswerMs;
    case PC_SLIP_UC_PROGRAM_END:
    case PROGRAM_FINISH:
    case FPGA_END:
      return kFinishAnswerMs;
    case ESP_BEGIN:
    case DEVICE_BOOTLOADER:
      return kStartAnswerMs;
    default:
      return kAnswerMs;
  }
}

// A packet on the line whose answer has not come within its limit goes out again: one lost
// answer costs about a second, not the update.
int awaitAnswer(_tUpdaterContext* context) {
  const _tUpdaterRequest& request = slipBufferedRequest();
  if (!request.isPacket || request.isAnswered) return kUpdaterGoOn;
  const uint32_t limitMs = answerLimitMs(request.command) +
                           request.lineBytes * kLineBitsPerByte * 1000 / kUpdaterBootBaud;
  if (serialGetDelta(&context->port, request.lastSendMs) <= limitMs) return kUpdaterGoOn;
  updaterLog("No answer within %lu ms", static_cast<unsigned long>(limitMs));
  return tryResend(false) ? kUpdaterGoOn : kUpdaterFailed;
}

bool hasComponentToProgram(_tUpdaterContext* context) {
  return context->devUcInFile || context->wifiInFile || context->fpgaInFile;
}

// Success needs every component of the container done, except a host image where the
// bootloader turned out to run on no host.
bool allComponentsDone(_tUpdaterContext* context, const uint8_t* container) {
  const bool hostExcused = updaterUcInFile(container, true) && !context->doneHostUc;
  return context->componentsDone >= context->componentCount - (hostExcused ? 1 : 0);
}

// A component the container holds and that is not done yet: programmed when the operation
// asks for every component or its version differs; otherwise done at once.
template <typename tInit>
int startComponent(_tUpdaterContext* context, uint32_t fileVersion, uint32_t deviceVersion,
                   const char* programming, uint32_t programState, uint32_t doneState,
                   tInit init, const char* initError) {
  if (context->op != kUpdaterOpAll && fileVersion == deviceVersion) {
    context->state = doneState;
    return kUpdaterGoOn;
  }
  updaterLog("%s", programming);
  context->state = programState;
  if (init()) return kUpdaterGoOn;
  if (initError != nullptr) updaterLog("%s", initError);
  return kUpdaterFailed;
}

void finishComponent(_tUpdaterContext* context, const char* doneText, bool* done, uint32_t next) {
  updaterLog("%s", doneText);
  *done = true;
  updaterComponentDone(context);
  context->state = next;
}

int processHandshake(_tUpdaterContext* context, const uint8_t* buffer, int kind) {
  switch (context->state) {
    case kStCheckBoot:
      updaterLog("Checking if device is in BOOT mode...");
      sendAt(kAtBootQuery, kBootQueriesFirst);
      measuringStart(context);
      context->bootQueryMs = context->timerStart;
      context->state = kStWaitBoot;
      break;
    case kStWaitBoot:
      if (atStarts(kind, buffer, "AT+BOOTLOADER_START")) {
        sendAt(kAtBootQuery);
      } else if (atStarts(kind, buffer, "AT+BOOT=0")) {
        context->state = kStRebootToBootloader;
      } else if (atStarts(kind, buffer, "AT+BOOT=1")) {
        context->state = context->op == kUpdaterOpBootMode ? kStDone : kStLock;
      } else if (kind != kUpdaterInputAtLine) {
        if (measuringIsElapsed(context, kBootQueryGiveUpMs)) {
          context->state = kStEnterConfig;
        } else if (serialGetDelta(&context->port, context->bootQueryMs) > kBootQueryRepeatMs) {
          // Once per pause, not on every turn: with traffic flowing every byte is a turn.
          sendAt(kAtBootQuery, kBootQueriesAgain);
          context->bootQueryMs = context->port.getMs(&context->port);
        }
      }
      break;
    case kStEnterConfig:
      updaterLog("Putting device into CONFIG mode...");
      sendAt(kAtConfigOn, kConfigOnRepeats);
      if (!delayMs(context, kConfigSettleMs)) break;
      serialChangeBaud(&context->port, kUpdaterBootBaud);
      serialFlushRecv(&context->port);
      if (updaterIsCancelled()) break;
      sendAt(kAtConfigQuery);
      measuringStart(context);
      context->state = kStWaitConfig;
      break;
    case kStWaitConfig:
      if (atStarts(kind, buffer, "AT+OK")) {
        sendAt(kAtConfigQuery);
      } else if (atStarts(kind, buffer, "AT+CONFIG=1")) {
        context->state = context->op == kUpdaterOpConfigMode ? kStDone : kStRebootToBootloader;
      } else if (atStarts(kind, buffer, "AT+CONFIG=0")) {
        context->state = kStCheckBoot;
      } else if (atStarts(kind, buffer, "AT+BOOT=")) {
        // A slow device answers in order: the boot-mode queries before the detour come first.
        measuringStart(context);
      } else if (measuringIsElapsed(context, kConfigAnswerMs)) {
        updaterLog("ERR: No response from CONFIG mode");
        return kUpdaterFailed;
      }
      break;
    case kStRebootToBootloader:
      updaterLog("Entering bootloader...");
      sendAt(kAtRebootBootloader);
      if (!delayMs(context, kRebootSettleMs)) break;
      // The bootloader talks at its own rate, whatever the rate of the mode that rebooted.
      serialChangeBaud(&context->port, kUpdaterBootBaud);
      // Late answers to the queries before the reboot must not steer the handshake after it.
      serialFlushRecv(&context->port);
      context->state = kStCheckBoot;
      break;
    case kStLock:
      updaterLog("Entered bootloader, locking...");
      sendAt(kAtLock);
      measuringStart(context);
      context->state = kStWaitLock;
      break;
    case kStWaitLock:
      if (atStarts(kind, buffer, "AT+OK")) {
        // Locking is all operation 1 asks for.
        context->state = context->op == kUpdaterOpLock ? kStDone : kStHello;
      } else if (atStarts(kind, buffer, "AT+BOOT=")) {
        // A slow device answers in order: the boot-mode queries before the lock come first.
        measuringStart(context);
      } else if (measuringIsElapsed(context, kLockAnswerMs)) {
        updaterLog("ERR: No response from BOOT mode");
        return kUpdaterFailed;
      }
      break;
  }
  return kUpdaterGoOn;
}

// An image written whole runs only once the bootloader has handed over to it: the device is
// asked whether it is still in its bootloader, whatever the answer to the unlock was.
int processLeaveBoot(_tUpdaterContext* context, const uint8_t* buffer, int kind) {
  switch (context->state) {
    case kStWaitUnlock:
      // A refusal is sent again by the receiver meanwhile.
      if (atStarts(kind, buffer, "AT+OK") || measuringIsElapsed(context, kUnlockAnswerMs)) {
        sendAt(kAtBootQuery);
        measuringStart(context);
        context->bootQueryMs = context->timerStart;
        context->unansweredBootQueries = 1;
        context->state = kStWaitLeft;
      }
      break;
    case kStWaitLeft:
      if (atStarts(kind, buffer, "AT+BOOT=0")) {
        context->state = kStDone;
      } else if (atStarts(kind, buffer, "AT+BOOT=1")) {
        // Judged by when the query went out, not by when its answer was read.
        if (context->bootQueryMs - context->timerStart <= kFirmwareStartMs) {
          context->unansweredBootQueries = 0;
          break;
        }
        updaterLog("%s", context->op == kUpdaterOpUnlock
                             ? "ERR: The device stayed in its bootloader. Power it off and on to "
                               "start its firmware."
                             : kUpdaterStayedInBootloader);
        return kUpdaterFailed;
      } else if (kind != kUpdaterInputAtLine &&
                 serialGetDelta(&context->port, context->bootQueryMs) > kBootQueryRepeatMs) {
        // Counted in queries that went out, not in time: a slow turn is no silence.
        if (context->unansweredBootQueries >= kLeaveBootQueries) {
          updaterVerboseLog("The bootloader has left the line");
          context->state = kStDone;
        } else {
          sendAt(kAtBootQuery);
          ++context->unansweredBootQueries;
          context->bootQueryMs = context->port.getMs(&context->port);
        }
      }
      break;
  }
  return kUpdaterGoOn;
}

int processHostAndUc(_tUpdaterContext* context, const uint8_t* container, const uint8_t* buffer,
                     int kind) {
  switch (context->state) {
    case kStHostStep:
      if (context->isHost && !updaterUcInFile(container, true)) {
        updaterLog("ERR: The KFW file has no HOST uC image for this host bootloader");
        return kUpdaterFailed;
      }
      if (context->isHost && !context->doneHostUc) {
        return startComponent(
            context, kfwGetHostVersion(container).version, context->hostVersion,
            "Programming HOST uC", kStHostProgram, kStHostDone,
            [&] { return updaterUcInit(context, container, true); }, nullptr);
      }
      if (!context->isHost && !hasComponentToProgram(context)) {
        updaterLog("ERR: No component of the KFW file is for this device");
        return kUpdaterFailed;
      }
      context->state = kStDevUcStep;
      break;
    case kStHostProgram:
    case kStDevUcProgram: {
      const bool host = context->state == kStHostProgram;
      if (isPacketOf(kind, buffer, PC_SLIP_UC_PROGRAM_BEGIN)) {
        updaterLog(host ? "Uploading HOST uC firmware" : "Uploading DEVICE uC firmware");
        if (!updaterUcAfterProgramBegin(context, container, host)) {
          updaterLog(host ? "ERR: HOST uC PRG BEGIN" : "ERR: DEVICE uC PRG BEGIN");
          return kUpdaterFailed;
        }
      } else if (isPacketOf(kind, buffer, PC_SLIP_UC_PROGRAM_DATA)) {
        if (!updaterUcAfterProgramData(context, container, host)) {
          updaterLog(host ? "ERR: HOST uC PRG" : "ERR: DEVICE uC PRG");
          return kUpdaterFailed;
        }
      } else if (isPacketOf(kind, buffer, PC_SLIP_UC_PROGRAM_END)) {
        context->state = host ? kStHostDone : kStDevUcDone;
      } else {
        return awaitAnswer(context);
      }
      break;
    }
    case kStHostDone:
      finishComponent(context, "HOST uC Done", &context->doneHostUc, kStComponentsDone);
      // The device behind the host has its own components to take.
      if (context->componentsDone < context->componentCount) context->state = kStEnterDevice;
      break;
    case kStEnterDevice:
      updaterLog("Entering DEVICE bootloader");
      if (!updaterSendWords(context, DEVICE_BOOTLOADER, {kStartDeviceBootloader})) return kUpdaterFailed;
      context->state = kStWaitDevice;
      break;
    case kStWaitDevice:
      if (isPacketOf(kind, buffer, DEVICE_BOOTLOADER)) {
        if (!delayMs(context, kDeviceBootloaderSettleMs)) break;
        context->forward = true;
        context->state = kStHello;
      } else {
        return awaitAnswer(context);
      }
      break;
    case kStDevUcStep:
      if (!context->devUcInFile || context->doneDevUc) {
        context->state = kStWifiStep;
        break;
      }
      return startComponent(
          context, kfwGetUcVersion(container).version, context->devUcVersion,
          "Programming DEVICE uC", kStDevUcProgram, kStDevUcDone,
          [&] { return updaterUcInit(context, container, false); }, nullptr);
    case kStDevUcDone:
      finishComponent(context, "DEVICE uC Done", &context->doneDevUc, kStWifiStep);
      break;
  }
  return kUpdaterGoOn;
}

// Each answer of a WIFI command moves the module on; `message` names the step that failed.
int wifiAnswer(_tUpdaterContext* context, const uint8_t* container, uint8_t command) {
  bool ok = false;
  const char* message = nullptr;
  switch (command) {
    case ESP_BEGIN:
      ok = updaterEspAfterBegin(context, container);
      message = "ERR: WIFI INIT 2";
      break;
    case PROGRAM_BEGIN:
      ok = updaterEspAfterProgramBegin(context, container);
      message = "ERR: WIFI PRG BEGIN";
      break;
    case PROGRAM_DATA:
      ok = updaterEspAfterProgramData(context, container);
      message = "ERR: WIFI PRG";
      break;
    case PROGRAM_FINISH: {
      bool finished = false;
      ok = updaterEspAfterProgramFinish(context, container, &finished);
      message = "ERR: WIFI PRG FINISH";
      if (ok && finished) context->state = kStWifiDone;
      break;
    }
    default:
      return kUpdaterGoOn;
  }
  if (ok) return kUpdaterGoOn;
  updaterLog("%s", message);
  return kUpdaterFailed;
}

int fpgaAnswer(_tUpdaterContext* context, const uint8_t* container, uint8_t command) {
  bool ok = true;
  switch (command) {
    case FPGA_BEGIN:
      ok = updaterFpgaAfterBegin(context, container);
      break;
    case FPGA_PROGRAM_BEGIN:
      ok = updaterFpgaAfterProgramBegin(context, container);
      break;
    case FPGA_PROGRAM_DATA:
      ok = updaterFpgaAfterProgramData(context, container);
      break;
    case FPGA_META:
      ok = updaterFpgaAfterUsercode(context, container);
      break;
    case FPGA_END:
      updaterFpgaAfterEnd(context);
      context->state = kStFpgaDone;
      break;
  }
  return ok ? kUpdaterGoOn : kUpdaterFailed;
}

bool isWifiCommand(uint8_t command) { return command >= ESP_BEGIN && command <= PROGRAM_FINISH; }
bool isFpgaCommand(uint8_t command) { return command >= FPGA_BEGIN && command <= FPGA_END; }

int processModules(_tUpdaterContext* context, const uint8_t* container, const uint8_t* buffer,
                   int kind) {
  switch (context->state) {
    case kStWifiStep:
      if (!context->wifiInFile || context->doneWifi) {
        context->state = kStFpgaStep;
        break;
      }
      return startComponent(
          context, kfwGetEspVersion(container).version, context->devWifiVersion,
          "Programming WIFI", kStWifiProgram, kStWifiDone,
          [&] { return updaterEspInit(context, container); }, "ERR: WIFI INIT");
    case kStWifiProgram:
      if (kind == kUpdaterInputPacket && isWifiCommand(slipGetCmd(buffer))) {
        return wifiAnswer(context, container, slipGetCmd(buffer));
      }
      return awaitAnswer(context);
    case kStWifiDone:
      finishComponent(context, "WIFI Done", &context->doneWifi, kStFpgaStep);
      break;
    case kStFpgaStep:
      if (!context->fpgaInFile || context->doneFpga) {
        context->state = kStComponentsDone;
        break;
      }
      return startComponent(
          context, kfwGetFpgaVersion(container).version, context->devFpgaVersion,
          "Programming FPGA", kStFpgaProgram, kStFpgaDone,
          [&] { return updaterFpgaInit(context, container); }, "ERR: FPGA PRG INIT");
    case kStFpgaProgram:
      if (kind == kUpdaterInputPacket && isFpgaCommand(slipGetCmd(buffer))) {
        return fpgaAnswer(context, container, slipGetCmd(buffer));
      }
      return awaitAnswer(context);
    case kStFpgaDone:
      finishComponent(context, "FPGA Done", &context->doneFpga, kStComponentsDone);
      break;
  }
  return kUpdaterGoOn;
}

}  // namespace

bool updater(int op, const uint8_t* container, size_t containerSize, bool verbose,
             const _tUpdaterCallbacks* callbacks) {
  s_isVerbose = verbose;
  s_pCallbacks = callbacks;
  if (op == kUpdaterOpNone) {
    updaterLog("No op selected!\n");
    return false;
  }
  if (callbacks == nullptr || callbacks->cbGetMs == nullptr || callbacks->cbWrite == nullptr ||
      callbacks->cbRead == nullptr) {
    updaterLog("cbGetMs, cbWrite, cbRead can't be NULL");
    return false;
  }
  if (op < kUpdaterOpNone || op > kUpdaterOpAll) {
    updaterLog("ERR: Unknown operation %d", op);
    return false;
  }
  const bool programs = op == kUpdaterOpChanged || op == kUpdaterOpAll;
  if (programs && container == nullptr) {
    updaterLog("ERR: No KFW file given");
    return false;
  }
  // The whole container is checked before the device hears anything.
  std::string reason;
  if (container != nullptr && !kfwValidate(container, containerSize, reason)) {
    updaterLog("%s", reason.c_str());
    return false;
  }
  uwMalformedCounter = 0;
  _tUpdaterContext context{};
  context.op = static_cast<uint32_t>(op);
  context.state = op == kUpdaterOpLock ? kStLock : op == kUpdaterOpUnlock ? kStLeaveBoot : kStCheckBoot;
  if (programs) {
    determineComponentCount(container, &context);
    if (context.componentCount == 0) {
      updaterLog("ERR: The KFW file holds no complete component");
      return false;
    }
  }
  context.port.readByte = updaterSerialReadByte;
  context.port.writeByte = updaterSerialWriteByte;
  context.port.getMs = updaterSerialGetMs;
  context.port.changeBaud = callbacks->cbBaud != nullptr ? updaterSerialChangeBaud : nullptr;
  slipBufferedInit(&context.port);
  updaterReceiverReset();
  context.handshakeStart = updaterSerialGetMs(&context.port);

  uint8_t buffer[kUpdaterReceiveRoom + 1];
  int result = kUpdaterGoOn;
  for (;;) {
    const int kind = tryRecv(&context.port, buffer, kUpdaterReceiveRoom);
    // After a cancel nothing more goes to the device, not even within this turn.
    if (updaterIsCancelled()) break;
    if (kind != kUpdaterInputAbort) result = updaterProcess(&context, container, buffer, kind);
    if (updaterIsCancelled()) break;
    if (result != kUpdaterGoOn || kind == kUpdaterInputAbort) break;
  }
  updaterVerboseLog("Malformed count: %hu", uwMalformedCounter);
  s_pCallbacks = nullptr;
  return result == kUpdaterDone;
}

int updaterProcess(_tUpdaterContext* context, const uint8_t* container, uint8_t* buffer, int kind) {
  if (context->state <= kStWaitLock &&
      serialGetDelta(&context->port, context->handshakeStart) > kHandshakeDeadlineMs) {
    updaterLog("ERR: Device did not enter BOOT mode");
    return kUpdaterFailed;
  }
  switch (context->state) {
    case kStCheckBoot:
    case kStWaitBoot:
    case kStEnterConfig:
    case kStWaitConfig:
    case kStRebootToBootloader:
    case kStLock:
    case kStWaitLock:
      return processHandshake(context, buffer, kind);
    case kStHello:
      if (!updaterSendWords(context, HELLO, {})) {
        return kUpdaterFailed;
      }
      updaterLog("Requested bootloader information");
      context->state = kStWaitHello;
      break;
    case kStWaitHello:
      if (isPacketOf(kind, buffer, HELLO)) {
        if (!processSlipHello(context, container, buffer)) return kUpdaterFailed;
        context->state = context->op == kUpdaterOpHello ? kStDone : kStSendIv;
      } else {
        return awaitAnswer(context);
      }
      break;
    case kStSendIv:
      if (!updaterSendIv(context, container)) return kUpdaterFailed;
      context->state = kStWaitIv;
      break;
    case kStWaitIv:
      if (isPacketOf(kind, buffer, IV)) {
        context->state = kStHostStep;
      } else {
        return awaitAnswer(context);
      }
      break;
    case kStHostStep:
    case kStHostProgram:
    case kStHostDone:
    case kStEnterDevice:
    case kStWaitDevice:
    case kStDevUcStep:
    case kStDevUcProgram:
    case kStDevUcDone:
      return processHostAndUc(context, container, buffer, kind);
    case kStWifiStep:
    case kStWifiProgram:
    case kStWifiDone:
    case kStFpgaStep:
    case kStFpgaProgram:
    case kStFpgaDone:
      return processModules(context, container, buffer, kind);
    case kStComponentsDone:
      if (!allComponentsDone(context, container)) {
        updaterLog("ERR: Not every component of the KFW file was programmed");
        return kUpdaterFailed;
      }
      context->state = context->forward ? kStRebootDevice : kStLeaveBoot;
      break;
    case kStRebootDevice:
      updaterLog("Rebooting DEVICE...");
      context->forward = false;
      if (!updaterSendWords(context, DEVICE_BOOTLOADER, {kRebootDevice})) return kUpdaterFailed;
      context->state = kStWaitReboot;
      break;
    case kStWaitReboot:
      if (isPacketOf(kind, buffer, DEVICE_BOOTLOADER)) {
        context->state = kStLeaveBoot;
      } else {
        return awaitAnswer(context);
      }
      break;
    case kStLeaveBoot:
      updaterLog("Leaving BOOT mode...");
      sendAt(kAtUnlock);
      measuringStart(context);
      context->state = kStWaitUnlock;
      break;
    case kStWaitUnlock:
    case kStWaitLeft:
      return processLeaveBoot(context, buffer, kind);
    case kStDone:
      return kUpdaterDone;
    default:
      return kUpdaterFailed;
  }
  return kUpdaterGoOn;
}

bool processSlipHello(_tUpdaterContext* context, const uint8_t* container, const uint8_t* packet) {
  const uint16_t dataLength = slipGetDataLength(packet);
  const size_t recordLength = dataLength > kUpdaterStatusSize ? dataLength - kUpdaterStatusSize : 0;
  const uint8_t* record = slipGetDataStart(packet) + kUpdaterStatusSize;
  if (recordLength < sizeof(uint32_t)) {
    updaterLog("ERR: Bootloader information too short: %zu bytes", recordLength);
    return false;
  }
  const uint32_t protocolId = kfwGetLe32(record);
  if (protocolId > kUpdaterMaxProtocolId) {
    updaterLog("ERR: Unsupported protocol id: %lu, expected max: %lu",
               static_cast<unsigned long>(protocolId),
               static_cast<unsigned long>(kUpdaterMaxProtocolId));
    return false;
  }
  const size_t needed =
      protocolId > kLastProtocolWithoutHostFlag ? sizeof(_tHelloDataV4) : kHelloSizeWithoutHostFlag;
  if (recordLength < needed) {
    updaterLog("ERR: Bootloader information too short: %zu bytes", recordLength);
    return false;
  }
  _tHelloDataV4 hello{};
  std::memcpy(&hello, record, std::min(recordLength, sizeof hello));
  updaterVerboseLog("Proto id: %lu", static_cast<unsigned long>(protocolId));
  const char* const blText = hello.blVersionText;
  updaterLog("Bootloader version: %lu (%.*s), product id: %lu, hw id: %lu",
             static_cast<unsigned long>(hello.blVersion), kShownTextLength, blText,
             static_cast<unsigned long>(hello.productId),
             static_cast<unsigned long>(hello.hardwareId));
  if (container != nullptr &&
      (kfwGetPrId(container) != hello.productId || kfwGetHwId(container) != hello.hardwareId)) {
    updaterLog("Product/hardware ID mismatch!\nKFW: %lu / %lu\nDev: %lu / %lu",
               static_cast<unsigned long>(kfwGetPrId(container)),
               static_cast<unsigned long>(kfwGetHwId(container)),
               static_cast<unsigned long>(hello.productId),
               static_cast<unsigned long>(hello.hardwareId));
    return false;
  }
  updaterLog("Components:");
  const bool force = context->op == kUpdaterOpAll;
  const _tComponentVersion uc = hello.uc;
  const _tComponentVersion fpga = hello.fpga;
  const _tComponentVersion wifi = hello.wifi;
  context->isHost = protocolId > kLastProtocolWithoutHostFlag && hello.hostFlag != 0;
  if (context->isHost) {
    context->hostVersion = uc.version;
    const _tComponentVersion file = container != nullptr ? kfwGetHostVersion(container) : uc;
    printComponentVersion("HOST", force, false, &uc, &file);
    return true;
  }
  context->devUcVersion = uc.version;
  context->devFpgaVersion = fpga.version;
  context->devWifiVersion = wifi.version;
  _tComponentVersion fileUc = uc;
  _tComponentVersion fileFpga = fpga;
  _tComponentVersion fileWifi = wifi;
  if (container != nullptr) {
    context->devUcInFile = updaterUcInFile(container, false);
    context->fpgaInFile = updaterFpgaInFile(container);
    context->wifiInFile = updaterEspInFile(container);
    fileUc = kfwGetUcVersion(container);
    fileFpga = kfwGetFpgaVersion(container);
    fileWifi = kfwGetEspVersion(container);
  }
  if (context->wifiInFile) printComponentVersion("WIFI", force, true, &wifi, &fileWifi);
  if (context->fpgaInFile) printComponentVersion("FPGA", force, true, &fpga, &fileFpga);
  if (context->devUcInFile) printComponentVersion("uC", force, false, &uc, &fileUc);
  return true;
}

void determineComponentCount(const uint8_t* container, _tUpdaterContext* context) {
  context->componentCount = static_cast<uint8_t>(
      updaterUcInFile(container, true) + updaterUcInFile(container, false) +
      updaterEspInFile(container) + updaterFpgaInFile(container));
}

bool updaterSendIv(_tUpdaterContext* context, const uint8_t* container) {
  const uint8_t* iv = container != nullptr ? kfwGetIv(container) : nullptr;
  if (iv == nullptr) return false;
  if (!slipBufferedSendPacket(context->forward, kSlipToDevice, IV, iv, kKfwIvSize)) return false;
  updaterVerboseLog("Sent IV: %02X..%02X", iv[0], iv[kKfwIvSize - 1]);
  return true;
}

void printComponentVersion(const char* name, bool force, bool shortForm,
                           const _tComponentVersion* device, const _tComponentVersion* file) {
  char deviceText[kUpdaterVersionTextSize];
  char fileText[kUpdaterVersionTextSize];
  const auto format = shortForm ? fmtMajMinFix : fmtMajMinFixBuild;
  format(deviceText, device->version);
  format(fileText, file->version);
  if (force || device->version != file->version) {
    updaterLog("\t%4s: %s (%.*s) -> %s (%.*s)", name, deviceText, kShownTextLength, device->text,
               fileText, kShownTextLength, file->text);
  } else {
    updaterLog("\t%4s: %s (%.*s)", name, deviceText, kShownTextLength, device->text);
  }
}

int fmtMajMinFix(char* buffer, uint32_t version) {
  return std::snprintf(buffer, kUpdaterVersionTextSize, "%hhu.%hhu.%hhu",
                       static_cast<unsigned char>(version / 10000 % 100),
                       static_cast<unsigned char>(version / 100 % 100),
                       static_cast<unsigned char>(version % 100));
}

int fmtMajMinFixBuild(char* buffer, uint32_t version) {
  const int length = fmtMajMinFix(buffer, version / 1000);
  return length + std::snprintf(buffer + length, kUpdaterVersionTextSize - length, ".%hu",
                                static_cast<unsigned short>(version % 1000));
}

bool updaterSendWords(_tUpdaterContext* context, uint8_t command,
                      std::initializer_list<uint32_t> words) {
  constexpr size_t kMaxWords = 8;  // the longest such request has three
  uint8_t data[4 * kMaxWords];
  size_t length = 0;
  for (uint32_t word : words) {
    if (length == sizeof data) return false;
    kfwPutLe32(data + length, word);
    length += 4;
  }
  return slipBufferedSendPacket(context->forward, kSlipToDevice, command,
                                length != 0 ? data : nullptr, static_cast<uint16_t>(length));
}

bool updaterSendBlockChunk(_tUpdaterContext* context, uint8_t command, const uint8_t* block,
                           uint32_t index) {
  const _tKfwBlock header = kfwReadBlock(block);
  uint8_t word[4];
  kfwPutLe32(word, index);
  const _tChunk chunks[] = {
      {word, sizeof word},
      {kfwGetBlockData(block) + size_t{index} * header.chunkSize,
       static_cast<uint16_t>(header.chunkSize)},
  };
  return slipBufferedSendVaPacket(context->forward, kSlipToDevice, command, 2, chunks);
}

void updaterProgress(uint8_t percent) {
  if (s_pCallbacks != nullptr && s_pCallbacks->cbProgress != nullptr) {
    s_pCallbacks->cbProgress(percent, s_pCallbacks->pUser);
  }
}

void updaterComponentDone(_tUpdaterContext* context) {
  ++context->componentsDone;
  if (context->componentCount == 0) return;
  updaterProgress(static_cast<uint8_t>(context->componentsDone * 100 / context->componentCount));
}

void updaterComponentProgress(_tUpdaterContext* context, uint8_t percent) {
  if (context->componentCount == 0) return;
  percent = std::min<uint8_t>(percent, 100);  // a repeated answer must not push it past the end
  updaterProgress(static_cast<uint8_t>(context->componentsDone * 100 / context->componentCount +
                                       percent / context->componentCount));
}

void measuringStart(_tUpdaterContext* context) {
  context->timerStart = context->port.getMs(&context->port);
}

bool measuringIsElapsed(_tUpdaterContext* context, uint32_t ms) {
  return serialGetDelta(&context->port, context->timerStart) > ms;
}

bool delayMs(_tUpdaterContext* context, uint32_t ms) { return updaterWaitMs(&context->port, ms); }
