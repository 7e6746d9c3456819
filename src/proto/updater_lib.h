// The firmware updater: brings the device into its bootloader with an AT handshake, asks it
// who it is, checks the KFW container against it and programs the components the operation
// selects (through a host bootloader also those of the device behind it), then lets the
// device run again. It reaches the line, the clock and its caller only through the caller's
// callback table. Module state: one update at a time, on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "proto/serial_port.h"
#include "proto/updater_kfw.h"

// Filled by the caller, kept by pointer for the whole update.
struct _tUpdaterCallbacks {
  void (*cbWrite)(uint8_t byte, void* user);                // required
  bool (*cbRead)(uint8_t* byte, void* user);               // required; true when one was stored
  void (*cbBaud)(uint32_t baud, void* user);               // may be null: the rate stays
  uint64_t (*cbGetMs)(void* user);                         // required; a millisecond clock
  void (*cbLog)(const char* text, void* user);             // may be null; one message, no line end
  void (*cbProgress)(uint8_t percent, void* user);         // may be null; 0 to 100
  bool (*cbCancel)(void* user);                            // may be null; true to stop
  // May be null: waits then spin on cbGetMs. Sleeps about `ms` on the caller's clock; the
  // updater asks in short steps and looks at cbCancel between them.
  void (*cbSleep)(uint32_t ms, void* user);
  void* pUser;
};

// The state of one update, owned by `updater` and zeroed at its start.
struct _tUpdaterContext {
  bool doneDevUc;
  bool doneHostUc;
  bool doneWifi;
  bool doneFpga;
  bool devUcInFile;  // set from the device's hello
  bool isHost;       // the bootloader that answered the last hello runs on a host
  bool wifiInFile;
  bool fpgaInFile;
  uint32_t op;
  uint32_t state;
  uint32_t devUcVersion;
  uint32_t devFpgaVersion;
  uint32_t devWifiVersion;
  uint32_t hostVersion;
  uint8_t componentCount;  // components in the container (operations 6 and 7)
  uint8_t componentsDone;
  _tSerialPort port;       // over the callbacks
  bool forward;            // requests go to the device behind the host, wrapped
  uint64_t timerStart;
  uint64_t handshakeStart;  // the AT handshake must reach the bootloader by a deadline
  uint64_t bootQueryMs;     // when "AT+BOOT?" last went out unanswered: repeats wait a pause
  uint8_t unansweredBootQueries;  // after the unlock, since the bootloader last answered
};

// The bootloader's hello record, at data offset 4 of the HELLO answer (the AT-mode class
// reads the same record).
#pragma pack(push, 1)
struct _tHelloDataV4 {
  uint32_t protocolId;
  uint32_t blVersion;
  char blVersionText[12];
  uint32_t productId;
  uint32_t hardwareId;
  _tComponentVersion uc;  // the microcontroller the bootloader runs on
  _tComponentVersion fpga;
  _tComponentVersion wifi;
  uint32_t hostFlag;  // protocols above 3: a device sits behind this bootloader
};
#pragma pack(pop)
static_assert(sizeof(_tHelloDataV4) == 80, "the record is 80 bytes on the wire");

enum : int {
  kUpdaterOpNone = 0,
  kUpdaterOpLock = 1,
  kUpdaterOpUnlock = 2,
  kUpdaterOpHello = 3,       // handshake and hello only
  kUpdaterOpBootMode = 4,    // stop once the device reports BOOT mode
  kUpdaterOpConfigMode = 5,  // stop once the device reports CONFIG mode
  kUpdaterOpChanged = 6,     // program the components whose version differs
  kUpdaterOpAll = 7,         // program every component
};

// Bootloader commands; each is answered by a packet of the same command.
enum : uint8_t {
  HELLO = 0,
  IV = 1,
  DEVICE_BOOTLOADER = 8,  // to a host: 1 starts the device's bootloader, 0 reboots the device
  FORWARD = 9,            // a wrapped request for the device behind a host
  ESP_BEGIN = 16,
  PROGRAM_BEGIN = 17,
  PROGRAM_DATA = 18,
  PROGRAM_FINISH = 19,
  FPGA_BEGIN = 32,
  FPGA_PROGRAM_BEGIN = 33,
  FPGA_PROGRAM_DATA = 34,
  FPGA_META = 35,
  FPGA_END = 36,
  PC_SLIP_UC_PROGRAM_BEGIN = 48,
  PC_SLIP_UC_PROGRAM_DATA = 49,
  PC_SLIP_UC_PROGRAM_END = 50,
};

// What `tryRecv` found.
enum : int {
  kUpdaterInputNone = 0,    // nothing for the state machine
  kUpdaterInputAtLine = 1,  // an AT line, zero-terminated in the buffer
  kUpdaterInputPacket = 2,  // a valid packet with status 0, in received form
  kUpdaterInputAbort = 3,   // the update cannot go on
};

