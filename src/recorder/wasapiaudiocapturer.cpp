/*
 * Captures audio from a platform endpoint: a microphone when the kind is 1, otherwise the loopback
 * of a render device. It delivers the audio as one stream of frames. Init or a restart opens the
 * device through OpenDevice, which reads the mix format, picks the sample format, opens the
 * capture stream and, for loopback, a silent render stream. SetUpConversion fixes the output
 * format at the first open and builds a swresample converter for any later device with another
 * format. Start runs StartSession, which spawns the render and capture threads; CaptureLoop reads
 * passes of packets and fills gaps with silence. Device loss and default-device changes go through
 * RequestRestart to a restart thread running Restart under m_opMutex, which also serialises Init,
 * Start and Stop.
 */
#include "recorder/wasapiaudiocapturer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <glog/logging.h>

#include "platform/thread_name.h"
#include "recorder/wasapiaudiocapturer_private.h"

using platform::AudioDirection;
using platform::AudioRole;
using platform::AudioWait;
using platform::Result;

namespace {

// The buffer length requested from both OpenCapture and OpenSilentRender, in microseconds.
constexpr int64_t kBufferUs = 50000;  // 50 ms
// CaptureLoop waits at most this long for a packet, or sleeps this long while lost, before it
// checks the silence fill and the retry timer again.
constexpr int kWaitMs = 10;
// A lost device is looked for again this often; after each failed restart
// (a device that is there but cannot be opened) twice as long, up to the
// maximum.
constexpr uint64_t kRetryMs = 1000;
// Doubling from kRetryMs gives 2000, 4000, 8000, 16000 and then 32000 ms, so five failed restarts
// reach this cap.
constexpr uint64_t kMaxRetryMs = 32000;

// The listed masks keep their value, except 0x60F, which becomes 0x3F; any other mask falls back
// to the default layout for the channel count, whatever bits it carries.
uint64_t LayoutFromMask(uint32_t mask, int channels) {
  switch (mask) {
    case 0x0B: return 0x0B;  // 2.1: the low-frequency channel stays LFE
    case 0x107: return 0x107;
    case 0x10F: return 0x10F;
    case 0x60F: return 0x3F;
    case 0x63F: return 0x63F;
    default: return DefaultLayout(channels);
  }
}

}  // namespace

// The id is dropped: the capturer resolves the endpoint again through EndpointId when it reopens.
void WASAPINotify::OnDefaultDeviceChanged(AudioDirection direction, AudioRole role, const std::string&) {
  m_owner->OnDefaultDeviceChanged(direction, role);
}

// One frame is allocated for the capturer's lifetime and freed in the destructor.
WASAPIAudioCapturer::WASAPIAudioCapturer() : m_frame(av_frame_alloc()) {}

// Stop runs first, so the restart thread and the session threads are joined before the listener
// and the frame go. ReleaseClients inside Stop unregisters the listener before m_notify is reset.
WASAPIAudioCapturer::~WASAPIAudioCapturer() {
  Stop();
  m_notify.reset();
  av_frame_free(&m_frame);
}

// A second Init is ignored and returns 0. m_negotiated is cleared so that the first successful
// open fixes the output format again.
int WASAPIAudioCapturer::Init(const std::string& name, const std::string& id, int kind) {
  if (m_initialised) {
    LOG(ERROR) << "init has finished";
    return 0;
  }
  if (id.empty()) {
    LOG(ERROR) << "device is emtpy";
    return -1;
  }
  std::lock_guard<std::mutex> lock(m_opMutex);
  m_deviceName = name;
  m_deviceId = id;
  m_kind = kind;
  // With the "Default" id, EndpointId asks for the current default endpoint at each open instead
  // of keeping a fixed id.
  m_followsDefault = id == kDefaultAudioDevice;
  m_negotiated = false;
  return OpenDevice();
}

