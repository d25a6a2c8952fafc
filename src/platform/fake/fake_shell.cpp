/*
 * An in-memory test double for the shell facility: a process-wide singleton whose state is guarded
 * by one mutex, so a test and the code it drives may use it from different threads. Autorun
 * entries live in a map, and power requests are recorded by name and answered with a result the
 * test chooses. Taskbar, desktop-icon and file-manager requests report Unsupported. The setters
 * and queries after ShowInFileManager are the test's side, and Reset restores the starting state
 * between tests.
 */
#include "platform/fake/fake_shell.h"

#include <QStandardPaths>

namespace platform::fake {

FakeShell& FakeShell::Instance() {
  static FakeShell instance;
  return instance;
}

std::string FakeShell::AppDataFolder() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // With no folder set, this returns the user's real generic data location. An empty string set by
  // the test is returned as it is.
  if (!m_appData)
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
  return *m_appData;
}

std::optional<std::string> FakeShell::ReadAutorunEntry(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_autorun.find(name);
  if (it == m_autorun.end()) return std::nullopt;
  return it->second;
}

Result FakeShell::WriteAutorunEntry(const std::string& name, const std::string& command) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An existing entry is overwritten. m_autorunWrites counts every write, overwrites included.
  m_autorun[name] = command;
  ++m_autorunWrites;
  return Result::Ok;
}

Result FakeShell::DeleteAutorunEntry(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Deleting a name that has no entry reports Failed.
  return m_autorun.erase(name) ? Result::Ok : Result::Failed;
}

Result FakeShell::SetTaskbarVisible(bool) { return Result::Unsupported; }
Result FakeShell::SetDesktopIconsVisible(bool) { return Result::Unsupported; }

Result FakeShell::Hibernate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_powerActions.push_back("hibernate");
  // The action is recorded even when the result set by the test is a failure.
  return m_powerResult;
}

Result FakeShell::Shutdown() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_powerActions.push_back("shutdown");
  return m_powerResult;
}

void FakeShell::ShowInFileManager(const std::string&, std::function<void(Result)> done) {
  // The callback runs at once on the caller's thread; a null callback is skipped.
  if (done) done(Result::Unsupported);
}

void FakeShell::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Clearing the optional brings back the real data folder, not an empty one.
  m_appData.reset();
  m_autorun.clear();
  m_autorunWrites = 0;
  m_powerActions.clear();
  m_powerResult = Result::Ok;
}

void FakeShell::SetAppDataFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_appData = folder;
}

int FakeShell::AutorunWrites() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_autorunWrites;
}

std::vector<std::string> FakeShell::PowerActions() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A copy is returned so the caller can read it after the lock is released.
  return m_powerActions;
}

void FakeShell::SetPowerResult(Result result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_powerResult = result;
}

}  // namespace platform::fake
