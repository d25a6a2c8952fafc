/*
 * Runs one screen recording. Start builds a window or monitor capturer from RecordParams and
 * Settings, chooses speaker and microphone endpoints, and hands the capturer and up to two audio
 * capturers to an FfmpegMuxer along with size, audio format and segmenting. Trouble during
 * recording comes in through OnDeviceLost, the audio capturers' lost callbacks and the muxer's
 * failure callback. Each goes through Notify, which latches the first error into m_failure and
 * tells every observer. Stop runs once: it stops the muxer and keeps its file lists and the
 * sources' sound gaps before deleting it, then deletes the capturers. After that, the file queries
 * answer from the kept copies.
 */
#include "recorder/recorder.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <glog/logging.h>

#include <QColor>

#include <algorithm>

#include "platform/monitors.h"
#include "platform/windows.h"
#include "recorder/audiocapturer.h"
#include "recorder/audiodevices.h"
#include "recorder/ffmpegmuxer.h"
#include "recorder/mousepreprocesser.h"
#include "recorder/wasapiaudiocapturer.h"
#include "settings.h"

namespace {

struct DeviceChoice {
  std::string id;  // empty: no device
  std::string name;
  bool awaiting = false;  // no sound system answered: its default is waited for
};

// The stored endpoint when it is there, else the default one, followed as
// the default changes.
DeviceChoice ChooseDevice(const QString& stored, bool render) {
  DeviceChoice choice;
  const std::string id = stored.toUtf8().toStdString();
  // A stored id counts only while it is still among the current endpoints of that direction.
  if (!id.empty()) {
    std::vector<AudioDevice> devices;
    if (render)
      GetRenderDevices(devices);
    else
      GetCaptureDevices(devices);
    for (const AudioDevice& device : devices) {
      if (device.id == id) return {id, device.name, false};
    }
  }
  std::string defaultId;
  // When the default query returns 0, the default is followed by name. When no sound system
  // answers, the default is awaited. Otherwise id stays empty and the source is left out.
  if ((render ? GetDefaultRenderDevice(defaultId, choice.name) : GetDefaultCaptureDevice(defaultId, choice.name)) == 0)
    choice.id = kDefaultAudioDevice;
  else if (!SoundSystemAnswers())
    choice = {kDefaultAudioDevice, "", true};
  return choice;
}

}  // namespace

Recorder::Recorder() = default;

Recorder::~Recorder() {
  // A recording that was started and never stopped still ends its file.
  if (!m_stopped && (m_muxer || m_capturer || m_speakerCapturer || m_micCapturer)) Stop();
  m_preProcesser.reset();
  m_observers.clear();
}

bool Recorder::CreateMuxer() {
  // This always reports true, reusing an existing muxer.
  if (!m_muxer) m_muxer = new FfmpegMuxer();
  return true;
}

void Recorder::AddObserver(RecorderObserver* observer) {
  if (!observer) return;
  // An observer added twice is kept once.
  if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
    m_observers.push_back(observer);
}

