/*
 * Builds, starts, stops and pauses a recording writer. The video capturer's frames go to
 * OnVideoFrame and its encoder's packets to OnVideoPacket. Each sound source has its own resampler
 * to the output format; two sources also share a mixer. Filtered sound goes through
 * OnFilteredAudio into per-source gatherers, which hand blocks of one AAC frame to AacEncoder,
 * whose packets reach OnAudioPacket. Start brings each stage up before the stage that feeds it,
 * and Stop ends them in the opposite order. Pause windows are kept so that capture times can be
 * turned into recording time, and FileMuxer keeps the list of files written, guarded by
 * m_filesMutex.
 */
#include "recorder/ffmpegmuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

#include <glog/logging.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "recorder/audiocapturer.h"
#include "recorder/audiostreamformat.h"
#include "recorder/ffmpegmuxer_private.h"
#include "recorder/mp4finalizer.h"
#include "recorder/video/videoencoderfactory.h"
#include "recorder/video/videoencoderinterface.h"
#include "recorder/videocapture/windowcapturerinterface.h"

// The writer's life: Init, Start, Stop, Pause and Resume. Its frame-rate
// grid is in ffmpegmuxer_grid.cpp, its sound in ffmpegmuxer_sound.cpp, its
// files and segments in ffmpegmuxer_output.cpp.

namespace {

// For example, 2 channels give FFmpeg's stereo mask. The result is 0 when the default layout is
// not in native order, as happens for counts FFmpeg has no default for.
uint64_t DefaultLayoutMask(int channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

// A sound source or filter that fails costs that sound, not the recording.
void LogSoundError(int code, int index) {
  // It is given as the error callback of sources, resamplers and mixer, so their failures are only
  // logged and never reach ReportFailure.
  LOG(ERROR) << "sound path " << index << " failed: " << ErrorText(code);
}

}  // namespace

// --- FileMuxer ---

std::vector<std::string> FileMuxer::GetOutputFiles() const {
  // A copy is returned under the lock, since segments are added from other threads.
  std::lock_guard<std::mutex> lock(m_filesMutex);
  return m_outputFiles;
}

void FileMuxer::AddOutputFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_filesMutex);
  m_outputFiles.push_back(path);
}

// The newest file is removed only from the list. With [a, b] this drops b; with [a] it drops a
// only when evenTheOnly is set; with none it returns false.
bool FileMuxer::DropNewestOutputFile(bool evenTheOnly) {
  std::lock_guard<std::mutex> lock(m_filesMutex);
  if (m_outputFiles.empty() || (m_outputFiles.size() < 2 && !evenTheOnly)) return false;
  m_outputFiles.pop_back();
  return true;
}

std::vector<std::string> FileMuxer::GetRescuedFiles() const {
  std::lock_guard<std::mutex> lock(m_filesMutex);
  return m_rescuedFiles;
}

// Every matching entry is renamed. A rescued file is also recorded under its new path.
void FileMuxer::MoveOutputFile(const std::string& from, const std::string& to, bool rescued) {
  std::lock_guard<std::mutex> lock(m_filesMutex);
  std::replace(m_outputFiles.begin(), m_outputFiles.end(), from, to);
  if (rescued) m_rescuedFiles.push_back(to);
}

void FileMuxer::ReportFailure(RecordError code) {
  // exchange lets only the first failure through, from whichever thread reports it; later codes
  // are dropped.
  if (m_failureReported.exchange(true)) return;
  if (m_failureCallback) m_failureCallback(code);
}

// --- FfmpegMuxer ---

FfmpegMuxer::FfmpegMuxer() : m_pcmHeader(av_frame_alloc()) {}

FfmpegMuxer::~FfmpegMuxer() {
  // Stop ends the threads before the output is finished and the streams are freed.
  Stop();
  FinishWriting();
  Release();
}

