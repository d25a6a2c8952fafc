/*
 * Opens screen duplications through one of three paths, chosen on every call from the backend: the
 * fake backend's, the Wayland screen-cast portal's, or the native one. The picked-window and
 * picked-monitor duplications exist only on Wayland and answer Unsupported elsewhere. The native
 * functions are only declared here and given to this file at link time.
 */
#include "platform/screen_duplication.h"

#include "platform/fake/fake_screen_duplication.h"

namespace platform {
namespace native {
Result DuplicateOutput(const MonitorInfo& output, std::unique_ptr<ScreenDuplication>* out);
Result DuplicateOutputThroughPortal(const MonitorInfo& output,
                                    std::unique_ptr<ScreenDuplication>* out, bool pointer);
Result DuplicatePickedWindowThroughPortal(std::unique_ptr<ScreenDuplication>* out, bool pointer);
Result DuplicatePickedOutputThroughPortal(std::unique_ptr<ScreenDuplication>* out,
                                          MonitorInfo* output, bool pointer);
void SetPortalDialogParent(WindowId window);
void KeepScreenCastPermission(const std::string& token,
                              std::function<void(const std::string&)> save);
}

Result DuplicateOutput(const MonitorInfo& output, std::unique_ptr<ScreenDuplication>* out,
                       bool pointer) {
  // The fake path gets no pointer flag, so its duplication does the same whether or not the
  // pointer is wanted.
  if (Backend::IsFake()) return fake::FakeDuplicateOutput(output, out);
  if (Backend::Kind() == BackendKind::Wayland)
    return native::DuplicateOutputThroughPortal(output, out, pointer);
  // The native duplication is also given no pointer flag; only the portal path gets it.
  return native::DuplicateOutput(output, out);
}

Result DuplicatePickedWindow(std::unique_ptr<ScreenDuplication>* out, bool pointer) {
  // Every backend other than Wayland, the fake one included when it reports another kind, stops
  // here with Unsupported before any dialog is shown.
  if (Backend::Kind() != BackendKind::Wayland) return Result::Unsupported;
  return native::DuplicatePickedWindowThroughPortal(out, pointer);
}

Result DuplicatePickedOutput(std::unique_ptr<ScreenDuplication>* out, MonitorInfo* output,
                             bool pointer) {
  if (Backend::Kind() != BackendKind::Wayland) return Result::Unsupported;
  return native::DuplicatePickedOutputThroughPortal(out, output, pointer);
}

void SetScreenCastDialogParent(WindowId window) {
  // On the fake backend the parent window is dropped, since no portal dialog ever comes up.
  if (!Backend::IsFake()) native::SetPortalDialogParent(window);
}

void KeepScreenCastPermission(const std::string& token,
                              std::function<void(const std::string&)> save) {
  // Unlike the other calls, this one goes to the native side even on the fake backend.
  native::KeepScreenCastPermission(token, std::move(save));
}

}  // namespace platform