int Recorder::Start(const RecordParams& params) {
  LOG(INFO) << "Start to record";
  m_params = params;
  Settings* settings = Settings::Instance();

  CaptureParams captureParams;
  captureParams.preProcess = params.highlight;
  captureParams.mode = params.mode;
  if (params.mode == RecordMode::Window) {
    m_capturer = CreateWindowCapturer(params.window);
    captureParams.window = params.window;
  } else {
    m_capturer = CreateMonitorCapturer(params.monitor);
    captureParams.monitor = params.monitor;
    // Monitor and region modes capture a monitor, and region mode crops it.
    captureParams.window = 0;
    if (params.mode == RecordMode::Region) captureParams.region = params.region;
  }
  if (!m_capturer) {
    LOG(ERROR) << "no capturer for mode " << RecordModeName(params.mode);
    return kRecordCapturerInitFailed;
  }
  captureParams.drawCursor = settings->GetGeneralRecordmouse();
  captureParams.frameRate = settings->GetRecordVideoframerate();
  const QColor color = settings->GetKeymouseMouseColor();
  captureParams.red = color.red();
  captureParams.green = color.green();
  captureParams.blue = color.blue();
  captureParams.haloDiameter = settings->GetKeymouseHaloDiameter();

  m_capturer->AddObserver(this);
  // A failed Init is told apart as a user cancellation or a real failure.
  if (!m_capturer->Init(captureParams)) {
    if (m_capturer->WasCancelled()) {
      LOG(INFO) << "the user cancelled the screen capture";
      return kRecordCancelled;
    }
    LOG(ERROR) << "capturer inits failed";
    return kRecordCapturerInitFailed;
  }
  if (params.highlight) {
    // The preprocessor is created once and reused by later recordings of this Recorder.
    if (!m_preProcesser) m_preProcesser = std::make_shared<MousePreProcesser>();
    m_capturer->AddPreProcesser(m_preProcesser);
  }

  const DeviceChoice speaker = ChooseDevice(settings->GetRecordSpeakerUnique(), true);
  const DeviceChoice mic = ChooseDevice(settings->GetRecordMicUnique(), false);

  const unsigned int audioMode = settings->GetRecordRecordaudio();
  // 0 means speaker, 1 means microphone and 2 means both; any other value records neither.
  const bool wantSpeaker = audioMode == 0 || audioMode == 2;
  const bool wantMic = audioMode == 1 || audioMode == 2;
  // The speaker goes in before the microphone, so the muxer's audio indexes map back to these
  // slots.
  AudioCapturer* audio[2] = {nullptr, nullptr};
  int audioCount = 0;
  // A source without a sound system keeps its place in the file and is
  // picked up once one answers.
  const auto create = [this](const DeviceChoice& device, int kind, AudioCapturer** stored) {
    // The capturer goes into its member before Init, so Stop deletes it even when Init fails.
    auto* capturer = new WASAPIAudioCapturer();
    *stored = capturer;
    const RecordError source = kind == 0 ? kRecordSpeakerInitFailed : kRecordMicInitFailed;
    capturer->SetLostCallback([this, source] { OnSoundSourceLost(source); });
    return device.awaiting ? capturer->InitAwaiting(device.name, device.id, kind)
                           : capturer->Init(device.name, device.id, kind);
  };
  m_noSoundSystem = speaker.awaiting || mic.awaiting;
  // An empty id means no usable device: the source is skipped without an error.
  if (wantSpeaker && !speaker.id.empty()) {
    if (create(speaker, 0, &m_speakerCapturer) != 0) return kRecordSpeakerInitFailed;
    audio[audioCount++] = m_speakerCapturer;
  }
  if (wantMic && !mic.id.empty()) {
    if (create(mic, 1, &m_micCapturer) != 0) return kRecordMicInitFailed;
    audio[audioCount++] = m_micCapturer;
  }

  MuxParams muxParams;
  muxParams.fps = static_cast<int32_t>(settings->GetRecordVideoframerate());
  muxParams.reserved0 = 0;
  // These sizes stay only if no case below sets others.
  muxParams.width = 1920;
  muxParams.height = 1080;
  switch (params.mode) {
    case RecordMode::Monitor:
      GetCaptureSize(params.monitor, 0, &muxParams.width, &muxParams.height);
      break;
    case RecordMode::Region:
      muxParams.width = params.region.Width();
      muxParams.height = params.region.Height();
      break;
    case RecordMode::Window:
      GetCaptureSize(0, params.window, &muxParams.width, &muxParams.height);
      break;
  }
  // H.264 in 4:2:0 needs even sizes.
  muxParams.width &= ~1;
  muxParams.height &= ~1;
  muxParams.qp = params.qp;
  muxParams.reserved1 = 0;
  muxParams.channels = 2;
  muxParams.sampleRate = static_cast<int32_t>(settings->GetRecordAudiofrequency());
  // Two channels of planar float samples.
  muxParams.sampleFormat = AV_SAMPLE_FMT_FLTP;
  // The setting is multiplied by 1000, so 128 becomes 128000.
  muxParams.audioBitRate = static_cast<int32_t>(settings->GetRecordAudiobitrate() * 1000);
  muxParams.watermarkText = settings->GetWatermarkText().toUtf8().toStdString();
  muxParams.segmentMode = settings->GetRecordFilesegment();
  muxParams.segmentMinutes = settings->GetRecordFsduration();
  muxParams.segmentMegabytes = settings->GetRecordFssize();

  if (!m_muxer) CreateMuxer();
  // A source that is gone, or a file that can no longer be encoded or
  // written, ends the recording: the observers stop it and say which.
  m_muxer->SetFailureCallback([this](RecordError code) {
    LOG(ERROR) << "Recorder on writer failure: " << code;
    Notify(kNotifyError, code);
  });
  if (m_muxer->Init(params.outputPath.c_str(), m_capturer, audio, audioCount, muxParams) != 0)
    return kRecordFailed;
  // A start failure is mapped back to the source that caused it. An audio index is matched by
  // pointer against the speaker, and anything else is taken as the microphone.
  const int ret = m_muxer->Start();
  if (ret != 0) {
    const FileMuxer::StartFailure failure = m_muxer->GetStartFailure();
    if (failure.videoSource) return kRecordCapturerInitFailed;
    if (failure.audioSource >= 0) {
      AudioCapturer* source = audio[failure.audioSource];
      return source == m_speakerCapturer ? kRecordSpeakerInitFailed
                                         : kRecordMicInitFailed;
    }
    return kRecordFailed;
  }
  return kRecordSuccess;
}

