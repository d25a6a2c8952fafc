#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>

#include "constants.h"
#include "e2esupport.h"
#include "support/testsupport.h"

namespace {

using namespace e2e;

QString ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// `cmake --install` into a prefix with a space in it: the installed program
// starts, finds its capture library beside itself, and the desktop entry
// starts it by its quoted path.
TEST(Install, InstalledProgramStartsWithItsLibrary) {
  if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs the test display";
  platform::Backend::Use(platform::BackendKind::X11);
  static int argc = 1;
  static char name[] = "install_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  testsupport::TempDir dir;
  const QString prefix = QString::fromStdString(dir.path()) + "/pre fix";
  ASSERT_EQ(QProcess::execute("cmake", {"--install", QString::fromStdString(testsupport::BuildDir()),
                                        "--prefix", prefix}),
            0);

  const QString program = prefix + "/bin/korvorec";
  const QString folder = QFileInfo(QFileInfo(program).canonicalFilePath()).absolutePath();
  EXPECT_TRUE(QFileInfo(program).isExecutable());
  EXPECT_TRUE(QFileInfo::exists(folder + "/libglance.so"));
  EXPECT_TRUE(ReadText(folder + "/license.txt").contains("FFmpeg"));
  EXPECT_TRUE(ReadText(folder + "/manual.html").contains(QStringLiteral("使用手册")));
  EXPECT_TRUE(ReadText(prefix + "/share/doc/korvorec/LICENSE").contains("MIT License"));
  // The icon at the sizes menus, panels and trays ask for, and scalable.
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString icon =
        QString("%1/share/icons/hicolor/%2x%2/apps/korvorec.png").arg(prefix).arg(size);
    EXPECT_EQ(QImage(icon).size(), QSize(size, size)) << icon.toStdString();
  }
  EXPECT_TRUE(ReadText(prefix + "/share/icons/hicolor/scalable/apps/korvorec.svg").contains("<svg"));
  // The manual page renders without a warning and names the options.
  QProcess man;
  man.start("man", {"--warnings", "-l", prefix + "/share/man/man1/korvorec.1"});
  ASSERT_TRUE(man.waitForFinished(15000));
  EXPECT_EQ(man.exitCode(), 0);
  const QString page = QString::fromUtf8(man.readAllStandardOutput());
  for (const char* option : {"/background", "--help", "--version", ".config/Korvo"})
    EXPECT_TRUE(page.contains(option)) << option;
  EXPECT_EQ(man.readAllStandardError(), QByteArray());
  const QString entry = ReadText(prefix + "/share/applications/korvorec.desktop");
  EXPECT_TRUE(entry.contains(QStringLiteral("\nName=Korvo录屏\n"))) << entry.toStdString();
  EXPECT_TRUE(entry.contains("\nExec=\"" + program + "\"\n")) << entry.toStdString();
  EXPECT_TRUE(entry.contains("\nIcon=korvorec\n"));
  // The desktop entry and the AppStream metainfo pass their validators.
  EXPECT_EQ(QProcess::execute("desktop-file-validate",
                              {prefix + "/share/applications/korvorec.desktop"}),
            0);
  const QString metainfo = prefix + "/share/metainfo/example.korvorec.korvorec.metainfo.xml";
  EXPECT_TRUE(ReadText(metainfo).contains("korvorec.desktop</launchable>"));
  EXPECT_EQ(QProcess::execute("appstreamcli", {"validate", "--no-net", metainfo}), 0);

  // Options are answered at once, without a display; an unknown one is
  // refused with the usage.
  const struct {
    const char* option;
    int exitCode;
    const char* out;  // on stdout
    const char* err;  // on stderr
  } options[] = {{"--help", 0, "/background", ""}, {"-h", 0, "/background", ""},
                 {"--version", 0, kAppVersion, ""}, {"-v", 0, kAppVersion, ""},
                 {"--bogus", 2, "", "/background"}, {"-x", 2, "", "/background"}};
  for (const auto& o : options) {
    QProcess query;
    QProcessEnvironment env = EnvironmentWithHome(QString::fromStdString(dir.path()) + "/home");
    env.remove("DISPLAY");
    query.setProcessEnvironment(env);
    query.start(program, {o.option});
    ASSERT_TRUE(query.waitForFinished(5000)) << o.option;
    EXPECT_EQ(query.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(query.exitCode(), o.exitCode) << o.option;
    const QString out = QString::fromUtf8(query.readAllStandardOutput());
    const QString err = QString::fromUtf8(query.readAllStandardError());
    EXPECT_EQ(out.isEmpty(), !*o.out) << o.option << ": " << out.toStdString();
    EXPECT_TRUE(out.contains(o.out)) << o.option << ": " << out.toStdString();
    EXPECT_EQ(err.isEmpty(), !*o.err) << o.option << ": " << err.toStdString();
    EXPECT_TRUE(err.contains(o.err)) << o.option << ": " << err.toStdString();
  }

  InstanceRunning();  // a copy that died leaves its segment: this drops it
  ASSERT_FALSE(InstanceRunning()) << "another korvorec runs on this machine";
  ChildProcess installed;
  installed.setProcessEnvironment(EnvironmentWithHome(QString::fromStdString(dir.path()) + "/home"));
  installed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  installed.start(program, QStringList());
  ASSERT_TRUE(installed.waitForStarted(5000));
  ASSERT_TRUE(WaitFor(MainShown)) << "the installed program shows no window";
  const QString maps = ReadText(QString("/proc/%1/maps").arg(installed.processId()));
  EXPECT_TRUE(maps.contains(folder + "/libglance.so")) << "the capture library is not loaded";
  installed.terminate();
  ASSERT_TRUE(installed.waitForFinished(15000));
  EXPECT_EQ(installed.exitCode(), 0);

  // The manifest lists every installed file and link; removing what it
  // lists leaves nothing behind (no menu entry that starts nothing).
  const QStringList manifest =
      ReadText(QString::fromStdString(testsupport::BuildDir()) + "/install_manifest.txt")
          .split('\n', Qt::SkipEmptyParts);
  QSet<QString> listed(manifest.begin(), manifest.end());
  QDirIterator it(prefix, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    EXPECT_TRUE(listed.contains(path)) << "not in the manifest: " << path.toStdString();
  }
  for (const QString& path : manifest) EXPECT_TRUE(QFile::remove(path)) << path.toStdString();
  QDirIterator left(prefix, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
  EXPECT_FALSE(left.hasNext()) << "left behind: " << left.next().toStdString();
}

// A packager's build leaves the tests and benchmarks out, and with them the
// need for GTest.
TEST(Install, BuildsWithoutTheTests) {
  testsupport::TempDir dir;
  QProcess cmake;
  cmake.setProcessChannelMode(QProcess::MergedChannels);
  cmake.start("cmake", {"-S", KORVOREC_SOURCE_DIR, "-B", QString::fromStdString(dir.path()),
                        "-G", "Ninja", "-DBUILD_TESTING=OFF",
                        "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"});
  ASSERT_TRUE(cmake.waitForFinished(120000));
  EXPECT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.path()) + "/tests"));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.path()) + "/bench"));
}

}  // namespace
