/*
 * Carries out the desktop's shell services on Linux: autostart entries as .desktop files in the
 * user's config folder, hibernate and power-off through login1 on the system bus, and showing a
 * file through the session bus's FileManager1 interface. When no file manager is on the bus, or it
 * answers with an error, the folder goes to xdg-open instead. Showing a file answers through its
 * done callback, later, from the Qt event loop.
 */
#include <glog/logging.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "platform/shell.h"

namespace platform::native {
namespace {

QString AutostartFile(const std::string& name) {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // For name "app" this gives <config>/autostart/app.desktop, the config folder being the one
  // QStandardPaths reports as writable.
  return config + "/autostart/" + QString::fromStdString(name) + ".desktop";
}

Result CallLogin1(const char* method) {
  QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", QDBusConnection::systemBus());
  if (!manager.isValid()) {
    LOG(ERROR) << "login manager unavailable: "
               << manager.lastError().message().toStdString();
    return Result::Unsupported;
  }
  // The false fills login1's boolean interactive parameter, so no authorization dialog is asked
  // for.
  const QDBusMessage reply = manager.call(method, false);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    LOG(ERROR) << method << " failed: " << reply.errorMessage().toStdString();
    return Result::Failed;
  }
  return Result::Ok;
}

constexpr char kFileManager[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
// A file manager started for the call may take a while to answer.
constexpr int kFileManagerTimeoutMs = 10000;
// A folder handler that is still running then has opened a window (some run
// the file manager in the foreground); one that fails ends before.
constexpr int kHandlerFailsWithinMs = 3000;

bool FileManagerOnBus(const QDBusConnection& bus) {
  if (!bus.isConnected() || !bus.interface()) return false;
  // A service that is only activatable is started by the bus on the call, which is why the call's
  // timeout is long.
  if (bus.interface()->isServiceRegistered(kFileManager)) return true;
  const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kFileManager);
}

// xdg-open on the folder; its exit code tells whether the desktop has a
// handler for it.
void OpenWithFolderHandler(const QString& folder, const std::function<void(Result)>& done) {
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) {
    LOG(WARNING) << "no folder handler (xdg-open) on this desktop";
    done(Result::Unsupported);
    return;
  }
  auto* process = new QProcess();
  // Start failure, exit and the timer may each answer; the shared flag lets only the first reach
  // done. A handler still running after 3 s is taken as Ok by the timer, and its later exit code
  // is ignored.
  auto answered = std::make_shared<bool>(false);
  const auto answer = [done, answered](Result result) {
    if (*answered) return;
    *answered = true;
    done(result);
  };
  QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
    // A failed start emits no finished signal, so without this answer only the timer would reply,
    // wrongly with Ok.
    if (error != QProcess::FailedToStart) return;
    LOG(WARNING) << "xdg-open cannot be started";
    answer(Result::Unsupported);
    process->deleteLater();
  });
  QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                   [process, answer, folder](int code, QProcess::ExitStatus status) {
                     // A crash or a nonzero exit code counts as failure.
                     const bool ok = status == QProcess::NormalExit && code == 0;
                     if (!ok)
                       LOG(WARNING) << "xdg-open " << folder.toStdString() << " failed: " << code;
                     answer(ok ? Result::Ok : Result::Failed);
                     process->deleteLater();
                   });
  QTimer::singleShot(kHandlerFailsWithinMs, process, [answer] { answer(Result::Ok); });
  // The handler's output and errors are dropped.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start(opener, {folder});
}

class LinuxShell : public ShellFacility {
 public:
  std::string AppDataFolder() override {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
  }

  std::optional<std::string> ReadAutorunEntry(const std::string& name) override {
    QFile file(AutostartFile(name));
    // A missing or unreadable file means no entry.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
      const QString line = in.readLine();
      // The first Exec line wins, minus its five-character key: "Exec=/usr/bin/app --min" gives
      // "/usr/bin/app --min".
      if (line.startsWith("Exec=")) return line.mid(5).toStdString();
    }
    return std::nullopt;
  }

  Result WriteAutorunEntry(const std::string& name, const std::string& command) override {
    const QString path = AutostartFile(name);
    // Creates the autostart folder when missing; a failure shows up at the open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
      LOG(ERROR) << "cannot write autostart entry " << path.toStdString();
      return Result::Failed;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    // The command is written as given, without quoting.
    out << "[Desktop Entry]\nType=Application\nName=" << QString::fromStdString(name)
        << "\nExec=" << QString::fromStdString(command)
        << "\nX-GNOME-Autostart-enabled=true\n";
    // Success rests on the flush; the file closes when it goes out of scope.
    return file.flush() ? Result::Ok : Result::Failed;
  }

  Result DeleteAutorunEntry(const std::string& name) override {
    // Also Failed when no entry exists to remove.
    return QFile::remove(AutostartFile(name)) ? Result::Ok : Result::Failed;
  }

  // Desktop panels and icons belong to the desktop environment.
  Result SetTaskbarVisible(bool) override { return Result::Unsupported; }
  Result SetDesktopIconsVisible(bool) override { return Result::Unsupported; }

  Result Hibernate() override { return CallLogin1("Hibernate"); }
  Result Shutdown() override { return CallLogin1("PowerOff"); }

  void ShowInFileManager(const std::string& path, std::function<void(Result)> done) override {
    const QString target = QString::fromStdString(path);
    const QFileInfo info(target);
    // The folder that the xdg-open fallback opens: the path itself for a directory, else the
    // folder holding the file.
    const QString folder = info.isDir() ? target : info.absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!FileManagerOnBus(bus)) {
      OpenWithFolderHandler(folder, done);
      return;
    }
    // ShowItems opens the folder with the file selected.
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManager, kFileManagerPath, kFileManager,
                                                       info.isDir() ? "ShowFolders" : "ShowItems");
    // Both methods take a list of URIs and a startup id; the empty string passes none.
    call << QStringList{QUrl::fromLocalFile(target).toString()} << QString();
    // The call returns at once; done is called from the finished handler on the event loop.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, done, folder](QDBusPendingCallWatcher*) {
                       // deleteLater only schedules the deletion, so the watcher is still read
                       // below.
                       watcher->deleteLater();
                       if (!watcher->isError()) {
                         done(Result::Ok);
                         return;
                       }
                       LOG(WARNING) << "the file manager did not show " << folder.toStdString()
                                    << ": " << watcher->error().message().toStdString();
                       // Any error, a timeout included, falls back to xdg-open on the folder,
                       // which then answers done.
                       OpenWithFolderHandler(folder, done);
                     });
  }
};

}  // namespace

ShellFacility& ShellInstance() {
  // One shell object serves the whole program.
  static LinuxShell instance;
  return instance;
}

}  // namespace platform::native
