/*
 * Encodes PCM to AAC on a thread of its own. Init opens the codec and sizes one encoder frame;
 * PushPcm copies blocks of exactly that size into a ring buffer under m_mutex and wakes the
 * thread. EncodeLoop drains the buffer through the codec and hands each packet to the packet
 * callback. Stop wakes and joins the thread, which drains the last blocks and flushes the codec.
 * Init must come before Start, and Stop before Release.
 */
#include "recorder/audio/aacencoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <chrono>

#include <glog/logging.h>

#include "platform/thread_name.h"

namespace {
// Capacity of the PCM ring buffer in bytes; once it is full, PushPcm drops blocks.
constexpr size_t kQueueBytes = 0xA00000;
}

// The queue is made here rather than in Init, so PushPcm has somewhere to write even before Init.
AacEncoder::AacEncoder() : m_queue(std::make_unique<FrameRingBuffer>(kQueueBytes)) {}

AacEncoder::~AacEncoder() {
  // The thread is joined before the codec is freed, because it uses m_context and m_frame.
  Stop();
  Release();
}

// A second call returns 0 and leaves the first settings as they were. Every failure goes through
// Release, so a failed Init leaves nothing allocated.
int AacEncoder::Init(int channels, int sampleRate, int sampleFormat, int bitRate) {
  if (m_initialised) return 0;
  m_codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!m_codec) {
    LOG(ERROR) << "find aac encoder failed";
    return -1;
  }
  m_context = avcodec_alloc_context3(m_codec);
  if (!m_context) {
    LOG(ERROR) << "alloc codec context failed";
    Release();
    return -1;
  }
  av_channel_layout_default(&m_context->ch_layout, channels);
  m_context->sample_rate = sampleRate;
  m_context->sample_fmt = static_cast<AVSampleFormat>(sampleFormat);
  m_context->bit_rate = bitRate;
  m_context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  m_context->time_base = AVRational{1, sampleRate};
  // The codec puts its stream configuration into extradata instead of into every packet;
  // GetExtradata hands it to the container.
  m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(m_context, m_codec, nullptr) < 0) {
    LOG(ERROR) << "open encoder failed";
    Release();
    return -1;
  }
  // This is one encoder frame in bytes: for example, 1024 samples × 2 channels × 4-byte float
  // samples gives 8192. It is only known once the codec is open.
  m_bufferSize = av_samples_get_buffer_size(nullptr, channels, m_context->frame_size,
                                            m_context->sample_fmt, 1);
  m_buffer = m_bufferSize > 0 ? static_cast<uint8_t*>(av_malloc(m_bufferSize)) : nullptr;
  m_frame = av_frame_alloc();
  if (!m_buffer || !m_frame) {
    LOG(ERROR) << "alloc frame failed";
    Release();
    return -1;
  }
  m_frame->nb_samples = m_context->frame_size;
  av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout);
  m_frame->format = m_context->sample_fmt;
  m_frame->sample_rate = sampleRate;
  // m_frame's data points into m_buffer, so writing into m_buffer fills the frame.
  if (avcodec_fill_audio_frame(m_frame, channels, m_context->sample_fmt, m_buffer, m_bufferSize, 0) < 0) {
    LOG(ERROR) << "alloc frame failed";
    Release();
    return -1;
  }
  m_initialised = true;
  return 0;
}

int AacEncoder::GetFrameSize() { return m_context ? m_context->frame_size : 0; }

int AacEncoder::GetPriming() { return m_context ? m_context->initial_padding : 0; }

int AacEncoder::GetExtradataSize() { return m_context ? m_context->extradata_size : 0; }

const uint8_t* AacEncoder::GetExtradata() { return m_context ? m_context->extradata : nullptr; }

void AacEncoder::SetCallbacks(PacketCallback packetCallback, ErrorCallback errorCallback) {
  m_packetCallback = std::move(packetCallback);
  m_errorCallback = std::move(errorCallback);
}

int AacEncoder::Start() {
  if (m_running) return 0;
  if (!m_initialised) return -1;
  m_running = true;
  m_thread = std::thread(&AacEncoder::EncodeLoop, this);
  return 0;
}

void AacEncoder::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    // m_hasData is set as well, so a loop waiting on the condition wakes at once instead of after
    // its 300 ms timeout.
    m_hasData = true;
  }
  m_cond.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

int AacEncoder::PushPcm(const uint8_t* data, int size, const AVFrame* header) {
  // The size is checked only after Init, when m_bufferSize is known.
  if (!data || !header || size <= 0 || (m_initialised && size != m_bufferSize)) {
    LOG(ERROR) << "pcm block of " << size << " bytes refused";
    return -1;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_queue->Write(data, static_cast<size_t>(size), header)) {
    LOG_EVERY_N(ERROR, 100) << "aac queue is full, pcm block dropped";
    return -1;
  }
  m_hasData = true;
  m_cond.notify_all();
  return 0;
}

void AacEncoder::Release() {
  avcodec_free_context(&m_context);
  av_frame_free(&m_frame);
  av_freep(&m_buffer);
  m_bufferSize = 0;
  m_codec = nullptr;
  m_initialised = false;
}

// Queue lock held.
int AacEncoder::DrainQueue(AVPacket* packet) {
  AVFrame header;
  for (;;) {
    // Each read fills m_buffer, which is already the frame's data, with one whole block; only the
    // timestamps are copied from the header.
    size_t got = m_queue->Read(m_buffer, static_cast<size_t>(m_bufferSize), &header);
    if (got == 0) return 0;
    m_frame->pts = header.pts;
    m_frame->pkt_dts = header.pkt_dts;
    int ret = Encode(m_frame, packet);
    if (ret != 0) {
      // The first failing block stops the drain; the blocks after it wait for the next wake-up.
      if (m_errorCallback) m_errorCallback(static_cast<RecordError>(ret));
      return ret;
    }
  }
}

void AacEncoder::EncodeLoop() {
  platform::SetCurrentThreadName("encode-audio");
  AVPacket* packet = av_packet_alloc();
  if (!packet) return;
  while (m_running) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_hasData && m_running) m_cond.wait_for(lock, std::chrono::milliseconds(300));
    DrainQueue(packet);
    m_hasData = false;
  }
  {
    // Blocks queued while stopping still reach the codec before it drains.
    std::lock_guard<std::mutex> lock(m_mutex);
    DrainQueue(packet);
    // A null frame tells the codec to flush: the packets it still holds come out before EAGAIN or
    // EOF ends the loop.
    Encode(nullptr, packet);
  }
  av_packet_free(&packet);
}

int AacEncoder::Encode(AVFrame* frame, AVPacket* packet) {
  int ret = avcodec_send_frame(m_context, frame);
  if (ret < 0) return -1;
  while (ret == 0) {
    ret = avcodec_receive_packet(m_context, packet);
    // EAGAIN means the codec needs more input and EOF means it has been flushed; neither is a
    // failure.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return -1;
    if (m_packetCallback) m_packetCallback(packet);
    av_packet_unref(packet);
  }
  return 0;
}
