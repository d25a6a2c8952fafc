/*
 * Finishes a fragmented MP4 in place. Read scans the top-level boxes into the shared State: the
 * first moov, then every moof that lies whole in the file. AppendMoov then writes a moov built
 * from that State after the file's last byte, and HideFragments turns the old moov into a free box
 * that reaches up to the new one. Scan keeps its offset in the State, so boxes NoteFragments
 * already walked are skipped. HideFragments refuses to run until AppendMoov has set the new moov's
 * offset.
 */
#include "recorder/mp4finalizer.h"

#include <glog/logging.h>

#include <chrono>
#include <limits>
#include <vector>

#include "recorder/mp4finalizer_private.h"

using namespace mp4;

Mp4Finalizer::Mp4Finalizer() : m_state(std::make_unique<State>()) {}

Mp4Finalizer::~Mp4Finalizer() = default;

bool Mp4Finalizer::Open(const std::string& path) {
  m_path = path;
  if (m_state->file.Open(path)) return true;
  LOG(ERROR) << "mp4 finishing cannot open " << path << ": " << m_state->file.LastError();
  return false;
}

bool Mp4Finalizer::IsOrdinary() const { return m_state->ordinary; }

// True only for a fragmented file whose moov was found and none of whose tracks holds a sample
// size; a moov with no tracks counts too.
bool Mp4Finalizer::HoldsNoSamples() const {
  const State& s = *m_state;
  if (s.ordinary || s.moovOffset < 0) return false;
  for (const mp4::Track& t : s.tracks)
    if (!t.sizes.empty()) return false;
  return true;
}

bool Mp4Finalizer::State::Scan(const std::string& path, int64_t end) {
  // offset refers to scanOffset, so each box walked stays walked; a box cut short leaves it at
  // that box, and a later call with a larger end tries it again.
  int64_t& offset = scanOffset;
  std::vector<uint8_t> body;
  while (end - offset >= 8) {
    uint8_t header[16];
    const size_t headerBytes = end - offset >= 16 ? 16 : 8;
    if (!file.ReadAt(offset, header, headerBytes)) {
      LOG(ERROR) << "mp4 finishing cannot read " << path << ": " << file.LastError();
      return false;
    }
    Reader r{header, headerBytes};
    uint64_t size = r.U32();
    const uint32_t type = r.U32();
    // A size of 1 means a 64-bit size follows the type; 0 means the box runs to end.
    if (size == 1) size = r.U64();
    else if (size == 0) size = static_cast<uint64_t>(end - offset);
    // A box cut short (a full disk, a crash) ends the file; what it holds
    // is not counted.
    if (!r.ok || size > static_cast<uint64_t>(end - offset)) break;
    // r.pos is the header's length, 8 or 16, and a smaller size cannot hold even that.
    if (size < r.pos) {
      LOG(ERROR) << "mp4 finishing: a broken box at " << offset << " of " << path;
      return false;
    }
    // Only the first moov is read; later moovs, mdats and other boxes are stepped over by their
    // size alone.
    const bool wanted = (type == Tag("moov") && moovOffset < 0) || type == Tag("moof");
    if (wanted) {
      if (size > kMaxReadBox) {
        LOG(ERROR) << "mp4 finishing: a box of " << size << " bytes in " << path;
        return false;
      }
      body.resize(static_cast<size_t>(size));
      if (!file.ReadAt(offset, body.data(), body.size())) {
        LOG(ERROR) << "mp4 finishing cannot read " << path << ": " << file.LastError();
        return false;
      }
      if (type == Tag("moov")) {
        moovOffset = offset;
        moovSize = size;
        moov.assign(body.begin() + r.pos, body.end());
        if (!ParseMoov()) {
          LOG(ERROR) << "mp4 finishing: the moov of " << path << " cannot be read";
          return false;
        }
        // An ordinary file needs no fragments read, and scanOffset stays at its moov.
        if (ordinary) return true;
      } else if (moovOffset < 0 || !ParseMoof(offset, body, r.pos)) {
        LOG(ERROR) << "mp4 finishing: the fragment at " << offset << " of " << path
                   << " cannot be read";
        return false;
      }
    }
    offset += static_cast<int64_t>(size);
  }
  return true;
}

