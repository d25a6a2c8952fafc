#include "platform/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/linux/process_linux.h"

namespace platform {

namespace native {

long ParentPidFromStat(const std::string& stat) {
  // "pid (comm) state ppid ..."; the command name may hold spaces and ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long ppid = 0;
  if (!(rest >> state >> ppid) || ppid < 0) return 0;
  return ppid;
}

}  // namespace native

long CurrentProcessId() { return static_cast<long>(getpid()); }

long ParentProcessId() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const long ppid = native::ParentPidFromStat(stat);
  return ppid > 0 ? ppid : static_cast<long>(getppid());
}

std::string UserDisplayKey() {
  // "host:display.screen": the screen does not make another display.
  std::string display;
  if (const char* value = std::getenv("DISPLAY")) display = value;
  const auto colon = display.rfind(':');
  const auto dot = display.find('.', colon == std::string::npos ? 0 : colon);
  if (colon != std::string::npos && dot != std::string::npos) display.erase(dot);
  if (display.rfind("unix:", 0) == 0) display.erase(0, 4);
  return std::to_string(getuid()) + "-" + display;
}

namespace {

// The user's runtime folder by the user's id (not by XDG_RUNTIME_DIR, which
// may differ between the user's processes), else the machine's temporary one.
std::string LockFolder() {
  const std::string runtime = "/run/user/" + std::to_string(getuid());
  struct stat st;
  if (stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
    return runtime;
  return "/tmp";
}

}  // namespace

NamedLock::NamedLock(const std::string& name, bool wait) {
  // Named after the user too: in the shared folder the names of two users
  // never meet.
  const std::string path =
      LockFolder() + "/" + name + "." + std::to_string(getuid()) + ".lock";
  m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0) return;
  int result;
  do {
    result = flock(m_fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    m_busy = errno == EWOULDBLOCK;
    close(m_fd);
    m_fd = -1;
  }
}

NamedLock::~NamedLock() {
  if (m_fd >= 0) close(m_fd);  // releases the lock
}

}  // namespace platform
