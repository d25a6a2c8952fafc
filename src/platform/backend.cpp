/*
 * Chooses the platform backend once per process, lets tests override it, and names Result values
 * for logs. The first call to Kind, Use or DisplayReachable runs Detect through a function-local
 * static, so the environment is read only once; Use then overwrites the atomic, and every later
 * Kind call sees the new value.
 */
#include "platform/backend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace native {
bool DisplayReachable(std::string* why);
bool IsWaylandSession();
}

namespace {

BackendKind Detect() {
  const char* forced = std::getenv("KORVOREC_PLATFORM");
  // Only the exact value "fake" selects the fake; any other value falls through to detecting the
  // session.
  if (forced && std::strcmp(forced, "fake") == 0) return BackendKind::Fake;
  return native::IsWaylandSession() ? BackendKind::Wayland : BackendKind::X11;
}

std::atomic<int>& Selected() {
  // The enum is stored as an int so it fits a std::atomic. The static's initialisation is
  // thread-safe.
  static std::atomic<int> kind{static_cast<int>(Detect())};
  return kind;
}

}  // namespace

const char* ResultName(Result result) {
  switch (result) {
    case Result::Ok: return "Ok";
    case Result::AccessLost: return "AccessLost";
    case Result::Timeout: return "Timeout";
    case Result::DeviceInvalidated: return "DeviceInvalidated";
    case Result::Unsupported: return "Unsupported";
    case Result::Failed: return "Failed";
    case Result::Cancelled: return "Cancelled";
  }
  // Reached only for a value outside the enumerators, such as one cast from an int.
  return "Unknown";
}

BackendKind Backend::Kind() { return static_cast<BackendKind>(Selected().load()); }

void Backend::Use(BackendKind kind) { Selected().store(static_cast<int>(kind)); }

bool Backend::DisplayReachable(std::string* why) {
  // For the fake the native check is skipped, so *why is left untouched.
  return IsFake() || native::DisplayReachable(why);
}

}  // namespace platform
