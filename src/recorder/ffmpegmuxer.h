#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "recorder/recorderror.h"
#include "recorder/video/videoencoderinterface.h"

class AacEncoder;
class AudioCapturer;
class AudioMixer;
class Mp4Finalizer;
class SwsHelper;
class VideoEncoderInterface;
class WatermarkMaker;
class WindowCapturerInterface;
class filter_aresample;

// What the recorder asks of the file writer.
struct MuxParams {
  int32_t fps = 0;
  int32_t reserved0 = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t qp = 0;
  int32_t reserved1 = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t sampleFormat = -1;  // AVSampleFormat
  int32_t audioBitRate = 0;   // bit/s
  std::string watermarkText;  // UTF-8; empty: no watermark
  int32_t segmentMode = 0;    // 0 none, 1 by duration, 2 by size
  int64_t segmentMinutes = 0;
  int64_t segmentMegabytes = 0;
};

class FileMuxer {
 public:
  // Called once, from a worker thread, when the recording cannot go on:
  // kRecordCaptureLost when the capture source failed, kRecordEncodeFailed
  // when an encoder failed, kRecordFailed when the file cannot be written
  // (write error, failed segment switch).
  using FailureCallback = std::function<void(RecordError)>;

  virtual ~FileMuxer() = default;
  // 0 or -1. path is UTF-8; count is 0, 1 or 2.
  virtual int Init(const char* path, WindowCapturerInterface* capturer, AudioCapturer** sources,
                   int count, const MuxParams& params) = 0;
  virtual int Start() = 0;
  // 0, or -1 when the recording could not be written to its end.
  virtual int Stop() = 0;
  virtual int Pause() = 0;
  // 0, or -1 when not paused.
  virtual int Resume() = 0;
  virtual bool IsRunning() { return m_running; }
  virtual bool IsPaused() { return m_paused; }

  // Every file of the recording, in writing order, where it is after Stop.
  std::vector<std::string> GetOutputFiles() const;
  // Where a time of the capture clock (µs) falls in the recording, as its
  // files play one after the other: µs from the start, the paused time left
  // out.
  virtual int64_t RecordingTime(int64_t captureTime) { return captureTime; }
  // The files whose folder was deleted while they were written, written
  // again into that folder (made again).
  std::vector<std::string> GetRescuedFiles() const;
  void SetFailureCallback(FailureCallback callback) { m_failureCallback = std::move(callback); }

  // Which source refused to start when Start failed.
  struct StartFailure {
    bool videoSource = false;
    int audioSource = -1;  // index of the audio source, -1 none
  };
  StartFailure GetStartFailure() const { return m_startFailure; }

 protected:
  void AddOutputFile(const std::string& path);
  // Removes the newest file from the list, when it is not the only one
  // (or also then, with evenTheOnly).
  bool DropNewestOutputFile(bool evenTheOnly = false);
  // The file at from has been moved to to; rescued says that it was written
  // again after its folder was deleted.
  void MoveOutputFile(const std::string& from, const std::string& to, bool rescued);
  void ReportFailure(RecordError code);

  MuxParams m_params;
  std::atomic<bool> m_initialised{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_paused{false};
  std::atomic<bool> m_resumed{false};
  std::vector<std::string> m_outputFiles;
  std::vector<std::string> m_rescuedFiles;
  mutable std::mutex m_filesMutex;
  FailureCallback m_failureCallback;
  std::atomic<bool> m_failureReported{false};
  StartFailure m_startFailure;
};

// Writes H.264 and AAC into MP4 files through libavformat: drives the
// capture source and audio capturers, converts, marks and encodes, removes
// paused time and starts a new file per segment.
class FfmpegMuxer : public FileMuxer {
 public:
  FfmpegMuxer();
  ~FfmpegMuxer() override;

  int Init(const char* path, WindowCapturerInterface* capturer, AudioCapturer** sources, int count,
           const MuxParams& params) override;
  int Start() override;
  // Stops the sources, lets both encoders finish while packets are still
  // written, then completes the file.
  int Stop() override;
  int Pause() override;
  int Resume() override;
  int64_t RecordingTime(int64_t captureTime) override;

  // Packets written since Start (all files).
  int64_t VideoPacketsWritten() const { return m_videoPackets; }
  int64_t AudioPacketsWritten() const { return m_audioPackets; }
  // Key frames the writer asked of its video encoder.
  uint64_t KeyFramesRequested() const;
  // Pictures the video encoder refused because it lagged.
  uint64_t PicturesRefused() const;

  // Callbacks of the workers (public so that tests can drive them).
  void OnVideoFrame(AVFrame* frame);
  void OnAudioFrame(AVFrame* frame, int index);
  void OnFilteredAudio(AVFrame* frame, int index);
  void OnVideoPacket(AVPacket* packet);
  void OnAudioPacket(AVPacket* packet);

