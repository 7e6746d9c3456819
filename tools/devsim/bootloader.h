// The bootloader: its AT lines, its SLIP commands (hello, IV, programming of the
// microcontroller, the WIFI module and the FPGA, the hardware record) and, when it runs on a
// host microcontroller, the device's own bootloader behind it, reached by forwarding. It
// rebuilds what is programmed, checks it against the container it was given, applies the
// faults of the plan and keeps the state a test reads at the end.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "at_engine.h"
#include "boot_components.h"
#include "fault_plan.h"
#include "sim_kfw.h"
#include "sim_slip.h"
#include "transcript.h"

namespace nDevsim {

struct tBootIdentity {
  uint32_t protocolId = 4;
  uint32_t productId = 2;
  uint32_t hardwareId = 2;
  uint32_t serialNumber = 0;  // the hardware record's
  tSimVersion bootloader{10203, "1.2.3"};
  tSimVersion uc{10203004, "sim uC"};
  tSimVersion fpga{10203, "sim FPGA"};
  tSimVersion wifi{10203, "sim WIFI"};
  tSimVersion host{10203004, "sim host"};
  bool hasHost = false;               // a host microcontroller with the device behind it
  std::optional<uint32_t> hostFlag;   // the hello's; by default 1 with a host, else 0
  std::string containerPath;          // empty: nothing to compare with
};

struct tBootReply {
  std::string bytes;     // for the line; empty: no answer
  uint32_t delayMs = 0;  // a fault's delay on top of the device's
  bool busy = false;     // nothing more is taken from the line until the answer is out
  std::string log;       // what the bootloader did, for its "L" log line
};

class tBootloader {
 public:
  // `kfw` may be null; it, `faults` and `transcript` outlive the bootloader.
  tBootloader(const tBootIdentity& identity, const tSimKfw* kfw, tFaultPlan& faults,
              tTranscript& transcript);

  // The device (re)started into its bootloader: a new session, unlocked.
  void start();
  // One AT line while in the bootloader; `noReboot`: a fault keeps it from starting the
  // firmware.
  tAtAnswer handleAt(const std::string& line, bool noReboot);
  // One frame (its unescaped bytes between the delimiters).
  tBootReply handleFrame(const std::vector<uint8_t>& body, bool badEscape);

  // The microcontroller images are whole, so the firmware can run.
  bool firmwareValid() const { return m_ucValid && m_hostValid; }
  const tSimVersion& ucVersion() const { return m_versions.uc; }
  tJson state() const;
  // True once after each change of the state.
  bool takeChanged();

 private:
  // One bootloader: the host's or the device's.
  struct tUnit {
    const char* name;
    bool isHost;
    std::optional<std::vector<uint8_t>> iv;
    tUcWriter uc;
    tWifiWriter wifi;
    tFpgaWriter fpga;
    tUnit(const char* unitName, bool host)
        : name(unitName), isHost(host), uc(host ? kBlockHostUc : kBlockDeviceUc) {}
  };
  struct tResult {
    uint32_t status = kStatusOk;
    std::vector<uint8_t> payload;
    std::string note;
  };
  // An answer before it is framed: with a forwarded request, the device's answer inside.
  struct tAnswer {
    uint8_t cmd = 0;
    tResult outer;
    bool wrapped = false;
    uint8_t innerCmd = 0;
    tResult inner;
  };
  struct tVersions {
    tSimVersion uc, fpga, wifi, host;
  };

  tUnit& lineUnit() { return m_identity.hasHost ? m_host : m_device; }
  tResult execute(tUnit& unit, const tSimPacket& request, bool noReboot);
  tResult programming(tUnit& unit, const tSimPacket& request);
  tResult hello(const tUnit& unit) const;
  tResult hardwareRecord(const std::vector<uint8_t>& data);
  tResult setHardwareParam(const std::vector<uint8_t>& data);
  tResult bootDevice(const std::vector<uint8_t>& data, bool noReboot);
  void accept(const tUnit& unit, uint8_t cmd, const tStep& step);
  tExpectation expectation(const tUnit& unit) const;
  std::string frame(const tAnswer& answer, const std::optional<tFault>& fault,
                    bool faultOnOuter) const;

  tBootIdentity m_identity;
  const tSimKfw* m_kfw;
  tFaultPlan& m_faults;
  tTranscript& m_transcript;

  tVersions m_versions;
  bool m_ucValid = true;
  bool m_hostValid = true;
  bool m_locked = false;
  bool m_deviceRunning = false;  // the device's bootloader behind the host
  uint32_t m_sessions = 0;
  tUnit m_host{"host", true};
  tUnit m_device{"device", false};
  std::vector<uint8_t> m_hwRecord;

  std::vector<uint8_t> m_previousBody;  // the last frame received, to count resends
  std::vector<uint8_t> m_doneBody;      // the last frame carried out ...
  std::optional<tAnswer> m_doneAnswer;  // ... and its answer, given again to a resend
  std::map<uint32_t, uint32_t> m_requests;
  std::map<uint32_t, uint32_t> m_retries;
  uint32_t m_malformed = 0;
  bool m_changed = true;
};

}  // namespace nDevsim
