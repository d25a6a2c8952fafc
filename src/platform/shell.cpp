/*
 * Each free function forwards to the ShellFacility that Shell() returns: the fake backend's
 * singleton when Backend::IsFake(), else the native instance. Shell() checks the backend again on
 * every call, so no facility is cached here.
 */
#include "platform/shell.h"

#include "platform/fake/fake_shell.h"

namespace platform {
namespace native {
ShellFacility& ShellInstance();
}

ShellFacility& Shell() {
  if (Backend::IsFake()) return fake::FakeShell::Instance();
  return native::ShellInstance();
}

std::string AppDataFolder() { return Shell().AppDataFolder(); }
std::optional<std::string> ReadAutorunEntry(const std::string& name) {
  return Shell().ReadAutorunEntry(name);
}
Result WriteAutorunEntry(const std::string& name, const std::string& command) {
  return Shell().WriteAutorunEntry(name, command);
}
Result DeleteAutorunEntry(const std::string& name) { return Shell().DeleteAutorunEntry(name); }
Result SetTaskbarVisible(bool visible) { return Shell().SetTaskbarVisible(visible); }
Result SetDesktopIconsVisible(bool visible) { return Shell().SetDesktopIconsVisible(visible); }
bool CanHideTaskbar() { return Shell().CanHideTaskbar(); }
bool CanHideDesktopIcons() { return Shell().CanHideDesktopIcons(); }
// The free function's name differs from the facility's (HibernateSystem calls Hibernate), and the
// same holds for ShutdownSystem.
Result HibernateSystem() { return Shell().Hibernate(); }
Result ShutdownSystem() { return Shell().Shutdown(); }
void ShowInFileManager(const std::string& path, std::function<void(Result)> done) {
  // The callback is moved on, so when it is called is left wholly to the facility.
  Shell().ShowInFileManager(path, std::move(done));
}

}  // namespace platform
