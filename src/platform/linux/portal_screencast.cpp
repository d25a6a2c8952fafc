/*
 * Talks to the desktop's screen cast portal over the user session bus with sd-bus. Open runs
 * CreateSession, SelectSources and Start in that order, each through Request, which subscribes to
 * the Response signal on a request path built from the sender's unique name and a fresh token,
 * makes the call, then pumps the bus until OnResponse fills a PortalResponse or time runs out. On
 * the GUI thread that wait runs in a nested Qt event loop, so the window keeps working while the
 * desktop's dialog is up; elsewhere it blocks in sd_bus_wait. The session handle from
 * CreateSession is what SelectSources, Start, OpenPipeWireRemote and Close pass on, and a Closed
 * signal on it sets m_closed.
 */
#include "platform/linux/portal_screencast.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace platform::native {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
// In milliseconds; Request scales it by 1000 because sd_bus_call takes microseconds, and Open also
// uses it as the wait for the CreateSession and SelectSources answers.
constexpr int kCallTimeoutMs = 10000;

// Set by SetPortalDialogParent and read by ParentWindow when Start is sent; zero means no parent.
// Atomic so that a store and a load on separate threads do not race.
std::atomic<WindowId> g_dialogParent{0};

// True only when a QCoreApplication exists and the caller runs on its thread; Request uses this to
// choose a Qt event loop over sd_bus_wait, and Open to wait without limit for Start.
bool OnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread();
}

// "x11:" and the window id in hex, as the portal names an X11 window.
std::string ParentWindow() {
  // Zero gives an empty string, which Start then sends as the parent. For example, window
  // 0x3a00005 gives "x11:3a00005" (lowercase hex, no leading zeros).
  const WindowId window = g_dialogParent.load();
  if (!window) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "x11:%llx", static_cast<unsigned long long>(window));
  return text;
}

// Skips the rest of an entered container's current element.
int Skip(sd_bus_message* m) { return sd_bus_message_skip(m, nullptr); }

// On a type mismatch entering returns 0 and nothing is consumed, so ReadStreamProperties falls
// through to Skip for that entry.
bool ReadPair(sd_bus_message* m, int32_t* a, int32_t* b) {
  return sd_bus_message_enter_container(m, 'v', "(ii)") > 0 &&
         sd_bus_message_read(m, "(ii)", a, b) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// Reads one stream's a{sv}.
bool ReadStreamProperties(sd_bus_message* m, CastStream* stream) {
  // A result of 0 (no a{sv} here) fails just like an error. Unknown keys, and position or size
  // values not shaped as (ii), are skipped.
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return false;
    const std::string k = key;
    int32_t a = 0, b = 0;
    // hasPosition lets a stream at 0,0 be told apart from one that reported no position.
    if (k == "position" && ReadPair(m, &a, &b)) {
      stream->hasPosition = true;
      stream->x = a;
      stream->y = b;
    } else if (k == "size" && ReadPair(m, &a, &b)) {
      stream->width = a;
      stream->height = b;
    } else if (k == "source_type") {
      // source_type must be a variant of u; any other type fails the whole stream.
      if (sd_bus_message_read(m, "v", "u", &stream->sourceType) < 0) return false;
    } else if (Skip(m) < 0) {
      return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

}  // namespace

namespace {

// Handles a Request's Response signal: a u code, then an a{sv} of results. arrived is set first,
// so even a malformed answer ends Request's wait; an unreadable code becomes 2, which Open treats
// as a failure.
int OnResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* r = static_cast<PortalResponse*>(userdata);
  r->arrived = true;
  if (sd_bus_message_read(m, "u", &r->code) < 0) {
    r->code = 2;
    return 0;
  }
  // Without a results dictionary only the code is kept.
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) break;
    const std::string k = key;
    const char* text = nullptr;
    if (k == "session_handle" && sd_bus_message_read(m, "v", "s", &text) >= 0) {
      r->sessionHandle = text;
    } else if (k == "restore_token" && sd_bus_message_read(m, "v", "s", &text) >= 0) {
      r->restoreToken = text;
    } else if (k == "streams" && sd_bus_message_enter_container(m, 'v', "a(ua{sv})") > 0) {
      if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") > 0) {
        while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
          CastStream stream;
          if (sd_bus_message_read(m, "u", &stream.nodeId) < 0 ||
              !ReadStreamProperties(m, &stream))
            break;
          r->streams.push_back(stream);
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    } else {
      // Any other result key is skipped so the next entry can be entered.
      Skip(m);
    }
    sd_bus_message_exit_container(m);
  }
  return 0;
}

