/*
 * Reads a recorded file back through libavformat and libavcodec, and through GStreamer's own
 * tools. ProbeMedia opens the file and builds one StreamProbe per stream. It then reads packets in
 * file order, counting them and recording key times, pts and dts order, and passes each packet to
 * its stream's decoder. The receive step converts decoded pictures to packed BGRA for the visitor,
 * and gathers float-planar sound for levels and RMS. IsOrdinaryMp4 walks the MP4 boxes itself to
 * check the moov layout, and the Gst functions run shell commands through CommandOutput and parse
 * what those commands print.
 */
#include "support/mediaprobe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "support/testsupport.h"

namespace testsupport {

// Returns the first stream marked video, or null when there is none.
const StreamProbe* MediaProbe::Video() const {
  for (const auto& s : streams)
    if (s.video) return &s;
  return nullptr;
}

// Only an AAC stream counts as sound here, so a file whose sound uses another codec gets null.
const StreamProbe* MediaProbe::Audio() const {
  for (const auto& s : streams)
    if (!s.video && s.codec == "aac") return &s;
  return nullptr;
}

namespace {

// A null context means no decoder was found or it failed to open; that stream's packets are still
// counted but never decoded. lastDts at INT64_MIN stands for no dts seen yet.
struct Decoder {
  AVCodecContext* context = nullptr;
  int64_t lastDts = INT64_MIN;
  double sumSquares = 0.0;
  int64_t samples = 0;
  ~Decoder() { avcodec_free_context(&context); }
};

// The boxes in [begin, end) of an MP4 body: type and body range.
struct Mp4Box {
  std::string type;
  size_t body;
  size_t end;
};

// For example, the bytes 00 00 01 00 with bytes = 4 give 256.
uint64_t BigEndian(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Stops at the first box whose size is below its header, runs past end, or when fewer than 8 bytes
// remain, so a truncated body yields the boxes before the damage. A size of 0 also stops the scan,
// and so does a size of 1 with no room for the 64-bit size. For example, size 24 of type "mdia" at
// begin 100 gives body 108 and end 124.
std::vector<Mp4Box> Mp4Boxes(const std::vector<uint8_t>& data, size_t begin, size_t end) {
  std::vector<Mp4Box> boxes;
  while (end - begin >= 8) {
    uint64_t size = BigEndian(&data[begin], 4);
    size_t header = 8;
    if (size == 1 && end - begin >= 16) {
      size = BigEndian(&data[begin + 8], 8);
      header = 16;
    }
    if (size < header || size > end - begin) break;
    boxes.push_back({std::string(reinterpret_cast<const char*>(&data[begin + 4]), 4), begin + header,
                     begin + size});
    begin += size;
  }
  return boxes;
}

// Later boxes of the same type are ignored.
const Mp4Box* FindBox(const std::vector<Mp4Box>& boxes, const char* type) {
  for (const Mp4Box& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

}  // namespace

// The loop seeks from box to box and ends when a seek or an 8-byte read fails, which happens at
// end of file. A moof box, a size below 8 or a truncated 64-bit size returns false at once.
bool IsOrdinaryMp4(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int moovs = 0;
  std::vector<uint8_t> moov;
  uint8_t header[16];
  for (uint64_t offset = 0; in.seekg(offset) && in.read(reinterpret_cast<char*>(header), 8);) {
    uint64_t size = BigEndian(header, 4);
    const std::string type(reinterpret_cast<const char*>(header + 4), 4);
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(header + 8), 8)) return false;
      size = BigEndian(header + 8, 8);
    }
    if (size < 8) return false;
    if (type == "moof") return false;
    if (type == "moov") {
      ++moovs;
      // The whole moov is read including its own header, so the children start after 16 or 8 bytes
      // depending on whether its size field is 1.
      moov.resize(size);
      if (!in.seekg(offset) || !in.read(reinterpret_cast<char*>(moov.data()), size)) return false;
    }
    offset += size;
  }
  if (moovs != 1) return false;
  // An mvex box marks a fragmented movie.
  const std::vector<Mp4Box> top = Mp4Boxes(moov, BigEndian(moov.data(), 4) == 1 ? 16 : 8, moov.size());
  if (FindBox(top, "mvex")) return false;
  for (const Mp4Box& trak : top) {
    if (trak.type != "trak") continue;
    const std::vector<Mp4Box> track = Mp4Boxes(moov, trak.body, trak.end);
    const Mp4Box* mdia = FindBox(track, "mdia");
    if (!mdia) return false;
    const std::vector<Mp4Box> media = Mp4Boxes(moov, mdia->body, mdia->end);
    const Mp4Box* hdlr = FindBox(media, "hdlr");
    const Mp4Box* minf = FindBox(media, "minf");
    if (!hdlr || !minf || hdlr->end - hdlr->body < 12) return false;
    // The handler type follows 4 bytes of version and flags and 4 pre_defined bytes. Tracks other
    // than "vide" pass once their hdlr and minf exist.
    if (std::string(reinterpret_cast<const char*>(&moov[hdlr->body + 8]), 4) != "vide") continue;
    const std::vector<Mp4Box> info = Mp4Boxes(moov, minf->body, minf->end);
    const Mp4Box* stbl = FindBox(info, "stbl");
    if (!stbl || !FindBox(Mp4Boxes(moov, stbl->body, stbl->end), "stss")) return false;
  }
  return true;
}

// Takes packets in read order, so reordered pts give a negative step. Fewer than two packets give
// 1e9. For example, pts 0, 512, 1024 with a timeBase of 1/12800 give 0.04.
double StreamProbe::MinPtsStep() const {
  double step = 1e9;
  for (size_t i = 1; i < packetPts.size(); ++i)
    step = std::min(step, (packetPts[i] - packetPts[i - 1]) * timeBase);
  return step;
}

MediaProbe ProbeMedia(const std::string& path, const PictureVisitor& visitor) {
  MediaProbe probe;
  AVFormatContext* format = nullptr;
  // If opening the file or finding stream info fails, the probe returns with opened false and no
  // streams. The owner closes the format context on every return.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return probe;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owner(
      format, [](AVFormatContext* f) { avformat_close_input(&f); });
  if (avformat_find_stream_info(format, nullptr) < 0) return probe;
  probe.opened = true;
  probe.ordinary = IsOrdinaryMp4(path);
  // The container duration is in AV_TIME_BASE units; an unknown or non-positive value gives 0.
  probe.duration = format->duration > 0 ? format->duration / double(AV_TIME_BASE) : 0.0;

