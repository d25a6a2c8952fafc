// Reading the fragmented moov's tracks and the sample runs of each fragment.

#include <cstdint>
#include <limits>
#include <vector>

#include "recorder/mp4finalizer_private.h"

using namespace mp4;

namespace {

// tfhd flags
constexpr uint32_t kBaseDataOffset = 0x1;
constexpr uint32_t kSampleDescription = 0x2;
constexpr uint32_t kDefaultDuration = 0x8;
constexpr uint32_t kDefaultSize = 0x10;
constexpr uint32_t kDefaultFlags = 0x20;
constexpr uint32_t kBaseIsMoof = 0x20000;
// trun flags
constexpr uint32_t kDataOffset = 0x1;
constexpr uint32_t kFirstSampleFlags = 0x4;
constexpr uint32_t kSampleDuration = 0x100;
constexpr uint32_t kSampleSize = 0x200;
constexpr uint32_t kSampleFlags = 0x400;
constexpr uint32_t kSampleCts = 0x800;
// sample flags
constexpr uint32_t kNonSync = 0x10000;

}  // namespace

// Fills movieTimescale, tracks and their trex defaults from the moov body. It fails when mvhd is
// missing, the timescale is zero, a trak lacks tkhd, mdia, mdhd or hdlr, or there is no trak at
// all.
bool Mp4Finalizer::State::ParseMoov() {
  std::vector<Box> children;
  if (!Children(moov.data(), moov.size(), &children)) return false;
  // No mvex means the moov does not describe fragments.
  ordinary = !Find(children, Tag("mvex"));
  const Box* mvhd = Find(children, Tag("mvhd"));
  if (!mvhd) return false;
  Reader r{mvhd->body, mvhd->bodySize};
  // The version sits in the top byte of the full-box word. Version 1 has 64-bit creation and
  // modification times (16 bytes), version 0 has 32-bit ones (8 bytes), and the timescale follows
  // them.
  const bool v1 = (r.U32() >> 24) == 1;
  r.Skip(v1 ? 16 : 8);
  movieTimescale = r.U32();
  if (!r.ok || movieTimescale == 0) return false;

  std::vector<Box> level, inner;
  for (const Box& trak : children) {
    if (trak.type != Tag("trak")) continue;
    Track t;
    if (!Children(trak.body, trak.bodySize, &level)) return false;
    const Box* tkhd = Find(level, Tag("tkhd"));
    const Box* mdia = Find(level, Tag("mdia"));
    if (!tkhd || !mdia) return false;
    Reader th{tkhd->body, tkhd->bodySize};
    // tkhd has the same time layout, and track_ID follows it.
    th.Skip((th.U32() >> 24) == 1 ? 16 : 8);
    t.id = th.U32();
    if (!Children(mdia->body, mdia->bodySize, &inner)) return false;
    const Box* mdhd = Find(inner, Tag("mdhd"));
    const Box* hdlr = Find(inner, Tag("hdlr"));
    if (!mdhd || !hdlr) return false;
    Reader mh{mdhd->body, mdhd->bodySize};
    mh.Skip((mh.U32() >> 24) == 1 ? 16 : 8);
    t.timescale = mh.U32();
    Reader hd{hdlr->body, hdlr->bodySize};
    // This skips version/flags and pre_defined to reach handler_type.
    hd.Skip(8);
    t.video = hd.U32() == Tag("vide");
    // This is checked once after every read, because a short Reader hands back 0 and clears ok
    // instead of stopping.
    if (!th.ok || !mh.ok || !hd.ok || t.timescale == 0) return false;
    // The first edit that shows media: where the movie's start lies in it.
    const Box* edts = Find(level, Tag("edts"));
    std::vector<Box> edits;
    const Box* elst =
        edts && Children(edts->body, edts->bodySize, &edits) ? Find(edits, Tag("elst")) : nullptr;
    if (elst) {
      Reader e{elst->body, elst->bodySize};
      const bool v1 = (e.U32() >> 24) == 1;
      // The entry count comes first, and the walk ends early if the body runs short.
      for (uint32_t n = e.U32(); n > 0 && e.ok; --n) {
        // Skips the segment duration, which is 8 bytes in version 1 and 4 in version 0.
        e.Skip(v1 ? 8 : 4);
        // Version 0 media time is read as signed, so an empty edit's -1 stays negative.
        const int64_t mediaTime = v1 ? int64_t(e.U64()) : int64_t(int32_t(e.U32()));
        // Skips the 4-byte media rate.
        e.Skip(4);
        if (!e.ok) break;
        // Empty edits are passed over. For example, entries with media times -1 then 1024 give
        // presentFrom 1024.
        if (mediaTime >= 0) {
          t.presentFrom = mediaTime;
          break;
        }
      }
    }
    // A track without an edit list keeps presentFrom 0.
    tracks.push_back(t);
  }
  if (tracks.empty()) return false;
  if (const Box* mvex = Find(children, Tag("mvex"))) {
    if (!Children(mvex->body, mvex->bodySize, &level)) return false;
    for (const Box& trex : level) {
      if (trex.type != Tag("trex")) continue;
      // trex holds version/flags, then track_ID, then the default description, duration, size and
      // flags, in that order.
      Reader fields{trex.body, trex.bodySize};
      fields.Skip(4);
      // A trex naming an unknown track is still read and checked, then dropped.
      Track* t = TrackById(fields.U32());
      Defaults d;
      d.description = fields.U32();
      d.duration = fields.U32();
      d.size = fields.U32();
      d.flags = fields.U32();
      if (!fields.ok) return false;
      if (t) t->trex = d;
    }
  }
  return true;
}

