/*
 * Chooses and builds screen-capture sources. A type number maps to one of three capturers. The
 * monitor path tries types 0 and 1 in order, keeps the first that reports support for the monitor,
 * and otherwise falls back to type 2. Every capturer returned here is owned by the caller.
 */
#include "loadedlibraries.h"
#include "platform/modules.h"
#include "platform/session_capabilities.h"
#include "recorder/videocapture/dxgicapturer.h"
#include "recorder/videocapture/gdicapturer.h"
#include "recorder/videocapture/glancer.h"
#include "recorder/videocapture/glancerinterface.h"
#include "recorder/videocapture/windowcapturerinterface.h"
#include "settings.h"

WindowCapturerInterface* CreateCapturer(int type) {
  switch (type) {
    case 0: return new DXGICapturer();
    case 1: return new Glancer();
    case 2: return new GdiCapturer();
    default: return nullptr;
  }
}

WindowCapturerInterface* CreateMonitorCapturer(platform::MonitorId monitor) {
  // In a Wayland session only the screen cast sees the screen; the library
  // and GDI would record the XWayland windows alone.
  if (platform::Backend::Kind() == platform::BackendKind::Wayland)
    return platform::GetSessionCapabilities().screenCast ? CreateCapturer(0) : nullptr;
  // Each probe that fails is deleted before the next one; type 2 is returned without a support
  // check.
  for (int type : {0, 1}) {
    WindowCapturerInterface* capturer = CreateCapturer(type);
    if (!capturer) continue;
    if (capturer->IsSupported(monitor)) return capturer;
    delete capturer;
  }
  return CreateCapturer(2);
}

WindowCapturerInterface* CreateWindowCapturer(platform::WindowId window) {
  // A non-zero window id selects type 1, and id 0 selects type 0.
  return CreateCapturer(window ? 1 : 0);
}

bool Settings::IsGlanceSupported() {
  LoadedLibrary* library = FindLoadedLibrary(LoadedLibraries(), kCaptureLibraryName);
  if (!library) return false;
  // False when the library is not loaded or lacks the symbol; otherwise the library's own answer.
  auto supported = reinterpret_cast<DoesGlanceSupportedFunc>(
      platform::ResolveSymbol(library->handle, "DoesGlanceSupported"));
  return supported && supported();
}