// `updaterProcess` results.
enum : int { kUpdaterGoOn = 0, kUpdaterDone = 1, kUpdaterFailed = -1 };

constexpr uint32_t kUpdaterBootBaud = 115200;  // configuration mode and the bootloader
constexpr uint16_t kUpdaterReceiveRoom = 200;  // the receive buffer holds one byte more
constexpr uint32_t kUpdaterMaxProtocolId = 5;
constexpr size_t kUpdaterStatusSize = 4;
constexpr size_t kUpdaterVersionTextSize = 24;  // "255.255.255.65535" and its terminator
// Every image written and checked, yet the bootloader kept the device: what the user can do.
constexpr const char* kUpdaterStayedInBootloader =
    "ERR: The firmware was written, but the device stayed in its bootloader. Power it off and on "
    "to start the new firmware.";

// Runs one operation to its end; true when it reached its end state. Operations 6 and 7
// need the container (checked whole before the device is touched); 3 may have one.
bool updater(int op, const uint8_t* container, size_t containerSize, bool verbose,
             const _tUpdaterCallbacks* callbacks);
// One step of the state machine on one input: kUpdaterGoOn, kUpdaterDone or kUpdaterFailed.
int updaterProcess(_tUpdaterContext* context, const uint8_t* container, uint8_t* buffer, int kind);
// Checks and lists a valid HELLO answer (received form); false fails the update.
bool processSlipHello(_tUpdaterContext* context, const uint8_t* container, const uint8_t* packet);
void determineComponentCount(const uint8_t* container, _tUpdaterContext* context);
bool updaterSendIv(_tUpdaterContext* context, const uint8_t* container);
void printComponentVersion(const char* name, bool force, bool shortForm,
                           const _tComponentVersion* device, const _tComponentVersion* file);
// "maj.min.fix" of (v / 10000) % 100, (v / 100) % 100, v % 100; the build form puts v % 1000
// after the short form of v / 1000. `buffer` holds kUpdaterVersionTextSize bytes.
int fmtMajMinFix(char* buffer, uint32_t version);
int fmtMajMinFixBuild(char* buffer, uint32_t version);

// Requests of the component senders, to the bootloader or, forwarding, the device behind it:
// a packet of 32-bit words (none: no data), and a data command with a block's chunk.
bool updaterSendWords(_tUpdaterContext* context, uint8_t command,
                      std::initializer_list<uint32_t> words);
bool updaterSendBlockChunk(_tUpdaterContext* context, uint8_t command, const uint8_t* block,
                           uint32_t index);

// Progress, reported only while components are programmed.
void updaterProgress(uint8_t percent);
void updaterComponentDone(_tUpdaterContext* context);
void updaterComponentProgress(_tUpdaterContext* context, uint8_t percent);

// Timers and waits on the port's clock. A wait sleeps through cbSleep in steps of at most
// kUpdaterWaitStepMs and ends early, false, once the caller cancels.
constexpr uint32_t kUpdaterWaitStepMs = 50;  // a cancel is seen well within half a second
void measuringStart(_tUpdaterContext* context);
bool measuringIsElapsed(_tUpdaterContext* context, uint32_t ms);
bool delayMs(_tUpdaterContext* context, uint32_t ms);
bool updaterWaitMs(const _tSerialPort* port, uint32_t ms);
// The caller's cancel; once seen, it stays for the rest of the update.
bool updaterIsCancelled();

// The port block's operations over the installed callbacks (the port argument is ignored).
bool updaterSerialReadByte(const _tSerialPort* port, unsigned char* byte);
void updaterSerialWriteByte(const _tSerialPort* port, unsigned char byte);
uint64_t updaterSerialGetMs(const _tSerialPort* port);
void updaterSerialChangeBaud(const _tSerialPort* port, unsigned baud);

// The receiver: sorts what arrives into AT lines, device log lines and packets, checks
// packets, unwraps forwarded answers and resends the last transmission when a reply went
// wrong. `buffer` holds room + 1 bytes.
// Only what answers the request on the line counts (slipBufferedRequest); a stale or
// repeated answer is dropped with a verbose line, and a delimiter while no packet is on the
// line is a byte of the traffic.
int tryRecv(const _tSerialPort* port, uint8_t* buffer, uint16_t room);
// Forgets what the receiver kept from an earlier update.
void updaterReceiverReset();
// `pause`: false when the line has been silent for longer than the pause already.
bool tryResend(bool pause = true);
// The status word of a packet whose data holds at least kUpdaterStatusSize bytes.
uint32_t updaterCheckSlipError(const uint8_t* packet);
void updaterLogRecv(const uint8_t* packet, uint16_t length);

// The log channel: printf-style, at most kUpdaterLogSize - 1 characters, to cbLog.
constexpr size_t kUpdaterLogSize = 200;
void updaterLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void updaterVerboseLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Module state of the update in progress.
extern const _tUpdaterCallbacks* s_pCallbacks;
extern bool s_isVerbose;
extern uint16_t uwMalformedCounter;