// A failure at any stage releases whatever was built, so a failed Init leaves the writer ready for
// a new Init.
int FfmpegMuxer::Init(const char* path, WindowCapturerInterface* capturer,
                      AudioCapturer** sources, int count, const MuxParams& params) {
  LOG(INFO) << "ffmpeg starts initing";
  if (m_initialised) {
    LOG(ERROR) << "ffmpegmuxer has inited";
    return -1;
  }
  m_params = params;
  m_path = path ? path : "";
  // Later segments go beside the first file.
  m_folder = std::filesystem::u8path(m_path).parent_path().u8string();
  // A bare name such as "clip.mp4" has an empty parent, so later segments go to the working
  // folder.
  if (m_folder.empty()) m_folder = ".";
  bool ok = true;
  // More than two sources are refused, since the mixer takes exactly two inputs; 0 sources means a
  // file without sound.
  if (m_path.empty() || !capturer || count < 0 || count > 2 || (count > 0 && !sources) ||
      params.fps <= 0 || params.width <= 0 || params.height <= 0) {
    LOG(ERROR) << "ffmpegmuxer init params are invalid";
    ok = false;
  } else if (InitVideo(capturer) != 0) {
    LOG(ERROR) << "add video stream failed";
    ok = false;
  } else if (count != 0 && InitAudio(sources, count) != 0) {
    LOG(ERROR) << "add audio stream failed";
    ok = false;
  } else if (CreateOutput() != 0) {
    ok = false;
  } else {
    m_initialised = true;
  }
  if (!ok) {
    Release();
    LOG(INFO) << "ffmpeg inits failed";
    return -1;
  }
  LOG(INFO) << "ffmpeg inits successfully";
  return 0;
}

int FfmpegMuxer::InitVideo(WindowCapturerInterface* capturer) {
  m_video = std::make_unique<OutputStream>();
  m_video->capturer = capturer;
  capturer->SetCallbacks([this](AVFrame* frame) { OnVideoFrame(frame); },
                         [this](RecordError code) {
                           LOG(ERROR) << "capture source failed: " << code;
                           // The time of the loss is kept before the failure is reported.
                           m_sourceLostAt = av_gettime_relative();
                           ReportFailure(kRecordCaptureLost);
                         });

  m_video->encoder.reset(CreateVideoEncoder());
  if (!m_video->encoder) {
    LOG(ERROR) << "create video encoder failed";
    return -1;
  }
  int ret = m_video->encoder->Init(m_params.width, m_params.height, m_params.fps,
                                   m_params.reserved0, m_params.qp, 0);
  if (ret != 0) {
    LOG(ERROR) << "video encoder inits failed";
    return ret;
  }
  m_video->encoder->SetIdleCallback([this] { OnEncoderIdle(); });
  m_video->encoder->SetCallbacks([this](AVPacket* packet) { OnVideoPacket(packet); },
                                 [this](RecordError code) {
                                   LOG(ERROR) << "video encoding failed: " << code;
                                   ReportFailure(kRecordEncodeFailed);
                                 });

  const platform::Rect rect = capturer->GetCaptureRect();
  m_video->sws = std::make_unique<SwsHelper>();
  // Converts from the capturer's pixel format and capture-rectangle size to the encoder's format
  // at the recorded size.
  ret = m_video->sws->Init(capturer->GetPixelFormat(), rect.Width(), rect.Height(),
                           m_video->encoder->GetPixelFormat(), m_params.width, m_params.height);
  if (ret != 0) {
    LOG(ERROR) << "sws inits failed,error is " << ret;
    return ret;
  }
  if (!m_params.watermarkText.empty()) {
    m_video->watermark = std::make_unique<WatermarkMaker>();
    // Drawn for the captured picture and scaled with it to the recorded one.
    const QSizeF scale(rect.Width() > 0 ? double(m_params.width) / rect.Width() : 1.0,
                       rect.Height() > 0 ? double(m_params.height) / rect.Height() : 1.0);
    m_video->watermark->MakeTextImage(m_params.watermarkText, rect.Width() / 2,
                                      rect.Height() / 8, scale);
  }
  m_video->params = m_params;
  return 0;
}

