/*
 * Opens files by name or by resolved location and reads or writes them through one TFile front
 * that owns a TFileData back end picked by the location's kind: a disk stream, a registered memory
 * block, a package entry (TFlatFileMap), or a write-only owner-only file made by CreatePrivate.
 * TFile::Open by name normalises the mode, resolves the name, then hands the location to the
 * second overload, which keeps the new back end only if its Open succeeds. Each TFile call shown
 * forwards to the back end and gives a fixed answer (0, -1 or "at end") when there is none. The
 * C-style helpers hand out heap TFile pointers that the caller owns until FileClose.
 */
#include "core/file.h"

#include "core/log.h"
#include "core/package.h"
#include "core/vfs.h"
#include "platform/savefile.h"
#include "platform/system.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Any mode outside the kFileReadBinary..kFileAppendText range is treated as kFileReadText.
int NormalizeMode(int mode) { return (mode < kFileReadBinary || mode > kFileAppendText) ? kFileReadText : mode; }

// Clamps a seek target into [0, size].
int64_t SeekTarget(int64_t position, int64_t size, int32_t offset, int origin) {
  // Example: size 100, origin kSeekEnd, offset 20 gives 120, clamped to 100; position 10,
  // kSeekCurrent, offset -30 gives -20, clamped to 0.
  int64_t base = origin == kSeekStart ? 0 : origin == kSeekEnd ? size : position;
  return std::clamp<int64_t>(base + offset, 0, size);
}

// A real file through the runtime library's buffered stream. Text modes behave as on the
// system the data was made for: reading turns CR LF into LF.
class TDiskFileData final : public TFileData {
 public:
  ~TDiskFileData() override { Close(); }

  bool Open(const TFileLocation& where, int mode) override {
    Close();
    // An empty path fails before the mode is stored.
    if (where.path.empty()) return false;
    m_mode = NormalizeMode(mode);
    platform::EntryKind kind = platform::Stat(where.path).kind;
    // A folder opens as a stream here but is no file (and would not open where the data came from).
    if (kind == platform::EntryKind::Folder) return false;
    // A pipe would block the open until a writer comes, a device may never end: a reader that
    // takes whole files (settings, XML, preferences) would hang start-up or grow without bound.
    if (IsReadingMode(m_mode) && kind == platform::EntryKind::Other) {
      LogPrintf("ERROR: TFile: %s is not a regular file, so it is not read", where.path.c_str());
      return false;
    }
    // Reads always open in binary, so CR LF is folded by Read itself; both append modes ask the
    // platform writer to append.
    m_stream = IsReadingMode(m_mode)
                   ? std::fopen(where.path.c_str(), "rb")
                   : platform::OpenFileForWriting(where.path, m_mode == kFileAppendBinary || m_mode == kFileAppendText);
    return m_stream != nullptr;
  }

  void Close() override {
    if (m_stream) std::fclose(m_stream);
    m_stream = nullptr;
    m_last = -1;
  }

  void Unget() override {
    // Only the last byte read can be pushed back, and only once: m_last goes to -1, so a second
    // Unget does nothing.
    if (m_stream && m_last >= 0) std::ungetc(m_last, m_stream);
    m_last = -1;
  }

  void Seek(int32_t offset, int origin) override {
    if (!m_stream) return;
    if (IsReadingMode(m_mode)) {
      // Readers rely on positions past the end landing on the end.
      std::fseek(m_stream, long(SeekTarget(std::ftell(m_stream), GetSize(), offset, origin)), SEEK_SET);
      return;
    }
    int whence = origin == kSeekStart ? SEEK_SET : origin == kSeekEnd ? SEEK_END : SEEK_CUR;
    // Write modes pass the offset through unclamped.
    std::fseek(m_stream, offset, whence);
  }

  int32_t GetSize() override {
    if (!m_stream) return 0;
    long here = std::ftell(m_stream);
    std::fseek(m_stream, 0, SEEK_END);
    long size = std::ftell(m_stream);
    std::fseek(m_stream, here, SEEK_SET);
    // Sizes past INT32_MAX do not fit the int32 result.
    return int32_t(size);
  }

  int32_t Tell() override { return m_stream ? int32_t(std::ftell(m_stream)) : 0; }