  // decoders and probe.streams share each stream's index.
  std::vector<Decoder> decoders(format->nb_streams);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* st = format->streams[i];
    StreamProbe s;
    s.codec = avcodec_get_name(st->codecpar->codec_id);
    s.video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    s.timeBase = av_q2d(st->time_base);
    s.width = st->codecpar->width;
    s.height = st->codecpar->height;
    s.channels = st->codecpar->ch_layout.nb_channels;
    s.sampleRate = st->codecpar->sample_rate;
    probe.streams.push_back(s);
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) continue;
    decoders[i].context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoders[i].context, st->codecpar);
    decoders[i].context->pkt_timebase = st->time_base;
    // Freeing the context sets it to null, so this stream is skipped when packets are decoded.
    if (avcodec_open2(decoders[i].context, codec, nullptr) < 0) avcodec_free_context(&decoders[i].context);
  }

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> bgra;
  // Drains every frame the decoder has ready. It runs after each packet and again after the final
  // flush.
  auto receive = [&](unsigned index) {
    Decoder& d = decoders[index];
    StreamProbe& s = probe.streams[index];
    AVStream* st = format->streams[index];
    while (avcodec_receive_frame(d.context, frame) == 0) {
      ++s.decodedFrames;
      if (s.video && visitor) {
        // Reuses the cached converter while frame size and format stay the same, and builds a new
        // one otherwise.
        sws = sws_getCachedContext(sws, frame->width, frame->height,
                                   static_cast<AVPixelFormat>(frame->format), frame->width,
                                   frame->height, AV_PIX_FMT_BGRA,
                                   // Not the fast converter: it leaves the last
                                   // pixels of a row whose width is no multiple
                                   // of 8 unwritten.
                                   SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        // Converters write whole blocks of pixels: a row whose width is no
        // multiple of the block runs past its end, so the last one needs room.
        bgra.resize(size_t(frame->width) * (frame->height + 1) * 4 + 256);
        uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
        // One packed plane with a stride of exactly width * 4, as PictureVisitor promises.
        int lines[4] = {frame->width * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, lines);
        // A frame without a timestamp is reported at time 0.
        const int64_t ts = frame->best_effort_timestamp;
        visitor(bgra.data(), frame->width, frame->height,
                ts == AV_NOPTS_VALUE ? 0.0 : ts * av_q2d(st->time_base));
      } else if (!s.video && frame->format == AV_SAMPLE_FMT_FLTP) {
        const float* first = reinterpret_cast<const float*>(frame->extended_data[0]);
        // soundStart comes from the first gathered frame, and only if that frame has a timestamp.
        if (s.sound.empty() && frame->best_effort_timestamp != AV_NOPTS_VALUE)
          s.soundStart = frame->best_effort_timestamp * av_q2d(st->time_base);
        s.sound.insert(s.sound.end(), first, first + frame->nb_samples);
        for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
          const float* p = reinterpret_cast<const float*>(frame->extended_data[c]);
          // samples grows by nb_samples per channel, so the divisor covers every channel; a stereo
          // frame of 1024 samples adds 2048.
          for (int i = 0; i < frame->nb_samples; ++i) d.sumSquares += double(p[i]) * p[i];
          d.samples += frame->nb_samples;
        }
      }
      av_frame_unref(frame);
    }
  };
  // Only the first 64 streams get a firstPts; later ones keep 0.
  bool first[64];
  for (bool& f : first) f = true;
  while (av_read_frame(format, packet) >= 0) {
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    // Packets of streams missing from the list are skipped after unref.
    if (index < probe.streams.size()) {
      StreamProbe& s = probe.streams[index];
      Decoder& d = decoders[index];
      AVStream* st = format->streams[index];
      ++s.packets;
      if (packet->flags & AV_PKT_FLAG_KEY) {
        ++s.keyPackets;
        if (packet->pts != AV_NOPTS_VALUE)
          s.keyTimes.push_back(packet->pts * av_q2d(st->time_base));
      }
      if (packet->dts != AV_NOPTS_VALUE) {
        // One dts equal to or below the previous dts of the same stream clears the flag for good.
        // Packets without a dts leave lastDts unchanged.
        if (d.lastDts != INT64_MIN && packet->dts <= d.lastDts) s.dtsIncreasing = false;
        d.lastDts = packet->dts;
      }
      if (packet->pts != AV_NOPTS_VALUE) {
        s.packetPts.push_back(packet->pts);
        const double t = packet->pts * av_q2d(st->time_base);
        if (index < 64 && first[index]) {
          s.firstPts = t;
          first[index] = false;
        }
        s.lastPts = std::max(s.lastPts, t);
      }
      if (d.context) {
        // A rejected packet counts as a decode error, but frames already queued are still drained.
        if (avcodec_send_packet(d.context, packet) < 0) ++probe.decodeErrors;
        receive(index);
      }
    }
    av_packet_unref(packet);
  }
  for (unsigned i = 0; i < decoders.size(); ++i) {
    if (!decoders[i].context) continue;
    // A null packet flushes the decoder so delayed frames come out before RMS is computed.
    avcodec_send_packet(decoders[i].context, nullptr);
    receive(i);
    if (decoders[i].samples > 0)
      probe.streams[i].audioRms = std::sqrt(decoders[i].sumSquares / decoders[i].samples);
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return probe;
}

