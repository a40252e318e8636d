// Starts the time service program detached: own session, no standard streams, no inherited handles.
#include "../library_state.hpp"

#include "platform/file_names.hpp"
#include "platform/settings.hpp"
#include "platform/version_record.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvek::time::detail {

namespace {

bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

/// The program file: in the program folder when that setting is given (and only there), else
/// beside this library and in the install folder's bin/ (never the current directory or PATH).
std::string FindProgram(const char* name) {
  std::vector<std::string> folders;
  const std::string self = module_file_path_at(reinterpret_cast<const void*>(&StartTimeServiceProgram));
  if (const char* dir = std::getenv(settings::kProgramPath); dir && *dir) {
    folders.emplace_back(dir);
  } else if (const auto slash = self.rfind('/'); slash != std::string::npos) {
    const std::string here = self.substr(0, slash);
    folders.push_back(here);
    folders.push_back(here + "/../bin");
  }
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + name;
    if (IsExecutable(path)) return path;
  }
  return {};
}

}  // namespace

std::uint32_t StartTimeServiceProgram() noexcept {
  const std::string path = FindProgram(file_names::kTimeServiceProgram);
  if (path.empty()) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string arg0 = file_names::kTimeServiceProgram;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return 0;
  // The service outlives this process as often as not; reap it if it ends first, so no zombie stays.
  try {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (...) {
  }
  return static_cast<std::uint32_t>(pid);
}

}  // namespace orvek::time::detail
