/*
 * Exercises WASAPIAudioCapturer against the fake audio endpoints, and once against a real sound
 * server, through the same callback the recorder uses. Sink copies every frame the capturer hands
 * over under a mutex, and End, LastSound and Contiguous judge the copied timestamps. Each fake
 * test pushes packets into a named endpoint, moves the fake clock and then waits, with a bound,
 * for the capture thread to deliver. The tests expect the stream to start at 1000000000 µs.
 * CapturerFake selects the fake backend and resets its singleton before and after each test, so
 * opens, listeners and clock do not carry over.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/fake_audio_endpoints.h"
#include "recorder/audiodevices.h"
#include "recorder/wasapiaudiocapturer.h"
#include "support/audiotools.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

using platform::AudioDirection;
using platform::AudioFormatTag;
using platform::AudioMixFormat;
using platform::AudioRole;
using platform::AudioSubFormat;
using platform::fake::FakeAudioEndpoints;
using platform::fake::FakeAudioPacket;

namespace {

// One delivered frame as copied by Sink; a null frame is stored with samples -1, format -1 and
// rate 0.
struct Received {
  int64_t pts;
  int samples;
  int format;
  int rate;
  int channels;
  std::vector<uint8_t> bytes;
  float first = 0;  // first sample
  bool silent = false;  // all zero
};

// End time in µs: a 480-sample frame at 48000 Hz at pts P ends at P + 10000; a rate of 0, as in a
// null frame, gives pts alone instead of a division by zero.
int64_t End(const Received& r) { return r.rate > 0 ? r.pts + int64_t(r.samples) * 1000000 / r.rate : r.pts; }

// Stop pads the stream to its own time with silence: the last frame with
// sound.
const Received& LastSound(const std::vector<Received>& frames) {
  // Searches from the back; when every frame is silent it falls back to the last frame, so the
  // caller must pass a non-empty vector.
  auto it = std::find_if(frames.rbegin(), frames.rend(), [](const Received& r) { return !r.silent; });
  return it == frames.rend() ? frames.back() : *it;
}

// Each frame starts where the one before it ended, give or take the
// timeline's slew.
::testing::AssertionResult Contiguous(const std::vector<Received>& frames) {
  for (size_t i = 1; i < frames.size(); ++i) {
    const int64_t expected = End(frames[i - 1]);
    // Allowed error is the previous frame's length / 400 + 2 µs: 480 samples at 48 kHz give 10000
    // / 400 + 2 = 27 µs.
    const int64_t slack = int64_t(frames[i - 1].samples) * 1000000 / frames[i - 1].rate / 400 + 2;
    // A null frame (samples -1) after the first fails the check even if its pts lines up.
    if (frames[i].samples < 0 || std::llabs(frames[i].pts - expected) > slack)
      return ::testing::AssertionFailure() << "frame " << i << " at " << frames[i].pts << ", expected "
                                           << expected;
  }
  return ::testing::AssertionSuccess();
}

// Copies what the capturer hands over; a null frame is recorded as samples -1.
class Sink {
 public:
  // The callback runs on the capturer's thread, so all state it touches is guarded by m_mutex; the
  // index given here comes back as i and is kept for Index().
  void Attach(AudioCapturer& capturer, int index) {
    capturer.SetCallbacks(
        [this](AVFrame* f, int i) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_index = i;
          if (!f) {
            m_frames.push_back({0, -1, -1, 0, 0, {}});
            return;
          }
          // With alignment 1 this is samples × channels × bytes per sample, the packed size; only
          // data[0] is copied, which holds every channel for packed formats such as FLT.
          int size = av_samples_get_buffer_size(nullptr, f->ch_layout.nb_channels, f->nb_samples,
                                                static_cast<AVSampleFormat>(f->format), 1);
          Received r{f->pts, f->nb_samples, f->format, f->sample_rate, f->ch_layout.nb_channels,
                     std::vector<uint8_t>(f->data[0], f->data[0] + size)};
          if (f->format == AV_SAMPLE_FMT_FLT) std::memcpy(&r.first, f->data[0], sizeof(float));
          // all_of is true on an empty buffer, so a zero-sample frame counts as silent, as does
          // float zero.
          r.silent = std::all_of(r.bytes.begin(), r.bytes.end(), [](uint8_t b) { return b == 0; });
          m_frames.push_back(std::move(r));
        },
        nullptr, index);
  }
  // Returns a copy so the caller can inspect frames while the capturer keeps delivering.
  std::vector<Received> Frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }
  // Waits (bounded) until n frames arrived, or one that matches.
  bool WaitFor(size_t n) {
    return WaitFor([&](const std::vector<Received>& all) { return all.size() >= n; });
  }
  bool WaitFor(const std::function<bool(const Received&)>& match) {
    return WaitFor([&](const std::vector<Received>& all) { return std::any_of(all.begin(), all.end(), match); });
  }
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done) {
    // Up to 50000 polls with 100 µs sleeps, at least about five seconds; the predicate runs under
    // the lock, so it must not call back into the Sink.
    for (int i = 0; i < 50000; ++i) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (done(m_frames)) return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }
  int Index() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_index;
  }

 private:
  std::mutex m_mutex;
  std::vector<Received> m_frames;
  // Stays -99 until the first callback.
  int m_index = -99;
};

FakeAudioPacket DataPacket(uint32_t frames, float value, int channels = 2) {
  FakeAudioPacket p;
  p.kind = FakeAudioPacket::Kind::Data;
  p.frames = frames;
  // Interleaved floats, every one equal to value, so a received frame's first sample identifies
  // the packet.
  std::vector<float> samples(frames * channels, value);
  p.data.resize(samples.size() * sizeof(float));
  std::memcpy(p.data.data(), samples.data(), p.data.size());
  return p;
}

FakeAudioPacket KindPacket(FakeAudioPacket::Kind kind, uint32_t frames) {
  FakeAudioPacket p;
  p.kind = kind;
  p.frames = frames;
  // frames × 8 is the size of stereo float; the 0x7f filler lets the tests prove that silent and
  // null packets come out as zeros rather than as their bytes.
  p.data.assign(frames * 8, 0x7f);  // garbage behind a silent flag
  return p;
}

class CapturerFake : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Backend::Use(platform::BackendKind::Fake);
    fake().Reset();
  }
  void TearDown() override { fake().Reset(); }
  FakeAudioEndpoints& fake() { return FakeAudioEndpoints::Instance(); }
};

}  // namespace

// Each mix format changes one field from its defaults; each must make Init fail for both the
// speaker (kind 0) and the microphone (kind 1), log its own message, leave no notification
// listener registered and keep Start from running.
TEST_F(CapturerFake, MixFormatChecksRefuseWithTheirMessages) {
  struct Case {
    AudioMixFormat format;
    const char* message;
  };
  AudioMixFormat rate;
  rate.sampleRate = 192000;
  AudioMixFormat channels;
  channels.channels = 9;
  AudioMixFormat tag;
  tag.tag = AudioFormatTag::Other;
  AudioMixFormat sub;
  sub.subFormat = AudioSubFormat::Other;
  AudioMixFormat bits24;
  bits24.subFormat = AudioSubFormat::Pcm;
  bits24.bitsPerSample = 24;
  const Case cases[] = {{rate, "sampling rate is bigger than 96kHz. 192000"},
                        {channels, "Unsupported channels 9"},
                        {tag, "Failed to force 16-bit PCM"},
                        {sub, "Failed to force 16-bit samples"},
                        {bits24, "Unsupported bits per sample 24"}};
  for (const auto& c : cases) {
    for (int kind : {0, 1}) {
      fake().SetMixFormat(kind ? "mic" : "spk", c.format);
      testsupport::LogCapture log;
      WASAPIAudioCapturer capturer;
      EXPECT_EQ(capturer.Init("n", kind ? "mic" : "spk", kind), -1) << c.message;
      EXPECT_TRUE(log.Contains(c.message)) << c.message;
      EXPECT_TRUE(log.Contains("wasapi initialize failed"));
      EXPECT_EQ(fake().ListenerCount(), 0);
      EXPECT_EQ(capturer.Start(), -1);
    }
  }
}

TEST_F(CapturerFake, InitRulesAndFormats) {
  testsupport::LogCapture log;
  WASAPIAudioCapturer empty;
  // An empty id is refused; the expected text matches the capturer's log spelling.
  EXPECT_EQ(empty.Init("n", "", 0), -1);
  EXPECT_TRUE(log.Contains("device is emtpy"));

  WASAPIAudioCapturer unknown;
  EXPECT_EQ(unknown.Init("n", "nowhere", 1), -1);
  EXPECT_TRUE(log.Contains("GetDefaultAudioEndpoint failed:"));

  // Six channels open unchanged; mask 0x60F gives layout 0x3F.
  AudioMixFormat six;
  six.channels = 6;
  six.channelMask = 0x60F;
  fake().SetMixFormat("spk", six);
  WASAPIAudioCapturer speaker;
  ASSERT_EQ(speaker.Init("Speakers", "spk", 0), 0);
  EXPECT_EQ(speaker.GetChannels(), 6);
  EXPECT_EQ(speaker.GetChannelLayout(), 0x3Fu);
  EXPECT_EQ(speaker.GetSampleFormat(), AV_SAMPLE_FMT_FLT);
  // A speaker (kind 0) is opened as loopback capture.
  EXPECT_TRUE(fake().LastCaptureLoopback());
  // A second Init on an already initialised capturer still returns 0 and only logs that it has
  // finished.
  EXPECT_EQ(speaker.Init("Speakers", "spk", 0), 0);
  EXPECT_TRUE(log.Contains("init has finished"));

  // A speaker whose many-channel stream is refused falls back to stereo.
  fake().FailCaptureOpens(1);
  WASAPIAudioCapturer downmix;
  ASSERT_EQ(downmix.Init("Speakers", "spk", 0), 0);
  EXPECT_TRUE(log.Contains("Audio channel is more than 2"));
  EXPECT_EQ(downmix.GetChannels(), 2);
  EXPECT_EQ(downmix.GetChannelLayout(), 0x3u);
  EXPECT_EQ(fake().LastCaptureFormat().channels, 2);

  // A microphone gets no second try.
  fake().FailCaptureOpens(1);
  WASAPIAudioCapturer mic;
  EXPECT_EQ(mic.Init("Mic", "mic", 1), -1);

  // Integer mix formats are labelled as what they are.
  AudioMixFormat s16;
  s16.tag = AudioFormatTag::Pcm;
  s16.bitsPerSample = 16;
  s16.channels = 1;
  fake().SetMixFormat("mic", s16);
  WASAPIAudioCapturer mic16;
  // "Default" as id opens the default microphone, whose mix format was just set.
  ASSERT_EQ(mic16.Init("Mic", "Default", 1), 0);
  EXPECT_EQ(mic16.GetSampleFormat(), AV_SAMPLE_FMT_S16);
  EXPECT_EQ(mic16.GetChannels(), 1);
}

TEST_F(CapturerFake, PacketsBecomeOneUnbrokenStream) {
  WASAPIAudioCapturer capturer;
  Sink sink;
  sink.Attach(capturer, 3);
  ASSERT_EQ(capturer.Init("Mic", "mic", 1), 0);
  ASSERT_EQ(capturer.Start(), 0);
  // The start time is the fake clock at Start and timestamps are in microseconds.
  EXPECT_EQ(capturer.GetStartTime(), 1000000000);
  EXPECT_EQ(capturer.GetTimeBase().den, 1000000);

  testsupport::LogCapture log;
  fake().PushPacket("mic", DataPacket(480, 0.25f));
  fake().PushPacket("mic", KindPacket(FakeAudioPacket::Kind::Silent, 240));
  fake().PushPacket("mic", KindPacket(FakeAudioPacket::Kind::Null, 120));
  // One frame per packet: data, silent and null.
  ASSERT_TRUE(sink.WaitFor(3));
  // Half a second without packets is a stall: silence holds its place, and
  // the sound that follows is placed at its own time.
  fake().AdvanceMs(500);
  // Waits until filler silence has covered 250 ms past the start, which shows the stall is being
  // filled before any new packet arrives.
  ASSERT_TRUE(sink.WaitFor([](const Received& r) { return End(r) >= 1000000000 + 250000; }));
  fake().PushPacket("mic", DataPacket(480, 0.5f));
  ASSERT_TRUE(sink.WaitFor([](const Received& r) { return r.first == 0.5f; }));
  capturer.Stop();

  auto frames = sink.Frames();
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(sink.Index(), 3);
  // The stream starts at Start.
  EXPECT_EQ(frames[0].pts, 1000000000);
  EXPECT_EQ(frames[0].samples, 480);
  EXPECT_EQ(frames[0].format, AV_SAMPLE_FMT_FLT);
  EXPECT_EQ(frames[0].rate, 48000);
  EXPECT_EQ(frames[0].channels, 2);
  ASSERT_EQ(frames[0].bytes.size(), 480u * 8);
  EXPECT_EQ(frames[0].first, 0.25f);
  EXPECT_EQ(frames[1].samples, 240);
  EXPECT_EQ(frames[1].bytes, std::vector<uint8_t>(240 * 8, 0));
  EXPECT_EQ(frames[2].samples, 120);
  EXPECT_EQ(frames[2].bytes, std::vector<uint8_t>(120 * 8, 0));
  EXPECT_TRUE(Contiguous(frames));
  // The gap is silence; the new packet ends about where the clock is.
  const Received& last = LastSound(frames);
  EXPECT_EQ(last.first, 0.5f);
  // From the fourth frame on only one frame carries sound; everything else is zero-filled gap.
  EXPECT_EQ(std::count_if(frames.begin() + 3, frames.end(), [](const Received& r) { return !r.silent; }), 1);
  // The clock stood 500 ms past the start when the packet came, so its 10 ms of sound should end
  // there within 100 µs.
  EXPECT_NEAR(End(last), 1000000000 + 500000, 100);
  EXPECT_TRUE(log.Contains("buffer invalid is"));
}

// A device that goes away, a restart that cannot open it and its return:
// the source delivers silence in its place all along and never ends.
TEST_F(CapturerFake, LostDeviceIsSilenceUntilItComesBack) {
  WASAPIAudioCapturer capturer;
  Sink sink;
  sink.Attach(capturer, 0);
  testsupport::LogCapture log;
  ASSERT_EQ(capturer.Init("Speakers", "spk", 0), 0);
  ASSERT_EQ(capturer.Start(), 0);
  fake().PushPacket("spk", DataPacket(480, 0.5f));
  // An invalidated packet makes DoRecord fail without a GetBuffer failure being logged.
  fake().PushPacket("spk", KindPacket(FakeAudioPacket::Kind::Invalidated, 480));
  ASSERT_TRUE(sink.WaitFor(1));
  // Polls at most 500 × 2 ms for the capture thread to reach the failure.
  for (int i = 0; i < 500 && !log.Contains("DoRecord failed"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(log.Contains("DoRecord failed"));
  EXPECT_FALSE(log.Contains("GetBuffer failed"));
  // The device is gone: a default change cannot open it, and the retries
  // do not try while it is missing.
  fake().SetEndpoints(AudioDirection::Render, {});
  fake().AdvanceMs(400);
  fake().NotifyDefaultChanged(AudioDirection::Render, AudioRole::Console, "");
  for (int i = 0; i < 500 && !log.Contains("restart to capture audio failed"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(log.Contains("restart to capture audio failed"));
  // Opens are counted now: while the device is missing the 1.5 s of retries must add none.
  const int opens = fake().CaptureOpenCount();
  fake().AdvanceMs(1500);
  // The clock is 1.9 s past start; waiting for silence up to 1.7 s (1 ms slack) lets the filler
  // lag behind it.
  ASSERT_TRUE(sink.WaitFor([](const Received& r) { return End(r) + 1000 >= 1000000000 + 1700000; }));
  EXPECT_EQ(fake().CaptureOpenCount(), opens);
  // Back again: the next retry opens it and its sound follows the silence.
  fake().SetEndpoints(AudioDirection::Render, {{"spk", "Speakers"}});
  // The clock reaches 2.9 s past start; the next retry finds the device again.
  fake().AdvanceMs(1000);
  for (int i = 0; i < 500 && fake().CaptureOpenCount() == opens; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(fake().CaptureOpenCount(), opens + 1);
  for (int i = 0; i < 500 && !log.Contains("restart to capture audio successfully"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  fake().PushPacket("spk", DataPacket(480, 0.75f));
  ASSERT_TRUE(sink.WaitFor([](const Received& r) { return r.first == 0.75f; }));
  // Stop is repeatable and returns 0 both times; no listener may remain afterwards.
  EXPECT_EQ(capturer.Stop(), 0);
  EXPECT_EQ(capturer.Stop(), 0);
  EXPECT_EQ(fake().ListenerCount(), 0);

  auto frames = sink.Frames();
  EXPECT_TRUE(Contiguous(frames));
  EXPECT_EQ(frames.front().first, 0.5f);
  EXPECT_EQ(LastSound(frames).first, 0.75f);
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const Received& r) { return !r.silent; }), 2);
  // The last packet was pushed with the clock at 2.9 s, so its sound ends near there within 15 ms.
  EXPECT_NEAR(End(LastSound(frames)), 1000000000 + 2900000, 15000);
  // The gap is kept from the end of the sound before it to the sound after.
  const auto gaps = capturer.GetGaps();
  ASSERT_EQ(gaps.size(), 1u);
  // The recorded gap runs from the end of the first sound to the start of the returned sound.
  EXPECT_NEAR(gaps[0].from, End(frames.front()), 100);
  EXPECT_EQ(gaps[0].to, LastSound(frames).pts);
}

// A device that is there but cannot be opened is tried again less and less
// often, and its loss is told once.
TEST_F(CapturerFake, ADeviceThatFailsToOpenIsTriedLessAndLessOften) {
  WASAPIAudioCapturer capturer;
  Sink sink;
  sink.Attach(capturer, 0);
  std::atomic<int> lost{0};
  capturer.SetLostCallback([&] { ++lost; });
  testsupport::LogCapture log;
  ASSERT_EQ(capturer.Init("Mic", "mic", 1), 0);
  ASSERT_EQ(capturer.Start(), 0);
  // Every capture open fails from here on; 1000 is more than twenty seconds of retries can use.
  fake().FailCaptureOpens(1000);
  fake().PushPacket("mic", KindPacket(FakeAudioPacket::Kind::Invalidated, 480));
  for (int i = 0; i < 500 && !log.Contains("DoRecord failed"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Twenty seconds, one at a time, each seen by the capture thread.
  for (int64_t s = 1; s <= 20; ++s) {
    fake().AdvanceMs(1000);
    // Each second the test waits until silence covers that second less 0.2 s (and 1 ms slack),
    // e.g. for s = 3 until End + 1000 ≥ 1e9 + 2.8e6, so the thread sees every clock step.
    ASSERT_TRUE(sink.WaitFor([&](const Received& r) { return End(r) + 1000 >= 1000000000 + (s - 0.2) * 1e6; }));
  }
  capturer.Stop();
  const auto messages = log.Messages();
  const auto tries = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("restart to capture audio failed") != std::string::npos;
  });
  // Over 20 s a fixed one-second retry would fail about 20 times; backing off keeps it between 2
  // and 6.
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 6);
  // Many failed restarts report the loss only once.
  EXPECT_EQ(lost, 1);
}

// The device's clock runs 0.1 % slow against the system's: the timestamps
// follow it smoothly, and every sample is delivered.
TEST_F(CapturerFake, DriftIsFollowedWithoutJumpsOrLosses) {
  WASAPIAudioCapturer capturer;
  Sink sink;
  sink.Attach(capturer, 0);
  ASSERT_EQ(capturer.Init("Mic", "mic", 1), 0);
  ASSERT_EQ(capturer.Start(), 0);
  // Each packet holds 480 samples, 10000 µs of audio, while the clock moves 10010 µs: the device
  // is 0.1 % slow, 40.04 s of clock for 40 s of sound.
  const int packets = 4000;
  for (int i = 1; i <= packets; ++i) {
    fake().SetNowMicroseconds(1000000000 + int64_t(i) * 10010);
    fake().PushPacket("mic", DataPacket(480, 0.5f));
    // Each frame is awaited before the next push, so the capturer sees every clock step.
    ASSERT_TRUE(sink.WaitFor(size_t(i)));
  }
  capturer.Stop();
  auto frames = sink.Frames();
  EXPECT_TRUE(Contiguous(frames));
  ASSERT_GE(frames.size(), size_t(packets));
  // The first 4000 frames are all sound: no silence was inserted and nothing dropped.
  for (int i = 0; i < packets; ++i) ASSERT_EQ(frames[i].first, 0.5f) << i;
  // Timestamps are stretched to the system clock: the last one ends near 40.04 s within 5 ms.
  EXPECT_NEAR(End(frames[packets - 1]), 1000000000 + int64_t(packets) * 10010, 5000);
}

// A device that tells each packet's time (a monitor's lies ahead: it is
// heard later) dates the sound by it, however late and unevenly it is read,
// also after a hiccup that lost 100 ms of sound.
TEST_F(CapturerFake, PacketsAreDatedByTheDevicesTime) {
  WASAPIAudioCapturer capturer;
  Sink sink;
  sink.Attach(capturer, 0);
  ASSERT_EQ(capturer.Init("Speakers", "spk", 0), 0);
  ASSERT_EQ(capturer.Start(), 0);
  const int packets = 50;
  for (int i = 0; i < packets; ++i) {
    // From packet 25 on both the clock and the device time jump 100 ms, the lost sound.
    const int64_t hiccup = i >= 25 ? 100000 : 0;
    // Reading is late by 0, 7 or 14 ms in turn (i % 3), on top of the regular 10 ms steps.
    fake().SetNowMicroseconds(1000000000 + int64_t(i) * 10000 + hiccup + (i % 3) * 7000);
    FakeAudioPacket p = DataPacket(480, 0.5f);
    // The device dates each packet 25 ms ahead of its regular read time.
    p.timeUs = 1000000000 + 25000 + int64_t(i) * 10000 + hiccup;
    fake().PushPacket("spk", p);
    // Waits until more than i sound frames arrived; silent filler frames are not counted.
    ASSERT_TRUE(sink.WaitFor([&](const std::vector<Received>& all) {
      return std::count_if(all.begin(), all.end(), [](const Received& r) { return !r.silent; }) > i;
    }));
  }
  capturer.Stop();
  auto frames = sink.Frames();
  EXPECT_TRUE(Contiguous(frames));
  // Sound begins at start + 25 ms, so with Contiguous holding, silence fills the first 25 ms.
  EXPECT_EQ(frames.front().pts, 1000000000);
  std::vector<int64_t> sound;
  for (const Received& r : frames)
    if (!r.silent) sound.push_back(r.pts);
  ASSERT_EQ(sound.size(), size_t(packets));
  for (int i = 0; i < packets; ++i)
    EXPECT_EQ(sound[i], 1000000000 + 25000 + int64_t(i) * 10000 + (i >= 25 ? 100000 : 0)) << i;
}

TEST_F(CapturerFake, LoopbackKeepsPlayingSilenceAndWakesWithoutPackets) {
  WASAPIAudioCapturer capturer;
  ASSERT_EQ(capturer.Init("Speakers", "Default", 0), 0);
  // Init already wrote silence to the render side as a prefill.
  const uint64_t prefill = fake().SilentFramesWritten();
  EXPECT_GT(prefill, 0u);
  // A full buffer must not end the render thread.
  fake().SetRenderPadding(1u << 30);
  ASSERT_EQ(capturer.Start(), 0);
  for (int i = 0; i < 500 && fake().RenderWaits() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Nothing was written while the buffer was full.
  EXPECT_EQ(fake().SilentFramesWritten(), prefill);
  fake().SetRenderPadding(0);
  for (int i = 0; i < 500 && fake().SilentFramesWritten() == prefill; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(fake().SilentFramesWritten(), prefill);
  // Nothing plays, yet the loopback thread keeps waking up.
  for (int i = 0; i < 500 && fake().CaptureTimeouts() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(fake().CaptureTimeouts(), 2);
  capturer.Stop();
}

TEST_F(CapturerFake, DefaultChangesRestartOnceAndKeepTheFormat) {
  WASAPIAudioCapturer capturer;
  Sink sink;
  sink.Attach(capturer, 1);
  ASSERT_EQ(capturer.Init("Speakers", "Default", 0), 0);
  ASSERT_EQ(capturer.Start(), 0);
  // Start opened the capture device once.
  EXPECT_EQ(fake().OpenCount(), 1);

  // The new default runs at another rate and channel count.
  AudioMixFormat other;
  other.sampleRate = 44100;
  other.channels = 1;
  other.channelMask = 0x4;
  fake().SetEndpoints(AudioDirection::Render, {{"spk", "Speakers"}, {"hdmi", "HDMI"}});
  fake().SetMixFormat("hdmi", other);

  testsupport::LogCapture log;
  // Other flows and roles are not ours.
  fake().NotifyDefaultChanged(AudioDirection::Capture, AudioRole::Console, "mic");
  fake().NotifyDefaultChanged(AudioDirection::Render, AudioRole::Communications, "hdmi");
  fake().NotifyDefaultChanged(AudioDirection::Render, AudioRole::Console, "hdmi");
  fake().AdvanceMs(100);
  // The second change 100 ms after the first is refused as too soon, as the log message below
  // says.
  fake().NotifyDefaultChanged(AudioDirection::Render, AudioRole::Console, "hdmi");
  EXPECT_TRUE(log.Contains("reset device duration is shortter than 300"));
  for (int i = 0; i < 500 && !log.Contains("restart to capture audio successfully"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(log.Contains("restart to capture audio successfully"));
  EXPECT_EQ(fake().LastCaptureId(), "hdmi");

  // Frames from the new device still come as 48 kHz stereo float.
  fake().PushPacket("hdmi", DataPacket(4410, 0.5f, 1));
  ASSERT_TRUE(sink.WaitFor(1));
  capturer.Stop();
  // Exactly two opens: the initial one and one restart.
  EXPECT_EQ(fake().OpenCount(), 2);
  auto frames = sink.Frames();
  ASSERT_FALSE(frames.empty());
  int samples = 0;
  for (const auto& f : frames) {
    EXPECT_EQ(f.rate, 48000);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.format, AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(f.bytes.size(), static_cast<size_t>(f.samples) * 8);
    samples += f.samples;
  }
  EXPECT_GT(samples, 4000);
  EXPECT_LE(samples, 4800);
  // The format the capturer reports stays 48 kHz stereo after the switch.
  EXPECT_EQ(capturer.GetChannels(), 2);
  EXPECT_EQ(capturer.GetSampleRate(), 48000);
}

TEST_F(CapturerFake, StopAndDestructionDuringRestartsAreSafe) {
  for (int round = 0; round < 20; ++round) {
    auto capturer = std::make_unique<WASAPIAudioCapturer>();
    ASSERT_EQ(capturer->Init("Mic", "Default", 1), 0);
    ASSERT_EQ(capturer->Start(), 0);
    std::atomic<bool> done{false};
    // The notifier keeps moving the clock 400 ms and announcing a new default microphone so
    // restarts keep starting while the capturer is stopped or destroyed.
    std::thread notifier([&] {
      while (!done) {
        fake().AdvanceMs(400);
        fake().NotifyDefaultChanged(AudioDirection::Capture, AudioRole::Communications, "mic");
      }
    });
    // 0 to 4 ms of delay varies the point at which the capturer is interrupted.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    // Odd rounds Stop before destruction, even rounds destroy a running capturer.
    if (round % 2)
      capturer->Stop();
    else
      capturer.reset();
    done = true;
    notifier.join();
    // A no-op when the capturer was already destroyed.
    capturer.reset();
    EXPECT_EQ(fake().ListenerCount(), 0);
  }
}

// Runs only with a sound server; plays a tone into each sink and checks the capture hears it.
TEST(CapturerPulse, LoopbackAndMicrophoneRecordTheirTones) {
  if (!testsupport::HavePulse()) GTEST_SKIP() << "no sound server";
  platform::Backend::Use(platform::BackendKind::X11);
  std::string id, name;
  ASSERT_EQ(GetDefaultRenderDevice(id, name), 0);
  EXPECT_EQ(id, "spk");

  struct Case {
    std::string id;
    int kind;
    std::string sink;
    double hz;
  };
  // The speaker loopback should hear 700 Hz, the default microphone, fed from the "mic" sink, 1100
  // Hz.
  for (const Case& c : {Case{"spk", 0, "spk", 700}, Case{"Default", 1, "mic", 1100}}) {
    WASAPIAudioCapturer capturer;
    std::mutex mutex;
    std::vector<float> samples;
    capturer.SetCallbacks(
        [&](AVFrame* f, int) {
          // Null frames carry no samples and are skipped.
          if (!f) return;
          std::lock_guard<std::mutex> lock(mutex);
          const float* p = reinterpret_cast<const float*>(f->data[0]);
          samples.insert(samples.end(), p, p + f->nb_samples * f->ch_layout.nb_channels);
        },
        nullptr, 0);
    ASSERT_EQ(capturer.Init("x", c.id, c.kind), 0) << c.id;
    EXPECT_EQ(capturer.GetSampleRate(), 48000);
    EXPECT_EQ(capturer.GetChannels(), 2);
    EXPECT_EQ(capturer.GetSampleFormat(), AV_SAMPLE_FMT_FLT);
    ASSERT_EQ(capturer.Start(), 0);
    testsupport::TonePlayer tone(c.sink, c.hz, 1.5);
    tone.Join();
    capturer.Stop();
    std::lock_guard<std::mutex> lock(mutex);
    // Look at the loudest half second.
    const size_t window = 48000 / 2 * 2;
    ASSERT_GT(samples.size(), window) << c.id;
    double best = 0, other = 0;
    // Windows advance 9600 floats, 0.1 s; the other tone is measured in the window where the
    // expected tone is loudest.
    for (size_t start = 0; start + window <= samples.size(); start += 4800 * 2) {
      std::vector<float> part(samples.begin() + start, samples.begin() + start + window);
      double a = testsupport::ToneAmplitude(part, 2, 48000, c.hz);
      if (a > best) {
        best = a;
        other = testsupport::ToneAmplitude(part, 2, 48000, c.hz == 700 ? 1100 : 700);
      }
    }
    // The tone should arrive at about 0.5 amplitude and the other tone below 0.05, so neither
    // capture picks up the other sink.
    EXPECT_NEAR(best, 0.5, 0.1) << c.id;
    EXPECT_LT(other, 0.05) << c.id;
  }
}