 private:
  struct PcmGatherer {
    std::vector<uint8_t> buffer;
    int capacity = 0;      // bytes of one encoder frame
    int frameSamples = 0;  // samples per channel of one encoder frame
    int filledSamples = 0;
    int64_t firstPts = AV_NOPTS_VALUE;  // 1/sampleRate
  };
  struct OutputStream;

  int InitVideo(WindowCapturerInterface* capturer);
  int InitAudio(AudioCapturer** sources, int count);
  int CreateOutput();
  int AddVideoStream();
  int AddAudioStream();
  int OpenOutputFile();
  void CloseOutputFile();
  void Release();
  // Encoder threads: a reference to the packet goes to the write thread.
  void QueueForWriting(AVPacket* packet, bool video);
  void WriteLoop();
  void StartWriting();
  // Ends the write thread once it has written everything queued.
  void FinishWriting();
  int WriteVideoPacket(AVPacket* packet);
  int WriteAudioPacket(AVPacket* packet);
  int WriteAudioLocked(AVPacket* packet);  // under m_mutex
  void WriteHeldAudio();                   // under m_mutex, the start known
  bool SplitSegment(int64_t keyTime);
  void MarkFailed(const char* what);
  void PushGatheredBlock(PcmGatherer& gatherer);
  // Capture thread: the frame-rate slot for a picture taken at time, or -1
  // when it has none; hands the pictures whose slot is settled to the
  // encoder.
  int64_t PlaceInSlot(int64_t time);
  int64_t SlotTime(int64_t slot) const;
  void PushPending(size_t count);
  // Encode thread, when no picture has come for a while: see the grid.
  void OnEncoderIdle();
  void CheckSegment(int64_t pictureTime);
  // Capture thread: keeps what changed with the source's picture; brings a
  // pooled picture up to it by converting what changed since the picture
  // the pool's buffer last held. 0 or -1.
  void NoteChanges(const AVFrame* frame);
  int ConvertChanges(const AVFrame* frame, AVFrame* picture);
  // The buffer's picture is no longer known: converted whole when reused.
  void ForgetBuffer(const uint8_t* buffer);
  void HoldLastPictureToStop();
  // After each write: a fragment that went into the file is flushed and
  // counts as complete.
  void NoteCompleteFragment();
  std::string NextSegmentPath();
  // After the file is finished: the output list follows it where it was
  // moved; deleted with its folder, it is written into the folder again.
  void KeepFinishedFile();

  std::unique_ptr<OutputStream> m_video;
  std::unique_ptr<OutputStream> m_audio;
  const AVOutputFormat* m_format = nullptr;
  AVFormatContext* m_context = nullptr;
  int64_t m_startTime = 0;  // µs, capture clock less the paused time: the current file's 0
  int64_t m_recordStart = 0;  // the first file's m_startTime, fixed while running
  std::mutex m_mutex;  // the file and its state; held through file I/O
  // The pauses; never held through file I/O, so the sound capture that
  // reads them never waits on the disk.
  std::mutex m_pauseMutex;
  int64_t m_pauseStart = 0;
  std::atomic<int64_t> m_pausedTotal{0};
  int64_t m_segmentDurationLimit = 0;
  int64_t m_segmentSizeLimit = 0;
  bool m_videoInFile = false;  // a video packet is in the current file
  std::string m_path;
  std::string m_folder;  // UTF-8; where the segments go: the first file's folder
  int64_t m_lastVideoDts = AV_NOPTS_VALUE;
  int64_t m_lastAudioDts = AV_NOPTS_VALUE;
  int64_t m_lastAudioEnd = AV_NOPTS_VALUE;  // µs like m_startTime: where the written sound ends