int WASAPIAudioCapturer::InitAwaiting(const std::string& name, const std::string& id, int kind) {
  // Init either succeeded (0) or failed on an empty id or an already-initialised state, and
  // returns whatever m_initialised says. Only an open failure falls through to waiting without a
  // device.
  if (Init(name, id, kind) == 0 || id.empty()) return m_initialised ? 0 : -1;
  std::lock_guard<std::mutex> lock(m_opMutex);
  LOG(WARNING) << "no sound device yet, waiting for one";
  // A fixed output format is negotiated in advance, so a device that opens later is converted into
  // it. The byte rate is 48000 * 2 * 4 = 384000.
  m_sampleRate = 48000;
  m_channels = 2;
  m_channelLayout = AV_CH_LAYOUT_STEREO;
  m_sampleFormat = AV_SAMPLE_FMT_FLT;
  m_bitsPerSample = 32;
  m_byteRate = m_sampleRate * m_channels * 4;
  m_negotiated = true;
  // The listener is kept so a default-device change can trigger a restart. Start then finds no
  // capture client and opens a gap from its start time.
  RegisterNotify();
  m_initialised = true;
  return 0;
}

// Kind 1 maps to capture with the communications role; every other kind maps to render (loopback)
// with the console role.
AudioDirection WASAPIAudioCapturer::Flow() const {
  return m_kind == 1 ? AudioDirection::Capture : AudioDirection::Render;
}

AudioRole WASAPIAudioCapturer::Role() const { return m_kind == 1 ? AudioRole::Communications : AudioRole::Console; }

// For the default device, the id is left untouched when the backend reports no default for this
// flow and role.
Result WASAPIAudioCapturer::EndpointId(std::string* id) {
  if (!m_followsDefault) {
    *id = m_deviceId;
    return Result::Ok;
  }
  platform::AudioEndpointInfo info;
  const Result r = platform::GetAudioEndpoints().Default(Flow(), Role(), &info);
  if (r == Result::Ok) *id = info.id;
  return r;
}

// The old listener is unregistered before it is replaced, so at most one listener per capturer
// stays registered.
void WASAPIAudioCapturer::RegisterNotify() {
  auto& endpoints = platform::GetAudioEndpoints();
  if (m_notifyRegistered) endpoints.Unregister(m_notify.get());
  m_notify = std::make_shared<WASAPINotify>(this);
  endpoints.Register(m_notify.get());
  m_notifyRegistered = true;
}