  int32_t Read(void* buffer, int32_t count) override {
    if (!m_stream || !buffer || count <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int32_t stored = 0;
    // Only kFileReadText folds line ends: "a\r\nb" reads as "a\nb"; a lone CR stays and the byte
    // after it is pushed back for the next read; a CR at the end stays.
    if (m_mode == kFileReadText) {
      while (stored < count) {
        int c = std::getc(m_stream);
        if (c == EOF) break;
        if (c == '\r') {
          int next = std::getc(m_stream);
          if (next == '\n')
            c = '\n';
          else if (next != EOF)
            std::ungetc(next, m_stream);
        }
        out[stored++] = uint8_t(c);
      }
    } else {
      stored = int32_t(std::fread(out, 1, size_t(count), m_stream));
    }
    // Recorded for Unget; in text mode this is the folded LF, not the CR.
    if (stored > 0) m_last = out[stored - 1];
    return stored;
  }

  int32_t Write(const void* buffer, int32_t count) override {
    if (!m_stream || !buffer || count <= 0) return 0;
    return int32_t(std::fwrite(buffer, 1, size_t(count), m_stream));
  }

  // A read that failed stores fewer bytes than asked just as one that hit the end does, and
  // must end a reader's loop the same way: a package entry or a memory block never fails, so
  // on disk the error counts as the end.
  bool AtEnd() override { return !m_stream || std::feof(m_stream) || std::ferror(m_stream); }

 private:
  std::FILE* m_stream = nullptr;
  int m_last = -1;
  int m_mode = kFileReadBinary;
};

// A read-only block of memory published with RegisterMemoryFile.
class TMemoryFile final : public TFileData {
 public:
  bool Open(const TFileLocation& where, int mode) override {
    Close();
    mode = NormalizeMode(mode);
    // Memory files only read, and their size must fit the int32 position.
    if (!IsReadingMode(mode) || !where.data || where.size < 0 || where.size > INT32_MAX) return false;
    m_data = where.data;
    m_size = int32_t(where.size);
    m_mode = mode;
    return true;
  }
  void Close() override {
    m_data = nullptr;
    m_size = 0;
    m_position = 0;
  }
  // Steps back one byte whatever was read, stopping at 0.
  void Unget() override { Seek(-1, kSeekCurrent); }
  void Seek(int32_t offset, int origin) override {
    m_position = int32_t(SeekTarget(m_position, m_size, offset, origin));
  }
  int32_t GetSize() override { return m_size; }
  int32_t Tell() override { return m_position; }
  int32_t Read(void* buffer, int32_t count) override {
    return ReadMemoryBytes(m_data, m_size, m_position, buffer, count, m_mode);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  bool AtEnd() override { return m_position == m_size; }

 private:
  const uint8_t* m_data = nullptr;
  int32_t m_size = 0;
  int32_t m_position = 0;
  int32_t m_mode = kFileReadBinary;
};

}  // namespace

std::string TFileLocation::Text() const {
  char text[64];
  switch (kind) {
    case TFileKind::Disk: return path;
    case TFileKind::Memory:
      // Memory locations print as "&" address "," size, package entries as "@" package ":" offset
      // "," size.
      std::snprintf(text, sizeof text, "&%" PRIuPTR ",%" PRId64, reinterpret_cast<uintptr_t>(data), size);
      return text;
    case TFileKind::Package:
      std::snprintf(text, sizeof text, "@%d:%" PRId64 ",%" PRId64, package, offset, size);
      return text;
  }
  return std::string();
}

int32_t ReadMemoryBytes(const uint8_t* data, int32_t size, int32_t& position, void* buffer, int32_t count, int mode) {
  // Nothing is read at or past the end, for a null pointer or for a count of zero or less.
  if (!data || !buffer || count <= 0 || position >= size) return 0;
  count = std::min(count, size - position);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (mode != kFileReadText) {
    std::memcpy(out, data + position, size_t(count));
    position += count;
    return count;
  }
  int32_t stored = 0;
  while (stored < count && position < size) {
    uint8_t c = data[position++];
    // Text mode drops every CR, not only those before LF, so fewer bytes can be stored than
    // consumed: "a\r\nb" with count 4 stores "a\nb", returns 3 and advances position by 4.
    if (c != '\r') out[stored++] = c;
  }
  return stored;
}

// ---- TFile ----

bool TFile::Open(const char* name, int mode) {
  // Cleared first, so a failed open leaves no earlier file open.
  m_data.reset();
  if (!name) return false;
  // Normalised first, so an odd mode that opens as "rt" also resolves as a read.
  mode = NormalizeMode(mode);
  TFileLocation where;
  if (!ResolveLocation(name, IsReadingMode(mode), where)) return false;
  return Open(where, mode);
}

bool TFile::Open(const TFileLocation& where, int mode) {
  m_data.reset();
  mode = NormalizeMode(mode);
  std::unique_ptr<TFileData> data;
  switch (where.kind) {
    case TFileKind::Package: data = std::make_unique<TFlatFileMap>(); break;
    case TFileKind::Memory: data = std::make_unique<TMemoryFile>(); break;
    case TFileKind::Disk:
      // Folders on the path are made before a disk write is opened.
      if (!IsReadingMode(mode)) CreateFoldersForWrite(where.path);
      data = std::make_unique<TDiskFileData>();
      break;
  }
  // The new back end is kept only if its Open succeeds.
  if (!data->Open(where, mode)) return false;
  m_data = std::move(data);
  return true;
}

namespace {

// A new owner-only file, written through the descriptor that created it. It only writes.
class TPrivateFileData final : public TFileData {
 public:
  bool Create(const std::string& path, std::string& error) { return m_file.Create(path, error); }
  platform::PrivateFile& File() { return m_file; }