int FfmpegMuxer::InitAudio(AudioCapturer** sources, int count) {
  m_audio = std::make_unique<OutputStream>();
  m_audio->sourceCount = count;
  m_audio->aac = std::make_unique<AacEncoder>();
  if (m_audio->aac->Init(m_params.channels, m_params.sampleRate, m_params.sampleFormat,
                         m_params.audioBitRate) != 0) {
    LOG(ERROR) << "audio encoder inits failed";
    return -1;
  }
  m_audio->aac->SetCallbacks([this](AVPacket* packet) { OnAudioPacket(packet); },
                             [this](RecordError code) {
                               LOG(ERROR) << "audio encoding failed: " << code;
                               ReportFailure(kRecordEncodeFailed);
                             });

  AudioStreamFormat target;
  target.timeBase = kMicroseconds;
  target.sampleRate = m_params.sampleRate;
  target.sampleFormat = m_params.sampleFormat;
  target.channels = m_params.channels;
  target.channelLayout = DefaultLayoutMask(m_params.channels);

  // Each gatherer collects exactly one AAC frame of converted samples, because PushPcm refuses any
  // other block size.
  const int frameSamples = m_audio->aac->GetFrameSize();
  const int capacity = av_samples_get_buffer_size(
      nullptr, m_params.channels, frameSamples, static_cast<AVSampleFormat>(m_params.sampleFormat), 1);
  if (frameSamples <= 0 || capacity <= 0) {
    LOG(ERROR) << "audio frame size is invalid";
    return -1;
  }

  std::vector<AudioStreamFormat> inputs;
  for (int i = 0; i < count; ++i) {
    AudioCapturer* source = sources[i];
    if (!source) {
      LOG(ERROR) << "audio source " << i << " is missing";
      return -1;
    }
    // A source is recorded before its callbacks are set, so Release unhooks it even when a later
    // step fails.
    m_audio->sources.push_back(source);
    source->SetCallbacks([this](AVFrame* frame, int index) { OnAudioFrame(frame, index); },
                         LogSoundError, i);
    AudioStreamFormat input;
    input.timeBase = source->GetTimeBase();
    input.sampleRate = source->GetSampleRate();
    input.sampleFormat = source->GetSampleFormat();
    input.channels = source->GetChannels();
    input.channelLayout = source->GetChannelLayout();
    inputs.push_back(input);

    auto resampler = std::make_unique<filter_aresample>();
    if (resampler->Init(input, target, i) != 0) {
      LOG(ERROR) << "aresample inits failed for source " << i;
      return -1;
    }
    resampler->SetCallbacks([this](AVFrame* frame, int index) { OnFilteredAudio(frame, index); },
                            LogSoundError);
    m_audio->resamplers.push_back(std::move(resampler));

    PcmGatherer gatherer;
    gatherer.capacity = capacity;
    gatherer.frameSamples = frameSamples;
    gatherer.buffer.assign(static_cast<size_t>(capacity), 0);
    m_audio->gatherers.push_back(std::move(gatherer));
  }
  // With two sources, the mixer gets both input formats and gives the output time base; otherwise
  // the single resampler gives it.
  if (count > 1) {
    m_audio->mixer = std::make_unique<AudioMixer>();
    if (m_audio->mixer->Init(inputs[0], inputs[1], target) != 0) {
      LOG(ERROR) << "amix inits failed";
      return -1;
    }
    m_audio->mixer->SetCallbacks(
        [this](AVFrame* frame, int index) { OnFilteredAudio(frame, index); }, LogSoundError);
    m_audioFilterTimeBase = m_audio->mixer->GetTimeBase();
  } else {
    m_audioFilterTimeBase = m_audio->resamplers[0]->GetTimeBase();
  }
  // An invalid time base from the filter falls back to one tick per sample.
  if (m_audioFilterTimeBase.num <= 0 || m_audioFilterTimeBase.den <= 0)
    m_audioFilterTimeBase = AVRational{1, m_params.sampleRate};
  m_audio->params = m_params;
  return 0;
}

