/*
 * A POSIX implementation of RandomAccessFile over a single file descriptor, which is -1 while
 * closed. Every failing call records "what: strerror(errno)" through Fail, which returns false so
 * calls can end in "|| Fail(...)". ReadAt and WriteAt loop over pread and pwrite until every byte
 * has moved, retrying on EINTR. CopyTo creates the target exclusively, copies inside the kernel
 * with a buffered fallback, syncs, and removes a partial copy.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace platform {

RandomAccessFile::~RandomAccessFile() { Close(); }

bool RandomAccessFile::Fail(const char* what) {
  // errno is read here, so Fail must be called right after the call that failed, before anything
  // else can change errno.
  m_error = std::string(what) + ": " + std::strerror(errno);
  return false;
}

bool RandomAccessFile::Open(const std::string& path) {
  // Any earlier file is closed first, so a failed Open leaves the object closed.
  Close();
  // There is no O_CREAT, so the file must already exist. O_CLOEXEC keeps the descriptor out of
  // child processes.
  m_handle = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  return m_handle >= 0 || Fail("open");
}

void RandomAccessFile::Close() {
  if (m_handle >= 0) ::close(m_handle);
  m_handle = -1;
}

int64_t RandomAccessFile::Size() {
  // Also fails, with EBADF, when nothing is open.
  struct stat info {};
  if (::fstat(m_handle, &info) != 0) {
    Fail("fstat");
    return -1;
  }
  return static_cast<int64_t>(info.st_size);
}

bool RandomAccessFile::ReadAt(int64_t offset, void* data, size_t size) {
  auto* to = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(m_handle, to, size, static_cast<off_t>(offset));
    // An interrupted call is retried with the same offset and size.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("pread");
    // Zero bytes means the end of the file came before size bytes were read. What was read so far
    // is already in data.
    if (n == 0) {
      m_error = "pread: past the end of the file";
      return false;
    }
    to += n;
    offset += n;
    // A short read moves the buffer, offset and remaining size on together, so the next pread
    // continues where this one stopped.
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RandomAccessFile::WriteAt(int64_t offset, const void* data, size_t size) {
  const auto* from = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(m_handle, from, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("pwrite");
    // A write that moves no bytes would loop forever, so it is treated as a failure.
    if (n == 0) {
      m_error = "pwrite: nothing written";
      return false;
    }
    from += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RandomAccessFile::Truncate(int64_t size) {
  return ::ftruncate(m_handle, static_cast<off_t>(size)) == 0 || Fail("ftruncate");
}

// fdatasync flushes the data and the metadata needed to read it back, including the size, but not
// times such as the modification time.
bool RandomAccessFile::Sync() { return ::fdatasync(m_handle) == 0 || Fail("fdatasync"); }

bool RandomAccessFile::IsGone() {
  struct stat info {};
  // When fstat fails this returns false, so a handle that cannot be checked counts as not gone.
  if (::fstat(m_handle, &info) != 0) return Fail("fstat");
  // A link count of zero means no directory entry names the inode any more.
  return info.st_nlink == 0;
}

std::string RandomAccessFile::CurrentPath() {
  if (m_handle < 0 || IsGone()) return std::string();
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(m_handle);
  // readlink does not add a terminator; n is the length. Leaving one byte spare keeps a
  // full-length result from filling the whole buffer.
  const ssize_t n = ::readlink(link.c_str(), path, sizeof(path) - 1);
  // A link target that does not start with '/' is not a path in the file system, so none is
  // reported.
  if (n <= 0 || path[0] != '/') return std::string();
  return std::string(path, static_cast<size_t>(n));
}

bool RandomAccessFile::CopyTo(const std::string& path) {
  // O_EXCL makes the open fail when path already exists, so an existing file is never overwritten,
  // and never removed by the unlink below.
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return Fail("open");
  const int64_t size = Size();
  bool ok = size >= 0;
  std::vector<char> buffer;
  for (off_t at = 0; ok && at < size;) {
    // In the kernel where the file system allows it, else through a buffer.
    off_t from = at, to = at;
    // from and to are copies, so the kernel's advancing them does not matter; at moves on by n
    // instead.
    ssize_t n = ::copy_file_range(m_handle, &from, out, &to, static_cast<size_t>(size - at), 0);
    if (n < 0 && errno == EINTR) continue;
    // These errors mean the kernel cannot copy between this pair of files. The copy then goes
    // through a one-MiB buffer from the same offset.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      buffer.resize(1 << 20);
      n = ::pread(m_handle, buffer.data(), std::min<size_t>(buffer.size(), size_t(size - at)), at);
      // A short write of the buffered chunk is treated as a failure.
      if (n > 0 && ::pwrite(out, buffer.data(), static_cast<size_t>(n), at) != n) n = -1;
    }
    // n == 0 means the source ended before the size read at the start.
    if (n <= 0) ok = Fail(n < 0 ? "copy" : "copy: the file ended early");
    else at += n;
  }
  if (ok && ::fsync(out) != 0) ok = Fail("fsync");
  // An error from close is reported only when nothing failed before it, so the first reason is the
  // one kept.
  if (::close(out) != 0 && ok) ok = Fail("close");
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace platform
