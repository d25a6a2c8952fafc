// The fragmented moov while the file is written: the fragments' duration
// (mvex/mehd) and the sound's edit list.

extern "C" {
#include <libavutil/mathematics.h>
}

#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "recorder/mp4finalizer_private.h"

using namespace mp4;

namespace {

// A trak counts as sound when its mdia's hdlr names soun; the 8 skipped bytes are hdlr's version,
// flags and pre_defined field.
bool IsSoundTrak(const Box& trak) {
  std::vector<Box> level, mdia;
  if (!Children(trak.body, trak.bodySize, &level)) return false;
  const Box* m = Find(level, Tag("mdia"));
  if (!m || !Children(m->body, m->bodySize, &mdia)) return false;
  const Box* hdlr = Find(mdia, Tag("hdlr"));
  if (!hdlr) return false;
  Reader r{hdlr->body, hdlr->bodySize};
  r.Skip(8);
  return r.U32() == Tag("soun") && r.ok;
}

// The track with an edit list after its tkhd that shows its media from
// mediaTime on, to the end of the media however long it grows.
bool WriteWithEditList(Writer& w, const Box& trak, uint32_t mediaTime) {
  std::vector<Box> level;
  if (!Children(trak.body, trak.bodySize, &level)) return false;
  const size_t at = w.Begin(Tag("trak"));
  // Every child is copied in order except an old edts, so the track ends up with one edit list
  // right after tkhd. That list holds a single version-0 entry whose 32-bit media time is the
  // priming count.
  for (const Box& c : level) {
    if (c.type == Tag("edts")) continue;
    w.Bytes(c.start, c.size);
    if (c.type != Tag("tkhd")) continue;
    const size_t edts = w.Begin(Tag("edts"));
    const size_t elst = w.BeginFull(Tag("elst"), 0, 0);
    w.U32(1);
    w.U32(0);  // duration: all of it
    w.U32(mediaTime);
    w.U32(0x10000);  // rate 1.0
    w.End(elst);
    w.End(edts);
  }
  w.End(at);
  return true;
}

}  // namespace

// Reads the whole file and rebuilds its moov in memory; a moov without mvex is not fragmented and
// is left alone.
int64_t Mp4Finalizer::ExtendHeader(uint32_t soundPriming) {
  State& s = *m_state;
  if (!s.file.IsOpen()) return -1;
  const int64_t size = s.file.Size();
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxReadBox) return -1;
  std::vector<uint8_t> header(static_cast<size_t>(size));
  std::vector<Box> top, children, inner;
  if (!s.file.ReadAt(0, header.data(), header.size()) ||
      !Children(header.data(), header.size(), &top)) {
    LOG(ERROR) << "the header of " << m_path << " cannot be read: " << s.file.LastError();
    return -1;
  }
  const Box* moov = Find(top, Tag("moov"));
  if (!moov || !Children(moov->body, moov->bodySize, &children) ||
      !Find(children, Tag("mvex")))
    return -1;
  Writer w;
  size_t mehdAt = 0;
  const size_t moovAt = w.Begin(Tag("moov"));
  for (const Box& c : children) {
    if (c.type == Tag("trak") && soundPriming > 0 && IsSoundTrak(c)) {
      if (!WriteWithEditList(w, c, soundPriming)) return -1;
    } else if (c.type == Tag("mvex")) {
      if (!Children(c.body, c.bodySize, &inner)) return -1;
      const size_t mvexAt = w.Begin(Tag("mvex"));
      // mehd goes first in mvex as version 1, so its duration is a 64-bit field NoteFragments can
      // overwrite in place. mehdAt marks where that field starts, and any older mehd is dropped.
      const size_t mehd = w.BeginFull(Tag("mehd"), 1, 0);
      mehdAt = w.bytes().size();
      w.U64(0);
      w.End(mehd);
      for (const Box& i : inner)
        if (i.type != Tag("mehd")) w.Bytes(i.start, i.size);
      w.End(mvexAt);
    } else {
      w.Bytes(c.start, c.size);
    }
  }
  w.End(moovAt);
  // The new moov and whatever followed the old one.
  const int64_t moovOffset = moov->start - header.data();
  std::vector<uint8_t> rest = w.bytes();
  const uint8_t* headerEnd = header.data() + header.size();
  rest.insert(rest.end(), moov->start + moov->size, headerEnd);
  // The bytes before the old moov are untouched; on failure the original header is written back
  // and the file is cut to its old size.
  if (!s.file.WriteAt(moovOffset, rest.data(), rest.size())) {
    LOG(ERROR) << "the header of " << m_path << " cannot be written: " << s.file.LastError();
    if (!s.file.WriteAt(0, header.data(), header.size()) || !s.file.Truncate(size))
      LOG(ERROR) << "the header of " << m_path << " cannot be put back: " << s.file.LastError();
    return -1;
  }
  s.mehdOffset = moovOffset + static_cast<int64_t>(mehdAt);
  return moovOffset + static_cast<int64_t>(rest.size());
}

bool Mp4Finalizer::NoteFragments(int64_t end) {
  State& s = *m_state;
  // Nothing happens until ExtendHeader has set mehdOffset, and the scan reads only up to end.
  if (s.mehdOffset < 0) return false;
  s.fileSize = end;
  if (!s.Scan(m_path, end)) {
    s.mehdOffset = -1;  // not kept up to date any more
    return false;
  }
  uint64_t duration = 0;
  for (const Track& t : s.tracks) {
    // Movie time is media time less what the edit list skips.
    const int64_t shown = std::max<int64_t>(0, t.nextDts - t.presentFrom);
    // Example: a 48000 Hz track with nextDts 481024 and presentFrom 1024 shows 480000 ticks, which
    // is 10000 at a movie timescale of 1000. The longest track sets mehd, and an unchanged value
    // skips the write.
    duration = std::max<uint64_t>(duration, av_rescale(shown, s.movieTimescale, t.timescale));
  }
  if (duration == s.mehdDuration) return true;
  Writer w;
  w.U64(duration);
  if (!s.file.WriteAt(s.mehdOffset, w.bytes().data(), w.bytes().size())) {
    LOG(ERROR) << "the duration of " << m_path << " cannot be written: " << s.file.LastError();
    s.mehdOffset = -1;
    return false;
  }
  s.mehdDuration = duration;
  return true;
}