void FfmpegMuxer::Release() {
  if (m_video) {
    // The callbacks are cleared first, so the capturer and sources no longer call into a writer
    // whose streams are gone.
    if (m_video->capturer) m_video->capturer->SetCallbacks(nullptr, nullptr);
    m_video.reset();
  }
  if (m_audio) {
    for (size_t i = 0; i < m_audio->sources.size(); ++i)
      m_audio->sources[i]->SetCallbacks(nullptr, nullptr, static_cast<int>(i));
    m_audio.reset();
  }
  if (m_context) {
    // This is read before the file is closed.
    const bool unused = m_fileOpen && !m_everStarted;
    CloseOutputFile();
    // A file of a writer that never started holds only a header.
    if (unused) {
      std::error_code ec;
      std::filesystem::remove(std::filesystem::u8path(m_path), ec);
    }
  }
  m_initialised = false;
}

int FfmpegMuxer::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Cleared on every call, so a caller reads only this attempt's failure.
  m_startFailure = StartFailure{};
  // A second Start while running does nothing and answers 0.
  if (m_running) {
    LOG(ERROR) << "ffmpegmuxer is running";
    return 0;
  }
  if (!m_initialised) {
    LOG(ERROR) << "ffmpegmuxer doesn't inits";
    return -1;
  }
  // The file starts now; its first picture stands for the screen from here.
  m_startTime = av_gettime_relative();
  m_recordStart = m_startTime;
  {
    std::lock_guard<std::mutex> pauseLock(m_pauseMutex);
    m_pausedTotal = 0;
    m_resumeTime = 0;
    m_pauses.clear();
  }
  m_gridClosed = false;
  m_lastKeyTime = AV_NOPTS_VALUE;
  m_gridStart = AV_NOPTS_VALUE;
  m_gridSet = false;
  m_secondSlotTime = AV_NOPTS_VALUE;
  m_lastSlot = -1;
  m_pending.clear();
  m_recentTimes.clear();
  m_lastPicture.reset();
  m_changes.clear();
  m_bufferHolds.clear();
  m_segmentStart = m_startTime;
  m_segmentStartNext = false;
  m_segmentNumber = 0;
  m_segmentPictures = 0;
  m_segmentRefusedBefore = 0;
  m_fileSegment = 0;
  m_soundStarted = false;
  {
    std::lock_guard<std::mutex> splitLock(m_splitMutex);
    m_splits.clear();
  }
  m_heldAudio.clear();
  // Read by the capture thread as it hands pictures on.
  if (m_params.segmentMode == 1 && m_params.segmentMinutes > 0)
    m_segmentDurationLimit = m_params.segmentMinutes * 60 * 1000000;
  else if (m_params.segmentMode == 2 && m_params.segmentMegabytes > 0)
    m_segmentSizeLimit = m_params.segmentMegabytes * 1024 * 1024;

  // Each step is checked; a failure stops what was started.
  bool encodersStarted = false;
  bool filtersStarted = false;
  int audioStarted = 0;
  bool failed = false;
  // Writing begins before any encoder thread can produce a packet.
  StartWriting();
  if (m_video->encoder->Start() != 0) {
    LOG(ERROR) << "video encoder starts failed";
    failed = true;
  }
  if (!failed && m_audio && m_audio->aac->Start() != 0) {
    LOG(ERROR) << "audio encoder starts failed";
    failed = true;
  }
  encodersStarted = true;
  if (!failed && m_audio) {
    filtersStarted = true;
    if (m_audio->mixer) {
      if (m_audio->mixer->Start() != 0) {
        LOG(ERROR) << "audio mixer starts failed";
        failed = true;
      }
    } else {
      // Every resampler is started even after one fails; the failure is only recorded.
      for (auto& resampler : m_audio->resamplers) {
        if (resampler->Start() != 0) {
          LOG(ERROR) << "audio resampler starts failed";
          failed = true;
        }
      }
    }
  }
  // Frames are taken from here on.
  m_accepting = true;
  m_running = true;
  if (!failed && m_audio) {
    for (AudioCapturer* source : m_audio->sources) {
      if (source->Start() != 0) {
        LOG(ERROR) << "audio capturer " << audioStarted << " starts failed";
        // The index of the source that failed, which equals the number of sources started before
        // it.
        m_startFailure.audioSource = audioStarted;
        failed = true;
        break;
      }
      ++audioStarted;
    }
  }
  if (!failed && m_video->capturer->Start() != 0) {
    LOG(ERROR) << "capturer starts failed";
    m_startFailure.videoSource = true;
    failed = true;
  }
  // Only the stages that started are undone. Without AddOutputFile and m_everStarted, Release
  // later removes the header-only file.
  if (failed) {
    m_running = false;
    m_accepting = false;
    for (int i = 0; i < audioStarted; ++i) m_audio->sources[static_cast<size_t>(i)]->Stop();
    if (filtersStarted) {
      if (m_audio->mixer) m_audio->mixer->Stop();
      for (auto& resampler : m_audio->resamplers) resampler->Stop();
    }
    if (encodersStarted) {
      m_video->encoder->Stop();
      if (m_audio) m_audio->aac->Stop();
    }
    FinishWriting();
    return -1;
  }
  m_everStarted = true;
  AddOutputFile(m_path);
  return 0;
}