// Each failure jumps to fail, where ReleaseClients drops whatever was opened, unregisters the
// listener and clears m_initialised. Callers hold m_opMutex.
int WASAPIAudioCapturer::OpenDevice() {
  const bool mic = m_kind == 1;
  RegisterNotify();
  std::string id;
  Result r = EndpointId(&id);
  if (r == Result::Ok) r = platform::GetAudioEndpoints().Open(Flow(), id, &m_device);
  if (r != Result::Ok) {
    LOG(ERROR) << "GetDefaultAudioEndpoint failed:" << platform::ResultName(r);
    goto fail;
  }
  r = m_device->MixFormat(&m_mixFormat);
  if (r != Result::Ok) {
    LOG(ERROR) << "GetMixFormat failed:" << platform::ResultName(r);
    goto fail;
  }
  if (m_mixFormat.tag == platform::AudioFormatTag::Other) {
    LOG(ERROR) << "Failed to force 16-bit PCM";
    goto fail;
  }
  // Sample rates above 96000 Hz are refused, as are channel counts outside 1 to 8.
  if (m_mixFormat.sampleRate > 96000) {
    LOG(ERROR) << "sampling rate is bigger than 96kHz. " << m_mixFormat.sampleRate;
    goto fail;
  }
  if (m_mixFormat.channels < 1 || m_mixFormat.channels > 8) {
    LOG(ERROR) << "Unsupported channels " << m_mixFormat.channels;
    goto fail;
  }
  if (InitFormat() != 0) {
    LOG(ERROR) << "Init format failed";
    goto fail;
  }

  // The !mic argument is true for loopback, matching the retry below.
  r = m_device->OpenCapture(m_mixFormat, !mic, kBufferUs, &m_captureClient);
  if (r != Result::Ok) {
    LOG(ERROR) << "Initialize failed:" << platform::ResultName(r);
    // Only loopback with more than two channels gets a second try, forced to stereo. Device
    // channels and layout are overwritten because InitFormat already set them from the wider
    // format; the sample rate and sample format stay as they are. For example, a 6-channel speaker
    // is retried as 2 channels with mask 0x3.
    if (mic || m_mixFormat.channels <= 2) goto fail;
    LOG(INFO) << "Audio channel is more than 2";
    m_mixFormat.channelMask = 0x3;
    m_mixFormat.channels = 2;
    m_deviceChannels = 2;
    m_deviceLayout = AV_CH_LAYOUT_STEREO;
    r = m_device->OpenCapture(m_mixFormat, true, kBufferUs, &m_captureClient);
    if (r != Result::Ok) {
      LOG(ERROR) << "Initialize failed:" << platform::ResultName(r);
      goto fail;
    }
  }
  // Loopback also needs the silent render stream on the same endpoint, which RenderLoop keeps
  // filled.
  if (!mic && InitLoopbackRender() != 0) goto fail;
  m_captureBufferFrames = m_captureClient->BufferFrames();
  // This is called only once the device format is known; it fails only when the converter cannot
  // be built.
  if (!SetUpConversion()) goto fail;
  m_initialised = true;
  return 0;

fail:
  LOG(ERROR) << "wasapi initialize failed";
  ReleaseClients();
  return -1;
}

// Extensible formats decide float or integer by their sub-format. Only 32-bit float, 16-bit
// integer and 32-bit integer are accepted, so for example 24-bit integer fails.
int WASAPIAudioCapturer::InitFormat() {
  using platform::AudioFormatTag;
  using platform::AudioSubFormat;
  bool isFloat = m_mixFormat.tag == AudioFormatTag::IeeeFloat;
  if (m_mixFormat.tag == AudioFormatTag::Extensible) {
    if (m_mixFormat.subFormat == AudioSubFormat::Other) {
      LOG(ERROR) << "Failed to force 16-bit samples";
      return -1;
    }
    isFloat = m_mixFormat.subFormat == AudioSubFormat::IeeeFloat;
  }
  // Frames are labelled with the format the endpoint really delivers.
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  if (isFloat && m_mixFormat.bitsPerSample == 32)
    format = AV_SAMPLE_FMT_FLT;
  else if (!isFloat && m_mixFormat.bitsPerSample == 16)
    format = AV_SAMPLE_FMT_S16;
  else if (!isFloat && m_mixFormat.bitsPerSample == 32)
    format = AV_SAMPLE_FMT_S32;
  if (format == AV_SAMPLE_FMT_NONE) {
    LOG(ERROR) << "Unsupported bits per sample " << m_mixFormat.bitsPerSample;
    return -1;
  }
  m_deviceSampleFormat = format;
  m_deviceSampleRate = m_mixFormat.sampleRate;
  m_deviceChannels = m_mixFormat.channels;
  // Only extensible formats carry a channel mask; the others take the default layout for their
  // channel count.
  m_deviceLayout = m_mixFormat.tag == AudioFormatTag::Extensible
                       ? LayoutFromMask(m_mixFormat.channelMask, m_mixFormat.channels)
                       : DefaultLayout(m_mixFormat.channels);
  LOG(INFO) << "CAPTURER sr is " << m_deviceSampleRate << ",number is " << m_deviceChannels
            << ",channel out is " << m_deviceLayout;
  return 0;
}