// Sets the bool it was registered with, m_closed, once the portal closes the session.
int OnClosed(sd_bus_message*, void* userdata, sd_bus_error*) {
  *static_cast<bool*>(userdata) = true;
  return 0;
}

}  // namespace

// Reads the version property of org.freedesktop.portal.<name> on a connection of its own; 0 when
// the bus or the property cannot be reached.
uint32_t PortalVersion(const char* name) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 0;
  uint32_t version = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const std::string interface = std::string("org.freedesktop.portal.") + name;
  if (sd_bus_get_property_trivial(bus, kPortal, kPortalPath, interface.c_str(), "version", &error,
                                  'u', &version) < 0)
    version = 0;
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return version;
}

void SetPortalDialogParent(WindowId window) { g_dialogParent.store(window); }

// Used as handle_token and session_handle_token: a fixed prefix, the process id and a counter
// raised on every call, so tokens differ within a process and between processes.
std::string NewPortalToken() {
  static std::atomic<unsigned> counter{0};
  return "korvorec" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

PortalClient::~PortalClient() {
  // m_leaveOpen, set by Close while a dialog may be up, keeps the connection and with it the
  // session's owner alive.
  if (m_bus && !m_leaveOpen) sd_bus_flush_close_unref(m_bus);
}

// Close runs first, then the slot of the Closed-signal match is released.
ScreenCastPortal::~ScreenCastPortal() {
  Close();
  if (m_closedSlot) sd_bus_slot_unref(m_closedSlot);
}

// Uses a connection of its own. When version cannot be read, the source types and cursor modes
// stay at CastOffer's defaults.
CastOffer ScreenCastPortal::Query() {
  CastOffer offer;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return offer;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_get_property_trivial(bus, kPortal, kPortalPath, kScreenCast, "version", &error, 'u',
                                  &offer.version) < 0) {
    offer.version = 0;
  } else {
    sd_bus_get_property_trivial(bus, kPortal, kPortalPath, kScreenCast, "AvailableSourceTypes",
                                &error, 'u', &offer.sourceTypes);
    // Freed between calls so that the next call starts with an unset error.
    sd_bus_error_free(&error);
    sd_bus_get_property_trivial(bus, kPortal, kPortalPath, kScreenCast, "AvailableCursorModes",
                                &error, 'u', &offer.cursorModes);
  }
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return offer;
}

// An open connection is reused. m_sender becomes the unique name without its colon and with dots
// as underscores, the form Request puts into request paths.
bool PortalClient::Connect() {
  if (m_bus) return true;
  const int r = sd_bus_open_user(&m_bus);
  if (r < 0) {
    LOG(ERROR) << "cannot reach the session bus: " << strerror(-r);
    m_bus = nullptr;
    return false;
  }
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(m_bus, &unique) < 0 || !unique) return false;
  // ":1.42" is spelled "1_42" in request paths.
  for (const char* c = unique + 1; *c; ++c) m_sender += *c == '.' ? '_' : *c;
  return true;
}