// body is the whole moof box read from the file at offset, and headerSize is the length of its
// header.
bool Mp4Finalizer::State::ParseMoof(int64_t offset, const std::vector<uint8_t>& body,
                                    size_t headerSize) {
  std::vector<Box> children;
  if (!Children(body.data() + headerSize, body.size() - headerSize, &children)) return false;
  // Without an explicit base, a track fragment's data follows the one before.
  uint64_t dataEnd = static_cast<uint64_t>(offset);
  for (const Box& traf : children)
    if (traf.type == Tag("traf") && !ParseTraf(traf, offset, &dataEnd)) return false;
  return true;
}

bool Mp4Finalizer::State::ParseTraf(const Box& traf, int64_t moofOffset, uint64_t* dataEnd) {
  std::vector<Box> children;
  if (!Children(traf.body, traf.bodySize, &children)) return false;
  const Box* tfhd = Find(children, Tag("tfhd"));
  if (!tfhd) return false;
  Reader h{tfhd->body, tfhd->bodySize};
  // Only the low 24 bits hold flags.
  const uint32_t flags = h.U32() & 0xFFFFFF;
  Track* t = TrackById(h.U32());
  if (!t) return false;
  // Per-fragment defaults start from the track's trex, and tfhd fields present override them.
  Defaults d = t->trex;
  // Precedence runs explicit base offset, then moof start, then the end of the previous traf's
  // data.
  uint64_t base = (flags & kBaseIsMoof) ? static_cast<uint64_t>(moofOffset) : *dataEnd;
  if (flags & kBaseDataOffset) base = h.U64();
  // Optional fields follow in flag order, so these reads must stay in this sequence.
  if (flags & kSampleDescription) d.description = h.U32();
  if (flags & kDefaultDuration) d.duration = h.U32();
  if (flags & kDefaultSize) d.size = h.U32();
  if (flags & kDefaultFlags) d.flags = h.U32();
  if (!h.ok) return false;

  if (const Box* tfdt = Find(children, Tag("tfdt"))) {
    Reader r{tfdt->body, tfdt->bodySize};
    const bool v1 = (r.U32() >> 24) == 1;
    const int64_t dts = static_cast<int64_t>(v1 ? r.U64() : r.U32());
    if (!r.ok) return false;
    // The first tfdt seen for a track sets both its first and next decode time.
    if (t->firstDts < 0) {
      t->firstDts = t->nextDts = dts;
    } else if (dts != t->nextDts && !t->durations.empty() && !t->ended) {
      // The fragment's own time holds: the sample before it lasts up to it.
      const int64_t last = int64_t(t->durations.back()) + dts - t->nextDts;
      if (last > 0 && last <= std::numeric_limits<uint32_t>::max()) {
        t->durations.back() = static_cast<uint32_t>(last);
        t->nextDts = dts;
      }
    }
  }
  // A track whose fragments carry no tfdt starts at 0.
  if (t->firstDts < 0) t->firstDts = 0;

  uint64_t next = base;
  for (const Box& trun : children) {
    if (trun.type != Tag("trun")) continue;
    Reader r{trun.body, trun.bodySize};
    const uint32_t versionFlags = r.U32();
    // A nonzero trun version means signed composition offsets.
    const bool signedCts = (versionFlags >> 24) != 0;
    const uint32_t tf = versionFlags & 0xFFFFFF;
    const uint32_t count = r.U32();
    // data_offset is signed and relative to base. Without it the run starts where the previous run
    // of this traf ended.
    if (tf & kDataOffset) next = base + static_cast<int64_t>(static_cast<int32_t>(r.U32()));
    const uint32_t firstFlags = (tf & kFirstSampleFlags) ? r.U32() : d.flags;
    // Each present per-sample field adds 4 bytes: duration, size and flags give 12.
    const size_t perSample = 4 * (!!(tf & kSampleDuration) + !!(tf & kSampleSize) +
                                  !!(tf & kSampleFlags) + !!(tf & kSampleCts));
    // When samples carry fields, count must fit the bytes left. For example, 100 bytes left at 8
    // per sample allows at most 12.
    if (!r.ok || (perSample > 0 && count > (r.n - r.pos) / perSample)) return false;
    const uint64_t chunkStart = next;
    uint32_t taken = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t duration = (tf & kSampleDuration) ? r.U32() : d.duration;
      const uint32_t size = (tf & kSampleSize) ? r.U32() : d.size;
      uint32_t sampleFlags = (tf & kSampleFlags) ? r.U32() : d.flags;
      // first-sample-flags applies only when the run has no per-sample flags.
      if (i == 0 && !(tf & kSampleFlags) && (tf & kFirstSampleFlags)) sampleFlags = firstFlags;
      int64_t cts = 0;
      if (tf & kSampleCts) {
        const uint32_t raw = r.U32();
        cts = signedCts ? int64_t(int32_t(raw)) : int64_t(raw);
      }
      if (!r.ok) return false;
      // Once a sample reaches past the file's end, it and every later sample of the track, in this
      // and later fragments, are left out. next still advances so later trafs find their data.
      if (t->ended || next + size > static_cast<uint64_t>(fileSize)) {
        t->ended = true;
        next += size;
        continue;
      }
      t->sizes.push_back(size);
      t->durations.push_back(duration);
      t->offsets.push_back(cts);
      // Sync numbers are 1-based: the count of samples after this push.
      if (!(sampleFlags & kNonSync)) t->sync.push_back(static_cast<uint32_t>(t->sizes.size()));
      t->nextDts += duration;
      next += size;
      ++taken;
    }
    // One chunk per run that kept samples, starting at the run's first byte.
    if (taken > 0) t->chunks.push_back(Chunk{chunkStart, taken, d.description});
  }
  *dataEnd = next;
  return true;
}