// The first open of a recording fixes the format of the frames; a later
// device with another format is converted to it.
bool WASAPIAudioCapturer::SetUpConversion() {
  // Any previous converter is freed, so the pointer stays null when the formats already match.
  swr_free(&m_swr);
  const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(m_deviceSampleFormat));
  // At the first open, the device format becomes the output format and nothing is converted. For
  // example, 48000 Hz stereo float gives 4 bytes per sample and a byte rate of 384000.
  if (!m_negotiated) {
    m_sampleRate = m_deviceSampleRate;
    m_channels = m_deviceChannels;
    m_channelLayout = UsableLayout(m_deviceLayout, m_deviceChannels);
    m_sampleFormat = m_deviceSampleFormat;
    m_bitsPerSample = bytes * 8;
    m_byteRate = m_sampleRate * m_channels * bytes;
    m_negotiated = true;
    return true;
  }
  // A later device is converted when any of rate, channels, sample format or usable layout
  // differs. For example, a 44100 Hz device under a negotiated 48000 Hz is resampled.
  const uint64_t deviceLayout = UsableLayout(m_deviceLayout, m_deviceChannels);
  if (m_deviceSampleRate == m_sampleRate && m_deviceChannels == m_channels &&
      m_deviceSampleFormat == m_sampleFormat && deviceLayout == m_channelLayout)
    return true;
  AVChannelLayout in, out;
  av_channel_layout_from_mask(&in, deviceLayout);
  av_channel_layout_from_mask(&out, m_channelLayout);
  int ret = swr_alloc_set_opts2(&m_swr, &out, static_cast<AVSampleFormat>(m_sampleFormat), m_sampleRate, &in,
                                static_cast<AVSampleFormat>(m_deviceSampleFormat), m_deviceSampleRate, 0,
                                nullptr);
  if (ret >= 0) ret = swr_init(m_swr);
  if (ret < 0) {
    LOG(ERROR) << "audio format conversion failed";
    swr_free(&m_swr);
    return false;
  }
  LOG(INFO) << "device format " << m_deviceSampleRate << "/" << m_deviceChannels << " converted to "
            << m_sampleRate << "/" << m_channels;
  return true;
}

// The whole render buffer is filled with silence before the stream starts. A buffer size of zero
// counts as failure.
int WASAPIAudioCapturer::InitLoopbackRender() {
  Result r = m_device->OpenSilentRender(kBufferUs, &m_renderClient);
  if (r != Result::Ok) {
    LOG(ERROR) << "Audio inits failed:" << platform::ResultName(r);
    return -1;
  }
  m_renderBufferFrames = m_renderClient->BufferFrames();
  if (m_renderBufferFrames == 0) {
    LOG(ERROR) << "GetBufferSize failed:";
    return -1;
  }
  r = m_renderClient->WriteSilence(m_renderBufferFrames);
  if (r != Result::Ok) {
    LOG(ERROR) << "ReleaseBuffer failed:" << platform::ResultName(r);
    return -1;
  }
  return 0;
}

// The timeline is reset to the clock now, with no offset or drift, the retry interval back to
// kRetryMs and an empty gap list. Without a capture client (after InitAwaiting), a gap opens at
// the start time.
int WASAPIAudioCapturer::Start() {
  std::lock_guard<std::mutex> lock(m_opMutex);
  if (m_running) {
    LOG(ERROR) << "audio record is already running";
    return -1;
  }
  if (!m_initialised) {
    LOG(ERROR) << "audio record doesn't init";
    return -1;
  }
  m_startTime = platform::GetAudioEndpoints().NowMicroseconds();
  m_timelineStart = m_startTime;
  m_timelineFrames = 0;
  m_offsetUs = 0;
  m_driftUs = 0;
  m_retryMs = kRetryMs;
  m_lostReported = false;
  {
    std::lock_guard<std::mutex> gaps(m_gapMutex);
    m_gaps.clear();
  }
  // Waiting for its device: silence from the start.
  if (!m_captureClient) ReportLost(m_startTime);
  // m_running is set only once the session has started, so a failed start leaves the capturer
  // stopped but initialised.
  if (StartSession() != 0) return -1;
  m_running = true;
  return 0;
}