bool PortalClient::Request(const char* interface, const char* method, const std::string& token,
                           int timeoutMs, const std::function<int(sd_bus_message*)>& append,
                           PortalResponse* response) {
  // For sender 1_42 and token T this is /org/freedesktop/portal/desktop/request/1_42/T; it matches
  // only because each call from Open also passes token as its handle_token.
  const std::string path = std::string(kPortalPath) + "/request/" + m_sender + "/" + token;
  sd_bus_slot* slot = nullptr;
  // Subscribed before the call, so that a quick answer is not missed.
  int r = sd_bus_match_signal(m_bus, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request",
                              "Response", OnResponse, response);
  if (r < 0) {
    LOG(ERROR) << "cannot watch the portal's answer: " << strerror(-r);
    return false;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const std::string name = std::string("org.freedesktop.portal.") + interface;
  r = sd_bus_message_new_method_call(m_bus, &call, kPortal, kPortalPath, name.c_str(), method);
  // append adds the method's arguments; an error from it skips the call.
  if (r >= 0) r = append(call);
  if (r >= 0) r = sd_bus_call(m_bus, call, uint64_t(kCallTimeoutMs) * 1000, &error, &reply);
  if (r < 0) {
    LOG(ERROR) << "portal " << interface << "." << method << " failed: "
               << (error.message ? error.message : strerror(-r));
  } else if (OnGuiThread()) {
    WaitInEventLoop(timeoutMs, response);
  } else {
    // Dispatches queued messages until the answer arrives; the deadline is checked only once the
    // queue is empty, and sd_bus_wait sleeps at most the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!response->arrived) {
      const int processed = sd_bus_process(m_bus, nullptr);
      if (processed < 0) break;
      if (processed > 0) continue;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      sd_bus_wait(m_bus,
                  std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    }
  }
  // A failed call was logged already, and an interrupted wait is not a missing answer.
  if (r >= 0 && !response->arrived && !response->interrupted)
    LOG(ERROR) << "portal " << interface << "." << method << ": no answer";
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  // Ends the match, so a later Response on this path does not reach the response object after the
  // caller's frame is gone.
  sd_bus_slot_unref(slot);
  // Only whether an answer came; callers check its code.
  return response->arrived;
}

void PortalClient::WaitInEventLoop(int timeoutMs, PortalResponse* response) {
  // The window stays alive while the desktop's dialog is up.
  QEventLoop loop;
  // Dispatches until the answer arrives or nothing is queued, then leaves the loop once it has
  // arrived.
  const auto pump = [&] {
    while (!response->arrived && sd_bus_process(m_bus, nullptr) > 0) {
    }
    if (response->arrived) loop.quit();
  };
  QSocketNotifier notifier(sd_bus_get_fd(m_bus), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &loop, pump);
  // Others may read the same connection's messages (the hot keys do).
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, pump);
  // Every 50 ms, catching messages that another reader of the connection pulled into the queue
  // without the socket becoming readable.
  poll.start(50);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  // A negative timeout waits without limit.
  if (timeoutMs >= 0) timer.start(timeoutMs);
  // The answer may already be queued, read in while sd_bus_call waited for its reply.
  pump();
  if (response->arrived) return;
  loop.exec();
  // Left early: the program is quitting.
  if (!response->arrived && (timeoutMs < 0 || timer.isActive())) response->interrupted = true;
}