bool Recorder::Stop() {
  if (m_stopped) return true;
  // Set before stopping, so the destructor and repeated calls do nothing more.
  m_stopped = true;
  if (m_muxer) {
    if (m_muxer->Stop() != 0) {
      RecordError none = kRecordSuccess;
      // Stop's own write failure is recorded only if no earlier failure was latched.
      m_failure.compare_exchange_strong(none, kRecordFailed);
      LOG(ERROR) << "the recording could not be written to its end";
    }
    // File lists and gaps are taken before the muxer is deleted, because KeepSoundGaps converts
    // times through it.
    m_outputFiles = m_muxer->GetOutputFiles();
    KeepSoundGaps();
    m_rescuedFiles = m_muxer->GetRescuedFiles();
    delete m_muxer;
    m_muxer = nullptr;
  }
  delete m_capturer;
  m_capturer = nullptr;
  delete m_speakerCapturer;
  m_speakerCapturer = nullptr;
  delete m_micCapturer;
  m_micCapturer = nullptr;
  // True only when no failure was latched during recording or stopping.
  return m_failure == kRecordSuccess;
}

void Recorder::Pause() {
  if (m_muxer) m_muxer->Pause();
}

void Recorder::Resume() {
  if (m_muxer) m_muxer->Resume();
}

bool Recorder::IsRecording() { return m_muxer && m_muxer->IsRunning(); }

bool Recorder::IsPaused() { return m_muxer && m_muxer->IsPaused(); }

std::vector<std::string> Recorder::GetOutputFiles() {
  // While a muxer exists it is asked directly; after Stop the kept list answers.
  return m_muxer ? m_muxer->GetOutputFiles() : m_outputFiles;
}

std::vector<std::string> Recorder::GetRescuedFiles() {
  return m_muxer ? m_muxer->GetRescuedFiles() : m_rescuedFiles;
}

RecordParams Recorder::GetRecordParams() { return m_params; }

void Recorder::OnDeviceLost() {
  LOG(INFO) << "Recorder on device lost";
  Notify(kNotifyError, kRecordCaptureLost);
}

// The recording goes on with silence in the source's place.
void Recorder::OnSoundSourceLost(RecordError source) {
  LOG(WARNING) << "Recorder on sound source lost: " << source;
  Notify(kNotifySoundSourceLost, source);
}

std::vector<Recorder::SoundGaps> Recorder::GetSoundGaps() const { return m_soundGaps; }

// Turns each capturer's gaps into recording seconds through the muxer: RecordingTime's value is
// divided by 1e6, so 2500000 gives 2.5.
void Recorder::KeepSoundGaps() {
  m_soundGaps.clear();
  for (const auto& [capturer, source] :
       {std::make_pair(m_speakerCapturer, kRecordSpeakerInitFailed), std::make_pair(m_micCapturer, kRecordMicInitFailed)}) {
    if (!capturer) continue;
    SoundGaps gaps;
    gaps.source = source;
    for (const AudioCapturer::Gap& gap : capturer->GetGaps()) {
      const double from = m_muxer->RecordingTime(gap.from) / 1e6;
      // An open gap keeps -1, which marks the recording's end.
      const double to = gap.to < 0 ? -1.0 : m_muxer->RecordingTime(gap.to) / 1e6;
      if (to >= 0 && to <= from) continue;  // while paused
      // The no-sound-system flag applies only to a first stretch that begins at the capturer's
      // start time.
      if (gaps.stretches.empty() && gap.from == capturer->GetStartTime()) gaps.noSoundSystemAtStart = m_noSoundSystem;
      gaps.stretches.emplace_back(from, to);
      LOG(INFO) << "sound " << source << " missing from " << from << " s to " << to << " s";
    }
    if (!gaps.stretches.empty()) m_soundGaps.push_back(gaps);
  }
}

void Recorder::Notify(NotifyType type, RecordError code) {
  RecordError none = kRecordSuccess;
  // Only errors latch, and the first one wins. Every notification still reaches all observers.
  if (type == kNotifyError) m_failure.compare_exchange_strong(none, code);
  for (RecorderObserver* observer : m_observers) observer->OnRecorderNotify(type, code);
}

void Recorder::GetCaptureSize(platform::MonitorId monitor, platform::WindowId window, int* width,
                              int* height) {
  // 0 uses the real capture size, 2 to 4 are fixed sizes, and any other value gives 1920x1080.
  switch (Settings::Instance()->GetRecordRecordresolution()) {
    case 0: break;
    case 2: *width = 1280; *height = 720; return;
    case 3: *width = 720; *height = 480; return;
    case 4: *width = 4096; *height = 2160; return;
    default: *width = 1920; *height = 1080; return;
  }
  platform::Rect rect;
  platform::MonitorInfo info;
  // A monitor takes precedence over a window. With neither, the open capturer's rect is used
  // outside region mode, and the primary monitor otherwise.
  if (monitor) {
    if (platform::FindMonitor(monitor, &info)) rect = info.rect;
  } else if (window) {
    // What the window's capture holds, without the window manager's frame.
    rect = platform::Windows().ClientBounds(window);
  } else if (m_params.mode != RecordMode::Region && m_capturer) {
    // The window or monitor that the desktop picked, as its capture opened.
    rect = m_capturer->GetCaptureRect();
  } else {
    rect = platform::PrimaryMonitorRect();
  }
  // An empty rect, for example an unknown monitor, falls back to the primary monitor.
  if (rect.IsEmpty()) rect = platform::PrimaryMonitorRect();
  *width = rect.Width();
  *height = rect.Height();
}