// The render stream starts before capture, and is stopped again if capture fails to start. With no
// clients, only the capture thread runs, treating the device as lost. m_sessionFresh makes the
// first packets fill the time before them.
int WASAPIAudioCapturer::StartSession() {
  Result r;
  if (m_renderClient) {
    r = m_renderClient->Start();
    if (r != Result::Ok) {
      LOG(ERROR) << "Start render client failed:" << platform::ResultName(r);
      return -1;
    }
  }
  if (m_captureClient) {
    r = m_captureClient->Start();
    if (r != Result::Ok) {
      LOG(ERROR) << "capture client starts failed:" << platform::ResultName(r);
      if (m_renderClient) m_renderClient->Stop();
      return -1;
    }
  }
  m_sessionFresh = true;
  m_deviceLeadUs = 0;
  m_sessionActive = true;
  // m_sessionActive is set before the threads exist, so their loops run from the first check.
  if (m_renderClient) m_renderThread = std::thread(&WASAPIAudioCapturer::RenderLoop, this);
  m_captureThread = std::thread(&WASAPIAudioCapturer::CaptureLoop, this);
  return 0;
}

// The streams are interrupted before the joins because RenderLoop waits with no timeout and
// rechecks m_sessionActive only after a wait returns. The streams are stopped only after both
// threads have left them.
void WASAPIAudioCapturer::StopSession(bool drain) {
  // CaptureLoop reads this after its loop to decide whether to drain.
  m_drainOnStop = drain;
  m_sessionActive = false;
  if (m_captureClient) m_captureClient->Interrupt();
  if (m_renderClient) m_renderClient->Interrupt();
  if (m_renderThread.joinable()) m_renderThread.join();
  if (m_captureThread.joinable()) m_captureThread.join();
  if (m_captureClient) m_captureClient->Stop();
  if (m_renderClient) m_renderClient->Stop();
}

// Pause and Resume only flip m_paused; neither touches the threads or the timeline here.
int WASAPIAudioCapturer::Pause() {
  m_paused = true;
  return 0;
}

int WASAPIAudioCapturer::Resume() {
  m_paused = false;
  return 0;
}

// m_shuttingDown is set first so RequestRestart and ReportLost do nothing and RestartLoop ends.
// The restart thread is joined before m_opMutex is taken, because RestartLoop holds that mutex
// during Restart. Clients are released even when not running, and the flag is cleared again so a
// new Init can restart.
int WASAPIAudioCapturer::Stop() {
  m_shuttingDown = true;
  JoinRestartThread();
  {
    std::lock_guard<std::mutex> lock(m_opMutex);
    if (m_running) {
      // The stop time is taken before the drain and joins, so their duration is not added to the
      // recording.
      const int64_t stopTime = platform::GetAudioEndpoints().NowMicroseconds();
      StopSession(true);
      // The sound lasts as long as the recording, also when the device's
      // last packets are still on their way.
      FillSilenceTo(stopTime);
      m_running = false;
    }
    ReleaseClients();
  }
  m_shuttingDown = false;
  return 0;
}

// The streams go before the endpoint they came from. Clearing m_initialised means Start needs a
// new Init or a successful reopen.
void WASAPIAudioCapturer::ReleaseClients() {
  m_captureClient.reset();
  m_renderClient.reset();
  m_device.reset();
  swr_free(&m_swr);
  if (m_notifyRegistered) {
    platform::GetAudioEndpoints().Unregister(m_notify.get());
    m_notifyRegistered = false;
  }
  m_initialised = false;
}

// Microseconds, the unit of NowMicroseconds and of the gap times.
AVRational WASAPIAudioCapturer::GetTimeBase() { return AVRational{1, 1000000}; }

int64_t WASAPIAudioCapturer::GetStartTime() { return m_startTime; }