// Unsupported when the bus cannot be reached or CreateSession gets no answer; Failed on a refusal;
// Cancelled when the user refused or the wait was cut short.
Result ScreenCastPortal::Open(uint32_t sourceType, uint32_t cursorMode,
                              const std::string& restoreToken, int dialogTimeoutMs,
                              bool persist) {
  if (!Connect()) return Result::Unsupported;
  PortalResponse created;
  const std::string sessionToken = NewPortalToken();
  const std::string createToken = NewPortalToken();
  if (!Request("ScreenCast", "CreateSession", createToken, kCallTimeoutMs,
               [&](sd_bus_message* m) {
                 return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s",
                                              createToken.c_str(), "session_handle_token", "s",
                                              sessionToken.c_str());
               },
               &created))
    return Result::Unsupported;
  if (created.code != 0 || created.sessionHandle.empty()) {
    LOG(ERROR) << "screen cast portal refused a session: " << created.code;
    return Result::Failed;
  }
  m_session = created.sessionHandle;
  // The slot is kept in m_closedSlot until the destructor, so Closed can see the portal end the
  // session.
  sd_bus_match_signal(m_bus, &m_closedSlot, nullptr, m_session.c_str(),
                      "org.freedesktop.portal.Session", "Closed", OnClosed, &m_closed);

  PortalResponse selected;
  const std::string selectToken = NewPortalToken();
  if (!Request("ScreenCast", "SelectSources", selectToken, kCallTimeoutMs,
               [&](sd_bus_message* m) {
                 int r = sd_bus_message_append(m, "o", m_session.c_str());
                 if (r < 0) return r;
                 r = sd_bus_message_open_container(m, 'a', "{sv}");
                 // multiple is false, so one source is picked. With persist, persist_mode 2 is
                 // asked for and a saved restore token passed; otherwise 0 and no token.
                 if (r >= 0)
                   r = sd_bus_message_append(m, "{sv}{sv}{sv}{sv}{sv}", "handle_token", "s",
                                             selectToken.c_str(), "types", "u", sourceType,
                                             "multiple", "b", 0, "cursor_mode", "u", cursorMode,
                                             "persist_mode", "u", persist ? 2u : 0u);
                 if (r >= 0 && persist && !restoreToken.empty())
                   r = sd_bus_message_append(m, "{sv}", "restore_token", "s",
                                             restoreToken.c_str());
                 if (r >= 0) r = sd_bus_message_close_container(m);
                 return r;
               },
               &selected) ||
      selected.code != 0) {
    LOG(ERROR) << "screen cast portal refused the sources: " << selected.code;
    return Result::Failed;
  }

  PortalResponse started;
  const std::string startToken = NewPortalToken();
  const std::string parent = ParentWindow();
  // Set before Start so that Close, reached while the nested loop waits, leaves the session open;
  // it stays set when Start gets no answer.
  m_dialogPending = true;
  // On the GUI thread the user's dialog is waited for without limit.
  if (!Request("ScreenCast", "Start", startToken, OnGuiThread() ? -1 : dialogTimeoutMs,
               [&](sd_bus_message* m) {
                 return sd_bus_message_append(m, "osa{sv}", m_session.c_str(), parent.c_str(), 1,
                                              "handle_token", "s", startToken.c_str());
               },
               &started))
    return started.interrupted ? Result::Cancelled : Result::Failed;
  m_dialogPending = false;
  if (started.code != 0) {
    // Code 1 is the user's refusal and becomes Cancelled; any other nonzero code is Failed.
    LOG(WARNING) << (started.code == 1 ? "the screen cast was refused"
                                       : "the screen cast did not start");
    return started.code == 1 ? Result::Cancelled : Result::Failed;
  }
  if (started.streams.empty()) {
    LOG(ERROR) << "the screen cast came without a stream";
    return Result::Failed;
  }
  // Kept for OpenPipeWireRemote's callers and for restoring the choice next time.
  m_streams = started.streams;
  m_restoreToken = started.restoreToken;
  return Result::Ok;
}

// Returns -1 without a session or on any failure.
int ScreenCastPortal::OpenPipeWireRemote() {
  if (!m_bus || m_session.empty()) return -1;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int fd = -1;
  const int r = sd_bus_call_method(m_bus, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
                                   &error, &reply, "oa{sv}", m_session.c_str(), 0);
  int received = -1;
  if (r < 0) {
    LOG(ERROR) << "OpenPipeWireRemote failed: " << (error.message ? error.message : strerror(-r));
  } else if (sd_bus_message_read(reply, "h", &received) >= 0) {
    // The received descriptor closes with the reply's unref, so it is duplicated to a number of at
    // least 3 with close-on-exec.
    fd = fcntl(received, F_DUPFD_CLOEXEC, 3);  // the message owns its own
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return fd;
}

// Dispatches pending messages so that a queued Closed signal can set m_closed; once it is set,
// nothing more is processed.
bool ScreenCastPortal::Closed() {
  if (!m_bus || m_closed) return m_closed;
  while (sd_bus_process(m_bus, nullptr) > 0) {
  }
  return m_closed;
}

void ScreenCastPortal::Close() {
  if (!m_bus || m_session.empty()) return;
  // The portal closes a session whose owner left; GNOME's (43) does not
  // survive that under its dialog, so the connection stays.
  if (m_dialogPending) {
    LOG(WARNING) << "the screen cast's dialog may still be up: its session is left open";
    m_leaveOpen = true;
  }
  // Close is sent only when the portal has not closed the session itself and no dialog may be up;
  // either way the object counts as closed afterwards.
  if (!m_closed && !m_dialogPending) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_call_method(m_bus, kPortal, m_session.c_str(), "org.freedesktop.portal.Session",
                       "Close", &error, nullptr, "");
    sd_bus_error_free(&error);
  }
  m_session.clear();
  m_closed = true;
}

}  // namespace platform::native
