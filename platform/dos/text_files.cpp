#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

int TextReader::Open(std::string_view name, uint8_t mode, int64_t mostBytes) {
  buffer_.clear();
  pos_ = 0;
  ended_ = markSeen_ = false;
  taken_ = 0;
  error_ = kOk;
  if (int err = file_.Open(name, mode)) return err;
  int64_t size = 0;
  if (mostBytes >= 0 && (file_.Size(&size) != kOk || size > mostBytes)) {
    file_.Close();
    return kNotPlainFile;
  }
  return kOk;
}

int TextReader::Fill() {
  char chunk[4096];
  size_t got = 0;
  buffer_.clear();
  pos_ = 0;
  int err = file_.Read(chunk, sizeof chunk, &got);
  if (err != kOk || got == 0) {
    ended_ = true;
    if (error_ == kOk) error_ = err;
    return err;
  }
  taken_ += static_cast<int64_t>(got);
  buffer_.assign(chunk, got);
  size_t eofMark = buffer_.find('\x1A');
  if (eofMark != std::string::npos) {
    buffer_.resize(eofMark);
    ended_ = markSeen_ = true;
  }
  return kOk;
}

bool TextReader::Peek(uint8_t* ch) {
  while (pos_ >= buffer_.size()) {
    if (ended_) return false;
    Fill();
  }
  *ch = static_cast<uint8_t>(buffer_[pos_]);
  return true;
}

bool TextReader::Eof() {
  uint8_t ch;
  return !Peek(&ch);
}

int TextReader::ReadLine(std::string* line) {
  line->clear();
  uint8_t ch;
  while (Peek(&ch)) {
    ++pos_;
    if (ch == '\n') break;
    if (ch == '\r') {
      if (Peek(&ch) && ch == '\n') ++pos_;
      break;
    }
    if (line->size() < 255) line->push_back(static_cast<char>(ch));
  }
  return error_;
}

int TextReader::ReadChar(uint8_t* ch, bool* eof) {
  *eof = !Peek(ch);
  if (*eof) {
    *ch = 0x1A;
  } else {
    ++pos_;
  }
  return error_;
}

int TextReader::Close() {
  buffer_.clear();
  pos_ = 0;
  ended_ = false;
  error_ = kOk;
  return file_.Close();
}

namespace {

// The last bytes of a file, where appends look for an end mark and for the last line's end.
struct Tail {
  int64_t start = 0;
  char bytes[128];
  size_t got = 0;
  const char* EndMark() const { return std::find(bytes, bytes + got, '\x1A'); }
  // No end mark, and the last line ended (or nothing there at all).
  bool Clean() const {
    if (EndMark() != bytes + got) return false;
    return got == 0 ? start == 0 : bytes[got - 1] == '\n' || bytes[got - 1] == '\r';
  }
};

// The end is where reads end, not where the size says: a network disk's client may still
// report the size it saw before another machine's append.
int ReadTail(File& file, Tail* tail) {
  int64_t size = 0;
  int err = file.Size(&size);
  tail->start = std::max<int64_t>(0, size - static_cast<int64_t>(sizeof tail->bytes));
  if (err == kOk) err = file.Seek(tail->start);
  std::string seen;
  char chunk[4096];
  for (size_t got = sizeof chunk; err == kOk && got == sizeof chunk;) {
    err = file.Read(chunk, sizeof chunk, &got);
    seen.append(chunk, got);
    if (seen.size() > sizeof tail->bytes) {
      tail->start += static_cast<int64_t>(seen.size() - sizeof tail->bytes);
      seen.erase(0, seen.size() - sizeof tail->bytes);
    }
  }
  tail->got = seen.copy(tail->bytes, sizeof tail->bytes);
  return err;
}

// The write goes to the end as it is then, whoever wrote last; the file is closed. A write cut
// short (a full disk) is taken back, so the file ends as it did: an entry is there whole or not
// at all. Only our own bytes go: when another appender wrote behind them, they stay. On a
// network disk the end a client puts an O_APPEND write at is its own idea of the size, so
// there the write goes to at, where the tail was found under the append lock held alone.
int WriteAtEnd(File& file, std::string_view text, int64_t at = -1) {
  const int fd = file.Descriptor();
  if (at >= 0 ? lseek(fd, at, SEEK_SET) != at : fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND) != 0) {
    int err = WriteError(errno);
    file.Close();
    return err;
  }
  size_t written = 0;
  int err = kOk;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? WriteError(errno) : kDiskFull;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (err != kOk && written > 0) {
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (end >= static_cast<off_t>(written) && AppendLock(fd, F_WRLCK) == 0 && fstat(fd, &st) == 0 &&
        st.st_size == end && ftruncate(fd, end - static_cast<off_t>(written)) != 0) {
      err = WriteError(errno);
    }
  }
  int closeErr = file.Close();
  return err != kOk ? err : closeErr;
}

int Append(std::string_view name, std::string_view text, bool wholeLines) {
  File file;
  if (int err = file.Open(name, kAccessReadWrite | kShareCompat)) return err;
  // Whole lines onto a clean tail go to the end sharing the append lock, never waiting for
  // each other: every such write leaves the tail clean. An append that must cut a mark or end a
  // line first has the lock alone, so the tail it judges is no write in progress that the disk
  // shows only in part (a write is seen a page at a time).
  const int fd = file.Descriptor();
  Tail tail;
  // Machines sharing a network disk would each put an O_APPEND write at their own idea of
  // the end: there every append has the lock alone.
  const bool shared = OnNetworkDisk(fd);
  if (!shared && wholeLines && !text.empty() && text.back() == '\n') {
    const int err = AppendLock(fd, F_RDLCK);
    if ((err == 0 || LocksUnsupported(err)) && ReadTail(file, &tail) == kOk && tail.Clean())
      return WriteAtEnd(file, text);
    // Let go before waiting for the lock alone: two sharers waiting for it would wait for ever.
    if (err == 0) Unlock(fd, Mark::Append, Mark::Append);
  }
  if (int err = AppendLock(fd, F_WRLCK); err != 0 && !LocksUnsupported(err)) {
    file.Close();
    return err == EAGAIN ? kAccessDenied : DosErrorFromErrno(err);
  }
  int err = ReadTail(file, &tail);
  const char* end = tail.bytes + tail.got;
  if (err == kOk) {
    const char* eofMark = tail.EndMark();
    if (eofMark != end) err = file.Truncate(tail.start + (eofMark - tail.bytes));
    end = eofMark;
  }
  // Decided under the append lock: no other appender can end the line meanwhile.
  std::string lines;
  char last = end != tail.bytes ? end[-1] : '\n';
  if (wholeLines && err == kOk && end == tail.bytes && tail.start > 0) {
    size_t one = 0;
    err = file.Seek(tail.start - 1);
    if (err == kOk) err = file.Read(&last, 1, &one);
  }
  if (wholeLines && last != '\n' && last != '\r') {
    lines = "\r\n";
    lines += text;
    text = lines;
  }
  if (err != kOk) {
    file.Close();
    return err;
  }
  return WriteAtEnd(file, text, shared ? tail.start + (end - tail.bytes) : -1);
}

}  // namespace

int AppendText(std::string_view name, std::string_view text) { return Append(name, text, false); }

int AppendLines(std::string_view name, std::string_view text) { return Append(name, text, true); }

}  // namespace platform::dos
