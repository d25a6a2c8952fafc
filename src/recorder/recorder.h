#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "recordmode.h"
#include "recorder/recorderror.h"
#include "recorder/videocapture/windowcapturerinterface.h"

class AudioCapturer;
class FileMuxer;

// What the main window gives the recorder at start.
struct RecordParams {
  RecordMode mode = RecordMode::Monitor;
  int32_t audioMode = 0;   // /record/recordaudio at start
  int32_t resolution = 0;  // /record/recordresolution at start
  platform::WindowId window = 0;
  platform::MonitorId monitor = 0;
  platform::Rect region;   // desktop coordinates (region mode)
  std::string outputPath;  // UTF-8
  int32_t qp = 0;
  bool highlight = false;
};

enum NotifyType : int {
  kNotifyError = 0,
  // A sound source was lost while the recording goes on; the code names it
  // as Start does: kRecordSpeakerInitFailed or kRecordMicInitFailed.
  kNotifySoundSourceLost = 1,
};

class RecorderObserver {
 public:
  virtual void OnRecorderNotify(NotifyType type, RecordError code) = 0;
};

// One recording: creates the capture source and the audio capturers, hands
// them to the MP4 writer and relays the loss of the source to its observers.
class Recorder : public WindowCapturerObserver {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool CreateMuxer();
  void AddObserver(RecorderObserver* observer);
  // 0, 3 (screen capturer), 4 (speaker), 5 (microphone) or -1 (writer).
  int Start(const RecordParams& params);
  // False when the recording could not be written to its end.
  bool Stop();
  void Pause();
  void Resume();
  bool IsRecording();
  bool IsPaused();
  std::vector<std::string> GetOutputFiles();
  // Files deleted with their folder while recorded and written again there.
  std::vector<std::string> GetRescuedFiles();
  RecordParams GetRecordParams();
  // The first failure that ended the recording (also one that first came
  // up while stopping); kRecordSuccess when none did.
  RecordError Failure() const { return m_failure; }

  // What a sound source missed of the recording: stretches in seconds of
  // the recording (paused time left out), an end below 0 being the
  // recording's end.
  struct SoundGaps {
    RecordError source = kRecordSpeakerInitFailed;  // or kRecordMicInitFailed
    bool noSoundSystemAtStart = false;  // the first stretch: no sound system answered
    std::vector<std::pair<double, double>> stretches;
  };
  // Known after Stop.
  std::vector<SoundGaps> GetSoundGaps() const;

  void OnDeviceLost() override;

  void GetCaptureSize(platform::MonitorId monitor, platform::WindowId window, int* width,
                      int* height);

 private:
  void Notify(NotifyType type, RecordError code);
  // From an audio capturer's thread.
  void OnSoundSourceLost(RecordError source);
  // Stop: the sources' gaps while the writer can still place them.
  void KeepSoundGaps();

  RecordParams m_params;
  WindowCapturerInterface* m_capturer = nullptr;
  AudioCapturer* m_speakerCapturer = nullptr;
  AudioCapturer* m_micCapturer = nullptr;
  FileMuxer* m_muxer = nullptr;
  std::vector<RecorderObserver*> m_observers;
  std::shared_ptr<PreProcesser> m_preProcesser;
  bool m_stopped = false;
  std::atomic<RecordError> m_failure{kRecordSuccess};
  // The writer's files as they stand after its stop.
  std::vector<std::string> m_outputFiles;
  bool m_noSoundSystem = false;  // at Start
  std::vector<SoundGaps> m_soundGaps;
  std::vector<std::string> m_rescuedFiles;
};
