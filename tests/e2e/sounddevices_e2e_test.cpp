// Sound devices that change, go and come while the real program records,
// judged from the file: the sound is there again once a device is, and the
// track runs with the picture from its start to its end.
#include <gtest/gtest.h>

#include <QProcess>

#include <cstdlib>
#include <string>

#include "support/audiotools.h"
#include "support/desktop.h"
#include "support/testsupport.h"

namespace {

using namespace desktop;

class SoundDevices : public DesktopTest {
 protected:
  void SetUp() override {
    if (!testsupport::HaveDisplay() || !testsupport::HavePulse()) GTEST_SKIP() << "needs the test desktop";
    DesktopTest::SetUp();
  }
};

// One track from the picture's start to its end.
void ExpectSoundAsLongAsThePicture(const Recording& r) {
  const testsupport::StreamProbe* audio = r.probe.Audio();
  ASSERT_NE(audio, nullptr) << "no sound track";
  ASSERT_NE(r.probe.Video(), nullptr);
  EXPECT_LE(audio->soundStart, 0.05);
  EXPECT_NEAR(audio->soundStart + double(audio->sound.size()) / audio->sampleRate, r.probe.duration, 0.1);
}

// Guards: a default output changed mid-recording, the played stream moved
// to it as the desktop's sound settings do, left silence to the end.
TEST_F(SoundDevices, TheSpeakerSoundFollowsTheDefaultOutput) {
  testsupport::TonePlayer tone("spk", 660, 12);
  Program program;
  program.Configure("[%General]\nrecord_status_bar=false\n[record]\nrecordtype=0\nrecordaudio=0\n");
  ASSERT_TRUE(program.Start());
  Sleep(500);
  Key("alt+9");
  ASSERT_TRUE(program.WaitRecording());
  Sleep(2000);
  ASSERT_TRUE(testsupport::AddSink("spk2"));
  QProcess::execute("sh", {"-c", "s=$(pactl list short sinks | awk '$2==\"spk\"{print $1}'); "
                                 "for i in $(pactl list short sink-inputs | awk -v s=$s '$2==s{print $1}'); "
                                 "do pactl move-sink-input $i spk2 2>/dev/null; done"});
  Sleep(3500);
  Key("shift+s");
  const bool stopped = program.WaitStopped();
  testsupport::RemoveSink("spk2");
  QProcess::execute("pactl", {"set-default-sink", "spk"});
  ASSERT_TRUE(stopped);
  ASSERT_EQ(program.Files().size(), 1);
  const Recording r = Decode(program.out() + "/" + program.Files().front(), false);
  ASSERT_NO_FATAL_FAILURE(ExpectSoundAsLongAsThePicture(r));
  const double end = r.probe.duration;
  for (double from = 0.5; from + 0.5 <= end - 0.2; from += 0.5) {
    // The move itself may cost a moment.
    if (from > 1.5 && from < 3.5) continue;
    EXPECT_GT(ToneIn(r, from, from + 0.5, 660), 0.2) << "no tone at " << from << " s";
  }
}

// Another sound server of the test's kind, listening at folder/pulse/native
// from Start until the end of this object.
class LaterSoundServer {
 public:
  explicit LaterSoundServer(const std::string& folder) : m_folder(folder) {}
  ~LaterSoundServer() { Run("stop-sound-server"); }
  std::string Address() const { return "unix:" + m_folder + "/pulse/native"; }
  bool Start() { return Run("start-sound-server"); }

 private:
  bool Run(const std::string& command) {
    const char* script = std::getenv("KORVOREC_TEST_ENV");
    return script && std::system((std::string(script) + " " + command + " " + m_folder).c_str()) == 0;
  }
  std::string m_folder;
};

// Guards: a recording started while no sound server answered had no sound
// track and said nothing, and a server that came later was never heard.
TEST_F(SoundDevices, ASoundServerThatComesLaterIsHeardFromThen) {
  testsupport::TempDir folder;
  LaterSoundServer server(folder.path());
  Program program;
  program.SetEnv("PULSE_SERVER", QString::fromStdString(server.Address()));
  program.Configure("[%General]\nrecord_status_bar=false\n[record]\nrecordtype=0\nrecordaudio=0\n");
  ASSERT_TRUE(program.Start());
  Key("alt+9");
  ASSERT_TRUE(program.WaitRecording());
  Sleep(3000);
  ASSERT_TRUE(server.Start());
  // The player reaches the new server as the program does.
  const QByteArray previous = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", QByteArray::fromStdString(server.Address()));
  {
    testsupport::TonePlayer tone("spk", 660, 4);
    Sleep(3500);
    Key("shift+s");
    ASSERT_TRUE(program.WaitStopped());
  }
  qputenv("PULSE_SERVER", previous);
  EXPECT_TRUE(WaitFor([&] { return program.Boxes() == 1; }, 5000)) << "nothing was told";
  const QString told = program.Log().section("told the user: ", 1, 1).section('\n', 0, 0);
  EXPECT_TRUE(told.startsWith(QStringLiteral("录制开始时找不到声音服务，00:00:00至00:00:0"))) << told.toStdString();
  ASSERT_EQ(program.Files().size(), 1);
  const Recording r = Decode(program.out() + "/" + program.Files().front(), false);
  ASSERT_NO_FATAL_FAILURE(ExpectSoundAsLongAsThePicture(r));
  const double end = r.probe.duration;
  EXPECT_GT(ToneIn(r, end - 1.5, end - 0.2, 660), 0.2);
  // Told as the file has it: the tone is back in the second the text ends.
  const double until = told.section(QStringLiteral("至"), 1).left(8).section(':', 2).toDouble();
  EXPECT_LT(ToneIn(r, until - 0.5, until, 660), 0.05) << told.toStdString();
  EXPECT_GT(ToneIn(r, until + 1, until + 1.5, 660), 0.2) << told.toStdString();
}

}  // namespace