namespace {

// Wraps text in single quotes for the shell, turning each ' into '\''; for example, it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Run by python3 -c with the file and target seconds as arguments. It pauses playbin with fake
// sinks, does a flushing key-unit seek, and prints the position in seconds, or -1 when a step
// fails.
constexpr char kSeekScript[] = R"(
import sys, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst
Gst.init(None)
p = Gst.ElementFactory.make('playbin')
p.set_property('uri', Gst.filename_to_uri(sys.argv[1]))
for sink in ('video-sink', 'audio-sink'):
    p.set_property(sink, Gst.ElementFactory.make('fakesink'))
p.set_state(Gst.State.PAUSED)
ok = p.get_state(20 * Gst.SECOND)[0] == Gst.StateChangeReturn.SUCCESS
ok = ok and p.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.KEY_UNIT,
                          int(float(sys.argv[2]) * Gst.SECOND))
ok = ok and p.get_state(20 * Gst.SECOND)[0] == Gst.StateChangeReturn.SUCCESS
found, position = p.query_position(Gst.Format.TIME)
print(position / Gst.SECOND if ok and found else -1)
p.set_state(Gst.State.NULL)
)";

}  // namespace

// Parses the first "Duration: H:MM:SS.frac" in the output; 0:00:12.500000000 gives 12.5. Output
// with no such text gives -1.
double GstDuration(const std::string& path) {
  const std::string text = CommandOutput("gst-discoverer-1.0 " + Quoted(path));
  int hours = 0, minutes = 0;
  double seconds = 0;
  const size_t at = text.find("Duration: ");
  if (at == std::string::npos ||
      sscanf(text.c_str() + at, "Duration: %d:%d:%lf", &hours, &minutes, &seconds) != 3)
    return -1;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

double GstKeyUnitSeek(const std::string& path, double target) {
  const std::string text = CommandOutput("/usr/bin/python3 -c " + Quoted(kSeekScript) + " " +
                                  Quoted(path) + " " + std::to_string(target));
  // The target is passed with six decimals. Empty output, when python does not run, gives -1, just
  // as the script's own -1 does.
  return text.empty() ? -1 : std::atof(text.c_str());
}

}  // namespace testsupport
