// The session script behind `./run.sh --simulate`: the program runs with the simulated
// device listed, and the script exits with the program's status and leaves no temporary
// folder behind, also when the device died during the session.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/devsim_process.h"
#include "core/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(__FILE__).parent_path() / "../../tools/with_simulated_device.sh";

// Stands in for the application: checks that the simulated port exists, kills the device
// when asked to (the device is its sibling, a child of the script), then exits with the
// status it was given.
const char* const kProgram = R"sh(
port=${TRAVONEL_EXTRA_PORTS%%:*}
[ -e "$port" ] || exit 99
if [ "$1" = kill-device ]; then
  device=
  for dir in /proc/[0-9]*; do
    if [ "$(cat "$dir/comm" 2>/dev/null)" = devsim ] &&
       [ "$(cut -d' ' -f4 "$dir/stat" 2>/dev/null)" = "$PPID" ]; then
      device=${dir#/proc/}
    fi
  done
  [ -n "$device" ] || exit 98
  kill "$device"
  while [ -e "/proc/$device" ] && [ "$(cut -d' ' -f3 "/proc/$device/stat")" != Z ]; do
    sleep 0.05
  done
fi
exit "$2"
)sh";

// Runs the script with `tmp` as the temporary folder; the script's exit status.
int runSession(fs::path const& tmp, std::string const& action, int programStatus) {
  const std::string tools = fs::path(nTestDevsim::devsimPath()).parent_path().string();
  std::vector<std::string> args = {"/bin/bash", kScript.string(), tools, "/bin/bash", "-c",
                                   kProgram, "program", action, std::to_string(programStatus)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"TMPDIR=" + tmp.string()};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("TRAVONEL_EXTRA_PORTS=", 0) != 0) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(WithSimulatedDevice, ExitsWithTheProgramsStatusAndCleansUp) {
  struct tCase {
    const char* name;
    const char* action;
    int programStatus;
  };
  const tCase kCases[] = {
      {"the device died during the session", "kill-device", 0},
      {"the device still runs", "none", 0},
      {"the program failed", "none", 3},
      {"the program failed and the device died", "kill-device", 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    nTestFiles::tTempDir tmp;
    EXPECT_EQ(runSession(tmp.path(), c.action, c.programStatus), c.programStatus);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "a temporary folder was left behind";
  }
}

}  // namespace