int FfmpegMuxer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated or concurrent Stop, or a Stop before Start, returns 0 at once.
    if (!m_running || m_stopping) return 0;
    m_stopping = true;
  }
  // The writer lock is not held from here to the trailer: the encoder
  // threads write their last packets through it while they are joined.
  if (m_audio)
    for (AudioCapturer* source : m_audio->sources) source->Stop();
  m_video->capturer->Stop();
  {
    std::lock_guard<std::mutex> grid(m_gridMutex);
    // Under the grid lock, every pending picture is pushed and the last picture is held up to the
    // stop, before the grid is closed to any late frame.
    PushPending(m_pending.size());
    HoldLastPictureToStop();
    m_gridClosed = true;
  }
  if (m_audio) {
    // The end of every input lets the filters give up what they hold; their
    // pull threads hand all of it on before they end.
    for (int i = 0; i < m_audio->sourceCount; ++i) {
      if (m_audio->mixer)
        m_audio->mixer->AddFrame(nullptr, i);
      else
        m_audio->resamplers[static_cast<size_t>(i)]->AddFrame(nullptr);
    }
    if (m_audio->mixer) m_audio->mixer->Stop();
    for (auto& resampler : m_audio->resamplers) resampler->Stop();
    // The last, partly filled block of the first gatherer is handed to the encoder before its
    // thread is stopped.
    if (!m_audio->gatherers.empty() && m_audio->gatherers[0].filledSamples > 0)
      PushGatheredBlock(m_audio->gatherers[0]);
  }
  // The video encoder finishes its queued pictures. AacEncoder::Stop drains its queue and flushes
  // the codec before the writing ends.
  m_video->encoder->StopAfterDrain();
  if (m_audio) m_audio->aac->Stop();
  FinishWriting();

  std::lock_guard<std::mutex> lock(m_mutex);
  m_accepting = false;
  m_running = false;
  m_paused = false;
  m_stopping = false;
  // Read before the file is closed.
  const bool pictureless = m_fileOpen && !m_videoInFile;
  // Sound held for a file that was not begun after all.
  {
    std::lock_guard<std::mutex> splitLock(m_splitMutex);
    m_splits.clear();
  }
  // Held sound is written only to an open file that has not failed, but it is cleared in every
  // case.
  if (m_fileOpen && !m_failed) WriteHeldAudio();
  m_heldAudio.clear();
  if (m_fileOpen && !m_failed) {
    // The mov muxer answers a positive size: a failed write shows in pb only.
    int ret = av_write_trailer(m_context);
    if (ret >= 0 && m_context->pb && m_context->pb->error < 0) ret = m_context->pb->error;
    if (ret < 0) {
      LOG(ERROR) << "av_write_trailer failed" << ",error is " << ErrorText(ret);
      MarkFailed("the file could not be completed");
    }
  }
  // Read before CloseOutputFile, so the result also covers a trailer that failed.
  const bool failed = m_failed;
  CloseOutputFile();
  // A segment begun just before the stop holds no picture and would not
  // play: it is not left behind; nor a recording stopped before anything
  // reached its file.
  const auto remove = [this](const char* why) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(m_path), ec);
    LOG(INFO) << "removed " << m_path << ", it holds " << why;
  };
  // For example, with files [a, b] where b was begun just before the stop and holds no picture, b
  // is dropped from the list and from the disk. A lone file is removed only when the finalizer
  // fails and it holds no samples at all; otherwise the finished file is kept.
  if (pictureless && DropNewestOutputFile()) {
    remove("no picture");
  } else if (m_finalizer) {
    if (!m_finalizer->Finish() && pictureless && m_finalizer->HoldsNoSamples() &&
        DropNewestOutputFile(true))
      remove("nothing");
    else
      KeepFinishedFile();
  }
  m_finalizer.reset();
  LOG(INFO) << "ffmpegmuxer stopped, video packets " << m_videoPackets << ", audio packets "
            << m_audioPackets;
  // Returns −1 when any failure was marked during the recording, including one while writing the
  // trailer.
  return failed ? -1 : 0;
}