  // Each pause on the capture clock, [start, end); the end is the largest
  // time while paused. Under m_pauseMutex.
  std::vector<std::pair<int64_t, int64_t>> m_pauses;
  // Frames captured before the last Resume belong to the pause.
  std::atomic<int64_t> m_resumeTime{0};
  // Capture thread until the capturer has stopped: the frame-rate grid
  // (slot 0 is the file's start, slot n lies n - 1 intervals after the first
  // change), the last slot given to the encoder, the placed pictures not
  // given yet (at most two: the newest slot's, and a picture placed one slot
  // later that may still give way), and the newest picture taken (a
  // reference), which Stop holds on the screen up to the stop.
  // The encode thread also places pictures while the screen is still
  // (OnEncoderIdle): the grid, the pending pictures, the last picture and the
  // segment decisions below are under m_gridMutex, which is taken before
  // m_pauseMutex, m_splitMutex and the encoder's queue lock, and never while
  // m_mutex is held.
  std::mutex m_gridMutex;
  bool m_gridClosed = false;  // Stop has handed on the last picture
  // The time of the last picture that is a key frame or asked to be one.
  int64_t m_lastKeyTime = AV_NOPTS_VALUE;
  int64_t m_gridStart = AV_NOPTS_VALUE;
  bool m_gridSet = false;
  // When the capture source failed: its last picture is held up to then only.
  std::atomic<int64_t> m_sourceLostAt{0};
  // The time of slot 1 once the grid is set, for the write thread.
  std::atomic<int64_t> m_secondSlotTime{AV_NOPTS_VALUE};
  int64_t m_lastSlot = -1;
  struct PendingPicture {
    AVFramePtr picture;
    int64_t slot = 0;
    int64_t time = 0;  // taken
  };
  std::deque<PendingPicture> m_pending;
  std::deque<int64_t> m_recentTimes;  // when the latest pictures were taken
  AVFramePtr m_lastPicture;
  // Capture thread: what changed with each of the source's latest pictures
  // (numbered as they came), and which of them each buffer of the encoder's
  // pool holds converted.
  struct Changes {
    int64_t number = 0;
    bool whole = true;
    std::vector<platform::Rect> rects;
  };
  std::deque<Changes> m_changes;
  int64_t m_sourcePictures = 0;
  int m_sourceWidth = 0;
  int m_sourceHeight = 0;
  std::vector<std::pair<const uint8_t*, int64_t>> m_bufferHolds;
  // Segments. The thread that hands a picture to the encoder (under
  // m_gridMutex) decides that the segment ends with it: the next picture is
  // asked to be a key frame, and a split point queued with the last
  // picture's time and, once it is handed on, the key frame's. The write
  // thread starts a new file with that key frame and takes the point off;
  // segments decided while it is behind queue up, one point each.
  struct SplitPoint {
    int64_t after = AV_NOPTS_VALUE;  // the segment's last picture
    // The next file's key frame: sound from then on waits for the new file
    // (not much longer than a couple of seconds), so that each file's sound
    // ends where its pictures do.
    int64_t keyTime = AV_NOPTS_VALUE;
  };
  std::mutex m_splitMutex;  // never held through file I/O
  std::deque<SplitPoint> m_splits;  // under m_splitMutex
  SplitPoint NextSplit();
  int64_t m_segmentStart = 0;         // the segment's first picture
  bool m_segmentStartNext = false;    // the next picture begins a segment
  // The segment being filled (0 the first), the pictures handed on for it
  // and the encoder's refusals before its first.
  int64_t m_segmentNumber = 0;
  int64_t m_segmentPictures = 0;
  uint64_t m_segmentRefusedBefore = 0;
  struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
  };
  using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
  std::deque<PacketPtr> m_heldAudio;
  // The packets on their way to the file: the encoder threads queue them and
  // the write thread ("write") writes them in order, so that no encoder, and
  // nothing of the sound, waits while the file is written, synced or
  // switched. Pictures wait when kWriteQueueBytes are queued; sound never.
  struct QueuedPacket {
    PacketPtr packet;
    bool video = false;
  };
  std::thread m_writeThread;
  std::mutex m_writeMutex;
  std::condition_variable m_writeCond;
  std::deque<QueuedPacket> m_writeQueue;  // under m_writeMutex
  int64_t m_queuedBytes = 0;              // under m_writeMutex
  bool m_writeEnd = true;                 // under m_writeMutex: queue no more
  // The open file: the segment it holds, the bytes and pictures handed to
  // it; what a picture adds to a file, sound included, on average (key
  // frames apart).
  std::atomic<int64_t> m_fileSegment{0};
  std::atomic<int64_t> m_fileBytes{0};
  std::atomic<int64_t> m_fileHeaderBytes{0};  // of those, its header's
  std::atomic<int64_t> m_filePictures{0};
  std::atomic<int64_t> m_bytesPerPicture{0};
  std::atomic<int64_t> m_bytesPerKeyPicture{0};
  int64_t m_bytesAtLastPicture = 0;           // under m_mutex
  // Under m_mutex: the end of the file's last fragment known to be written
  // whole, and the write position last seen. A file that cannot be written
  // on is cut back to that end.
  int64_t m_completeBytes = 0;
  int64_t m_writtenBytes = 0;
  // Packets are written from Start until the end of Stop's draining.
  std::atomic<bool> m_accepting{false};
  bool m_stopping = false;     // under m_mutex
  bool m_failed = false;       // under m_mutex: nothing more goes into the file
  bool m_fileOpen = false;     // under m_mutex
  // Makes the open file an ordinary MP4 once it is complete.
  std::unique_ptr<Mp4Finalizer> m_finalizer;  // under m_mutex
  bool m_everStarted = false;  // a header-only file of a writer never started is removed
  AVRational m_audioFilterTimeBase{1, 1000000};
  // The sound's priming samples, which lie before the file's start in its
  // media time when its header skips them (the first file; else 0). Under
  // m_mutex.
  int64_t m_audioPriming = 0;
  AVFramePtr m_pcmHeader;
  bool m_soundStarted = false;  // filter thread: the first block is placed
  std::atomic<int64_t> m_videoPackets{0};
  std::atomic<int64_t> m_audioPackets{0};
};