// One run per session, starting lost when there is no capture client. A read failure marks the
// device lost, starts the retry timer and opens a gap at the current end of the timeline. After
// the loop, a device that is not lost is drained only when StopSession asked for it.
void WASAPIAudioCapturer::CaptureLoop() {
  platform::SetCurrentThreadName("capture-audio");
  auto& endpoints = platform::GetAudioEndpoints();
  bool lost = !m_captureClient;
  m_deviceLost = lost;
  uint64_t lostTick = endpoints.TickCountMs();
  while (m_sessionActive) {
    if (!lost) {
      if (m_captureClient->Wait(kWaitMs) == AudioWait::Stopped) break;
      if (ReadPackets() != 0) {
        LOG(ERROR) << "DoRecord failed";
        lost = true;
        m_deviceLost = true;
        lostTick = endpoints.TickCountMs();
        ReportLost(TimelineEnd());
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
    }
    // Silence holds the place of what a lost or stalled device does not
    // deliver.
    const int64_t now = endpoints.NowMicroseconds();
    // Silence is written only up to kGapUs short of the clock plus the device lead, leaving that
    // span for packets still on their way. For example, with now at 1,000,000, a lead of 0 and the
    // timeline ending at 900,000, the fill runs to 1,000,000 − kGapUs whenever 100,000 exceeds
    // kGapUs.
    if (now + m_deviceLeadUs - TimelineEnd() > kGapUs) FillSilenceTo(now + m_deviceLeadUs - kGapUs);
    // Every m_retryMs while lost, a restart is requested only if the device is there. The restart
    // runs on its own thread and joins this one through StopSession.
    if (lost && endpoints.TickCountMs() - lostTick >= m_retryMs) {
      lostTick = endpoints.TickCountMs();
      if (DeviceAvailable()) RequestRestart();
    }
  }
  // Stopping: what the endpoint already holds belongs to the recording.
  if (!lost && m_drainOnStop) ReadPackets(true);
}

// Collects every packet available now into one pass, then calls DeliverPass once, also after a
// failure, so what was read first is kept. When draining, the loop runs although m_sessionActive
// is already false. An invalidated device returns -1 without an error log.
int WASAPIAudioCapturer::ReadPackets(bool draining) {
  m_passData.clear();
  m_passFrames.clear();
  m_passTime = -1;
  const auto format = static_cast<AVSampleFormat>(m_sampleFormat);
  // Bytes per frame in the output format, which is what m_passData holds: float stereo gives 4 * 2
  // = 8.
  const size_t frameBytes = static_cast<size_t>(av_get_bytes_per_sample(format)) * m_channels;
  int result = 0;
  while (m_sessionActive || draining) {
    uint32_t frames = 0;
    Result r = m_captureClient->NextPacketSize(&frames);
    if (r != Result::Ok) {
      if (r != Result::DeviceInvalidated) LOG(ERROR) << "GetNextPacketSize failed: " << platform::ResultName(r);
      result = -1;
      break;
    }
    if (frames == 0) break;
    platform::AudioPacket packet;
    r = m_captureClient->GetBuffer(&packet);
    if (r != Result::Ok) {
      if (r != Result::DeviceInvalidated) LOG(ERROR) << "GetBuffer failed:" << platform::ResultName(r);
      result = -1;
      break;
    }
    const uint8_t* data = packet.data;
    // The pass time is overwritten by each packet until one of them yields frames.
    if (m_passFrames.empty()) m_passTime = packet.timeUs;
    if (!packet.silent && !data) LOG(ERROR) << "buffer invalid is";
    // Silent or empty packets become zero bytes sized in the device format, because they still go
    // through the converter as input. For example, 480 frames of stereo float need 480 * 4 * 2 =
    // 3840 bytes. The buffer only grows.
    if (packet.silent || !data) {
      // Silence keeps its place in the timeline.
      const size_t bytes = static_cast<size_t>(packet.frames) *
                           av_get_bytes_per_sample(static_cast<AVSampleFormat>(m_deviceSampleFormat)) *
                           m_deviceChannels;
      if (m_silence.size() < bytes) m_silence.assign(bytes, 0);
      data = m_silence.data();
    }
    // Converted into the frames' format and kept until the pass is read.
    uint32_t got = packet.frames;
    const size_t used = m_passData.size();
    // Room comes from swr_get_out_samples, which may include samples held inside the converter;
    // the vector is trimmed to what was actually converted. A conversion error counts as 0 frames,
    // and the packet is still released.
    if (m_swr) {
      const int room = swr_get_out_samples(m_swr, static_cast<int>(packet.frames));
      m_passData.resize(used + static_cast<size_t>(std::max(room, 0)) * frameBytes);
      uint8_t* out[1] = {m_passData.data() + used};
      const uint8_t* in[1] = {data};
      const int converted = room > 0 ? swr_convert(m_swr, out, room, in, static_cast<int>(packet.frames)) : 0;
      if (converted < 0) LOG(ERROR) << "audio format conversion failed";
      got = static_cast<uint32_t>(std::max(converted, 0));
      m_passData.resize(used + got * frameBytes);
    } else {
      m_passData.insert(m_passData.end(), data, data + got * frameBytes);
    }
    // Packets that converted to no frames leave no entry.
    if (got > 0) m_passFrames.push_back(got);
    // Releases the device's frame count, not the converted count.
    m_captureClient->ReleaseBuffer(packet.frames);
  }
  DeliverPass();
  return result;
}

// Keeps the silent render buffer full until the session ends. A padding or write failure ends only
// this thread, not the session.
void WASAPIAudioCapturer::RenderLoop() {
  platform::SetCurrentThreadName("render-audio");
  while (m_sessionActive) {
    AudioWait wait = m_renderClient->Wait(-1);
    if (wait == AudioWait::Stopped) break;
    uint32_t padding = 0;
    Result r = m_renderClient->CurrentPadding(&padding);
    if (r != Result::Ok) {
      LOG(ERROR) << "GetCurrentPadding failed:" << platform::ResultName(r);
      break;
    }
    // Free space is buffer minus padding, for example 480 − 300 = 180 frames of silence.
    const uint32_t frames = padding >= m_renderBufferFrames ? 0 : m_renderBufferFrames - padding;
    if (frames == 0) continue;  // full for now: wait for the next period
    r = m_renderClient->WriteSilence(frames);
    if (r != Result::Ok) {
      LOG(ERROR) << "ReleaseBuffer failed:" << platform::ResultName(r);
      break;
    }
  }
}

// Whether the device this capturer opens is there (no log on the way).
bool WASAPIAudioCapturer::DeviceAvailable() {
  // For a fixed id, a temporary endpoint is opened and dropped at once; for the default, it only
  // checks that a default exists.
  if (m_followsDefault) {
    std::string id;
    return EndpointId(&id) == Result::Ok;
  }
  std::unique_ptr<platform::AudioEndpoint> endpoint;
  return platform::GetAudioEndpoints().Open(Flow(), m_deviceId, &endpoint) == Result::Ok;
}

// Runs on the backend's thread. Changes for another flow or role are ignored. A change within 300
// ms of the last accepted one is dropped; loss retries do not move m_lastRestartTick.
void WASAPIAudioCapturer::OnDefaultDeviceChanged(AudioDirection direction, AudioRole role) {
  LOG(INFO) << "SetDefaultDevice";
  const bool mic = m_kind == 1;
  if (direction != (mic ? AudioDirection::Capture : AudioDirection::Render) ||
      role != (mic ? AudioRole::Communications : AudioRole::Console))
    return;
  LOG(INFO) << "WASAPI: Default device changed" << (mic ? "input" : "output");
  const uint64_t now = platform::GetAudioEndpoints().TickCountMs();
  {
    std::lock_guard<std::mutex> lock(m_restartMutex);
    if (now - m_lastRestartTick < 300) {
      LOG(INFO) << "reset device duration is shortter than 300";
      return;
    }
    m_lastRestartTick = now;
  }
  RequestRestart();
}

// At most one restart thread runs. A request made meanwhile sets m_restartPending, so any number
// of such requests lead to one more Restart. A finished thread's handle is joined before it is
// replaced.
void WASAPIAudioCapturer::RequestRestart() {
  std::lock_guard<std::mutex> lock(m_restartMutex);
  if (m_shuttingDown) return;
  if (m_restartRunning) {
    m_restartPending = true;
    return;
  }
  if (m_restartThread.joinable()) m_restartThread.join();  // already finished
  m_restartRunning = true;
  m_restartThread = std::thread(&WASAPIAudioCapturer::RestartLoop, this);
}

// Reopens the device. A running capturer's timeline goes on: the time until
// the new device delivers is silence, and without a device the silence goes
// on until a later restart finds one.
void WASAPIAudioCapturer::Restart() {
  // Runs under m_opMutex from RestartLoop. A capturer that is not running is only reopened; if
  // that fails, m_initialised is cleared and Start fails.
  LOG(INFO) << "restart to capture audio";
  const bool running = m_running;
  // A device that still delivers and is still the one to record is kept:
  // a restart would only lose sound.
  std::string id;
  // This needs a running session with a capture client, a device the capture thread has not lost,
  // and an endpoint id still equal to the opened device's.
  if (running && m_captureClient && !m_deviceLost && EndpointId(&id) == Result::Ok && id == m_device->Id()) {
    LOG(INFO) << "the device is unchanged: " << id;
    return;
  }
  if (running) StopSession(true);
  ReleaseClients();
  const bool opened = OpenDevice() == 0;
  if (!running) return;
  if (opened && StartSession() == 0) {
    LOG(INFO) << "restart to capture audio successfully";
    m_retryMs = kRetryMs;
    return;
  }
  LOG(ERROR) << "restart to capture audio failed, silence takes its place";
  // Only a device that is there but fails to open backs off; an absent device keeps the current
  // interval.
  if (DeviceAvailable()) m_retryMs = std::min(m_retryMs * 2, kMaxRetryMs);
  ReleaseClients();
  // The gap is opened before the silent session starts, and that session's capture thread begins
  // lost and retries after m_retryMs.
  ReportLost(TimelineEnd());
  StartSession();
}

// The exchange lets only the first loss open a gap until the flag is cleared. The gap's end of -1
// marks it open, and the callback runs outside m_gapMutex.
void WASAPIAudioCapturer::ReportLost(int64_t from) {
  if (m_shuttingDown || m_lostReported.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(m_gapMutex);
    m_gaps.push_back({from, -1});
  }
  if (m_lostCallback) m_lostCallback();
}

// Restart runs under m_opMutex. The pending check and the clearing of m_restartRunning happen
// under m_restartMutex, the lock RequestRestart takes, so a request made during a Restart is never
// lost.
void WASAPIAudioCapturer::RestartLoop() {
  platform::SetCurrentThreadName("restart-audio");
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_opMutex);
      if (!m_shuttingDown) Restart();
    }
    std::lock_guard<std::mutex> lock(m_restartMutex);
    if (!m_restartPending || m_shuttingDown) {
      m_restartPending = false;
      m_restartRunning = false;
      return;
    }
    m_restartPending = false;
  }
}

// The handle is moved out under m_restartMutex and joined outside it, because RestartLoop needs
// that mutex to finish. With m_shuttingDown already set, RequestRestart cannot start another
// thread meanwhile.
void WASAPIAudioCapturer::JoinRestartThread() {
  std::thread restart;
  {
    std::lock_guard<std::mutex> lock(m_restartMutex);
    restart = std::move(m_restartThread);
  }
  if (restart.joinable()) restart.join();
}