  // This back end is made only through Create; opening by location always fails.
  bool Open(const TFileLocation&, int) override { return false; }
  void Close() override { m_file.Close(); }
  void Unget() override {}
  void Seek(int32_t, int) override {}
  int32_t GetSize() override {
    int64_t size = m_file.Size();
    return size < 0 ? 0 : int32_t(std::min<int64_t>(size, INT32_MAX));
  }
  // Reports the file's current size as the position.
  int32_t Tell() override { return GetSize(); }
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    return count <= 0 ? 0 : int32_t(m_file.Write(buffer, size_t(count)));
  }
  bool AtEnd() override { return true; }

 private:
  platform::PrivateFile m_file;
};

}  // namespace

bool TFile::CreatePrivate(const std::string& path, std::string& error) {
  m_data.reset();
  CreateFoldersForWrite(path);
  auto data = std::make_unique<TPrivateFileData>();
  if (!data->Create(path, error)) return false;
  m_data = std::move(data);
  return true;
}

platform::PrivateFile* TFile::GetPrivateFile() {
  // Null unless the file was made by CreatePrivate.
  auto* data = dynamic_cast<TPrivateFileData*>(m_data.get());
  return data ? &data->File() : nullptr;
}

bool TFile::AtEnd() { return m_data ? m_data->AtEnd() : true; }
void TFile::Seek(int32_t offset, int origin) {
  if (m_data) m_data->Seek(offset, origin);
}
int32_t TFile::GetSize() { return m_data ? m_data->GetSize() : 0; }
// Without a back end Tell gives -1 while GetSize gives 0.
int32_t TFile::Tell() { return m_data ? m_data->Tell() : -1; }
int32_t TFile::Read(void* buffer, int32_t count) { return m_data ? m_data->Read(buffer, count) : 0; }
int32_t TFile::Write(const void* buffer, int32_t count) { return m_data ? m_data->Write(buffer, count) : 0; }
void TFile::Unget() {
  if (m_data) m_data->Unget();
}

// ---- C-style helpers ----

TFile* FileOpen(const char* name, int mode) {
  auto file = std::make_unique<TFile>();
  if (!file->Open(name, mode)) return nullptr;
  // The caller owns the returned TFile and frees it with FileClose; on failure it is destroyed
  // here and nullptr comes back.
  return file.release();
}

int FileClose(TFile* file) {
  // Deleting null does nothing; the result is always 0.
  delete file;
  return 0;
}

int32_t FileRead(TFile* file, void* buffer, int32_t count) { return file ? file->Read(buffer, count) : 0; }
int32_t FileWrite(TFile* file, const void* buffer, int32_t count) { return file ? file->Write(buffer, count) : 0; }
void FileSeek(TFile* file, int32_t offset, int origin) {
  if (file) file->Seek(offset, origin);
}
int32_t FileTell(TFile* file) { return file ? file->Tell() : -1; }
bool FileEof(TFile* file) { return file ? file->AtEnd() : true; }

int FileGetc(TFile* file) {
  // Gives -1 at the end or on a failed read, otherwise the byte as 0..255.
  if (!file || file->AtEnd()) return -1;
  uint8_t c = 0;
  return file->Read(&c, 1) == 1 ? c : -1;
}

void FileUngetc(TFile* file) {
  if (file) file->Unget();
}

bool FileFailed(TFile* file) { return !file || !file->IsOpen(); }

// Reads at most size-1 bytes, stops after a CR or LF (kept in the buffer) and always terminates;
// with size 1 the buffer holds an empty string.
char* FileGets(TFile* file, char* buffer, int size) {
  if (!buffer || size <= 0) return nullptr;
  int n = 0;
  while (n < size - 1) {
    uint8_t c = 0;
    if (FileRead(file, &c, 1) != 1) break;
    buffer[n++] = char(c);
    if (c == '\n' || c == '\r') break;
  }
  buffer[n] = 0;
  // Returns the terminator's address, but nullptr once the file reports its end, even when this
  // call stored bytes.
  return FileEof(file) ? nullptr : buffer + n;
}