// Fails on a file with no moov or with no sample in any track, so AppendMoov never runs on those.
bool Mp4Finalizer::Read() {
  State& s = *m_state;
  if (!s.file.IsOpen()) return false;
  s.fileSize = s.file.Size();
  if (s.fileSize < 0) {
    LOG(ERROR) << "mp4 finishing cannot read the size of " << m_path << ": " << s.file.LastError();
    return false;
  }
  // What NoteFragments read already is not read again.
  if (!s.Scan(m_path, s.fileSize)) return false;
  if (s.ordinary) return true;
  if (s.moovOffset < 0) {
    LOG(ERROR) << "mp4 finishing: " << m_path << " has no moov";
    return false;
  }
  size_t samples = 0;
  for (const Track& t : s.tracks) samples += t.sizes.size();
  if (samples == 0) {
    LOG(ERROR) << "mp4 finishing: " << m_path << " holds no samples";
    return false;
  }
  return true;
}

// fileSize from Read is where the new moov goes; on success that offset becomes newMoovOffset,
// which HideFragments needs.
bool Mp4Finalizer::AppendMoov() {
  State& s = *m_state;
  const std::vector<uint8_t> moov = s.BuildMoov();
  if (moov.empty()) {
    LOG(ERROR) << "mp4 finishing: no moov could be made for " << m_path;
    return false;
  }
  if (!s.file.WriteAt(s.fileSize, moov.data(), moov.size()) || !s.file.Sync()) {
    LOG(ERROR) << "mp4 finishing cannot write the moov of " << m_path << ": "
               << s.file.LastError();
    // What part of it was written goes again: the file stays as it was.
    if (!s.file.Truncate(s.fileSize))
      LOG(ERROR) << "mp4 finishing cannot cut " << m_path << " back: " << s.file.LastError();
    return false;
  }
  s.newMoovOffset = s.fileSize;
  return true;
}

bool Mp4Finalizer::HideFragments() {
  State& s = *m_state;
  if (s.newMoovOffset < 0) return false;
  // The free box reaches from the old moov to the new one; the media inside
  // it stays where the new moov's chunk offsets point.
  const uint64_t span = static_cast<uint64_t>(s.newMoovOffset - s.moovOffset);
  Writer w;
  // Example: an old moov at 40 and a new one at 5,000,040 give a span of 5,000,000, written as an
  // 8-byte header. Only a span past 32 bits needs the 16-byte header with a 64-bit size, which
  // must fit inside the old moov.
  if (span <= std::numeric_limits<uint32_t>::max()) {
    w.U32(static_cast<uint32_t>(span));
    w.U32(Tag("free"));
  } else {
    if (s.moovSize < 16) return false;
    w.U32(1);
    w.U32(Tag("free"));
    w.U64(span);
  }
  if (!s.file.WriteAt(s.moovOffset, w.bytes().data(), w.bytes().size())) {
    LOG(ERROR) << "mp4 finishing cannot hide the fragments of " << m_path << ": "
               << s.file.LastError();
    if (!s.file.Truncate(s.newMoovOffset))
      LOG(ERROR) << "mp4 finishing cannot cut " << m_path << " back: " << s.file.LastError();
    return false;
  }
  if (!s.file.Sync()) {
    LOG(ERROR) << "mp4 finishing cannot sync " << m_path << ": " << s.file.LastError();
    return false;
  }
  // What is left of the old moov inside the free box would still be taken
  // for one by some readers. The file plays however much of this is written.
  const std::vector<uint8_t> blank(s.moovSize - w.bytes().size(), 0);
  if (!s.file.WriteAt(s.moovOffset + int64_t(w.bytes().size()), blank.data(), blank.size()))
    LOG(WARNING) << "mp4 finishing cannot blank the old moov of " << m_path << ": "
                 << s.file.LastError();
  return true;
}

// A failed Read or an ordinary file stops before anything is written; the start time only feeds
// the log line.
bool Mp4Finalizer::Finish() {
  const auto start = std::chrono::steady_clock::now();
  if (!Read()) {
    LOG(WARNING) << "left fragmented: " << m_path;
    return false;
  }
  if (IsOrdinary()) return true;
  if (!AppendMoov() || !HideFragments()) {
    LOG(WARNING) << "left fragmented: " << m_path;
    return false;
  }
  LOG(INFO) << "finished as an ordinary mp4 in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms: " << m_path;
  return true;
}

bool Mp4Finalizer::IsGone() { return m_state->file.IsOpen() && m_state->file.IsGone(); }

std::string Mp4Finalizer::CurrentPath() { return m_state->file.CurrentPath(); }

bool Mp4Finalizer::CopyTo(const std::string& path) {
  if (m_state->file.CopyTo(path)) return true;
  LOG(ERROR) << "copying " << m_path << " to " << path << " failed: " << m_state->file.LastError();
  return false;
}

// A fresh finalizer opens path and runs every step of Finish.
bool Mp4Finalizer::FinishFile(const std::string& path) {
  Mp4Finalizer finalizer;
  return finalizer.Open(path) && finalizer.Finish();
}