int FfmpegMuxer::Pause() {
  std::lock_guard<std::mutex> lock(m_pauseMutex);
  // Pausing while not running or already paused does nothing and answers 0.
  if (!m_running || m_paused) return 0;
  m_pauseStart = av_gettime_relative();
  // The window stays open-ended until Resume closes it, so RecordingTime treats everything after
  // the pause as paused.
  m_pauses.emplace_back(m_pauseStart, std::numeric_limits<int64_t>::max());
  m_resumed = false;
  m_paused = true;
  LOG(INFO) << "pause recording";
  return 0;
}

int FfmpegMuxer::Resume() {
  std::lock_guard<std::mutex> lock(m_pauseMutex);
  // Unlike Pause, a Resume without a pause answers −1.
  if (!m_paused) {
    LOG(ERROR) << "ffmpegmuxer is not paused";
    return -1;
  }
  const int64_t now = av_gettime_relative();
  m_pausedTotal += now - m_pauseStart;
  m_resumeTime = now;
  if (!m_pauses.empty()) m_pauses.back().second = now;
  m_resumed = true;
  m_paused = false;
  LOG(INFO) << "Resume recording";
  return 0;
}

int64_t FfmpegMuxer::RecordingTime(int64_t captureTime) {
  std::lock_guard<std::mutex> lock(m_pauseMutex);
  int64_t paused = 0;
  // Only the part of each pause before captureTime counts. For example, with the recording
  // starting at 0, a pause from 10 s to 15 s and captureTime 20 s, the result is 15 s. At 12 s,
  // inside the pause, it is 10 s, frozen at the pause's start.
  for (const auto& [start, end] : m_pauses)
    if (captureTime > start) paused += std::min(captureTime, end) - start;
  // Times before the start are clamped to 0.
  return std::max<int64_t>(0, captureTime - m_recordStart - paused);
}

uint64_t FfmpegMuxer::KeyFramesRequested() const {
  // 0 before Init or after Release, when no encoder exists.
  return m_video && m_video->encoder ? m_video->encoder->KeyFramesRequested() : 0;
}

uint64_t FfmpegMuxer::PicturesRefused() const {
  return m_video && m_video->encoder ? m_video->encoder->DroppedFrames() : 0;
}
