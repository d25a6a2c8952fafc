/*
 * Process plumbing for the test programs. A global object gives each process private config and
 * data folders before main runs. TempDir makes and removes scratch folders, and CommandOutput
 * captures a shell command's stdout. OwnXvfb starts a private X server and reads back its display
 * number. RunTestsOnOwnDisplay re-executes the test binary on that server.
 */
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

// Every test program keeps its settings, logs and data in a folder of its
// own, so programs that ctest runs side by side never share a settings file.
struct PerProcessUserFolders {
  PerProcessUserFolders() {
    std::string templ =
        (std::filesystem::temp_directory_path() / "korvorec-user-XXXXXX").string();
    // If mkdtemp fails, the environment is left as it is and folder stays empty, so nothing is
    // removed at exit.
    if (!mkdtemp(templ.data())) return;
    folder = templ;
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  }
  ~PerProcessUserFolders() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
};

// Built during static initialisation, before main, and destroyed at exit.
PerProcessUserFolders g_userFolders;

}  // namespace

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "korvorec-XXXXXX").string();
  // A failure throws, so a TempDir that exists always has a folder.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  m_path = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string CommandOutput(const std::string& command) {
  std::string text;
  // stderr is discarded; a failed popen gives an empty string.
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

std::string UserFolder() { return g_userFolders.folder; }

std::string BuildDir() {
  const char* dir = std::getenv("KORVOREC_BUILD_DIR");
  return dir ? dir : ".";
}

bool HaveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

bool HavePulse() {
  const char* s = std::getenv("PULSE_SERVER");
  return s && *s;
}

// With -displayfd, Xvfb writes the display number it chose and a newline to the pipe. If exec
// fails the child exits, the write end closes, read returns 0, and the display stays empty.
OwnXvfb::OwnXvfb(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return;
  m_pid = fork();
  if (m_pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    if (!freopen("/dev/null", "w", stderr)) _exit(127);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", screen.c_str(),
           "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (m_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) m_display = ":" + number;
  else fprintf(stderr, "Xvfb did not start\n");
}

OwnXvfb::~OwnXvfb() { Kill(SIGTERM); }

// Waiting reaps the server. Setting the pid to -1 makes later calls, such as the destructor after
// an explicit Kill, do nothing.
void OwnXvfb::Kill(int signal) {
  if (m_pid <= 0) return;
  kill(m_pid, signal);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

// On an existing display, a given filter pattern is first excluded and the rest run here; "*"
// becomes "*-" plus it, and "A*-B" becomes "A*-B:" plus it. Then the binary runs again on a
// private Xvfb. That child, seeing the flag set, narrows a default "*" filter to the pattern.
// Either run failing, or the child not exiting normally, gives 1.
int RunTestsOnOwnDisplay(int argc, char** argv, const char* only) {
  testing::InitGoogleTest(&argc, argv);
  int status = 0;
  if (std::getenv("DISPLAY") && !std::getenv("KORVOREC_OWN_DISPLAY")) {
    if (only) {
      std::string filter = testing::GTEST_FLAG(filter);
      filter += (filter.find('-') == std::string::npos ? "-" : ":") + std::string(only);
      testing::GTEST_FLAG(filter) = filter;
      status = RUN_ALL_TESTS();
    }
    OwnXvfb xvfb;
    if (xvfb.display().empty()) return 1;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("KORVOREC_OWN_DISPLAY", "1", 1);
    const pid_t child = fork();
    if (child == 0) {
      execv("/proc/self/exe", argv);
      _exit(127);
    }
    int result = 0;
    waitpid(child, &result, 0);
    return status != 0 || !WIFEXITED(result) ? 1 : WEXITSTATUS(result);
  }
  if (only && testing::GTEST_FLAG(filter) == "*") testing::GTEST_FLAG(filter) = only;
  return RUN_ALL_TESTS();
}

}  // namespace testsupport
