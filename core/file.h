// Files on virtual names.
//
// Every file the engine and the game touch is named virtually and opened through TFile:
//   "sounds/a.ogg", "assets/sounds/a.ogg"   game data (the mounted "assets" tree and packages)
//   "user:prefs.dat", "common:x", "desktop:x" the per-user, all-users and desktop folders
//   "::some/real/path"                       a real path, taken as it stands
// Names are case-blind. ResolvePath turns a name into what backs it; TFile reads and writes it,
// whether that is a disk file, a block of memory or an entry of a mapped package.
#pragma once

#include "core/str.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class PrivateFile;
}

// Open modes, as scripts and stored callers pass them. Any other value opens as "rt".
enum : int {
  kFileReadBinary = 0,    // "rb"
  kFileReadText = 1,      // "rt": CR LF comes back as LF
  kFileWriteBinary = 2,   // "wb"
  kFileWriteText = 3,     // "wt"
  kFileAppendBinary = 4,  // "ab"
  kFileAppendText = 5,    // "at"
};

// Seek origins.
enum : int {
  kSeekCurrent = 0,
  kSeekStart = 1,
  kSeekEnd = 2,
};

// Modes below 2 read; everything else writes.
inline bool IsReadingMode(int mode) { return mode < kFileWriteBinary; }

// What a file-map entry is backed by. The kind is a field of its own, never guessed from the
// text, so a disk path that happens to begin with "@" or "&" stays a disk path.
enum class TFileKind : uint8_t {
  Disk,     // a real file; path holds its path
  Memory,   // a block of memory published with RegisterMemoryFile
  Package,  // an entry of a mapped package file
};

// One resolved virtual name.
struct TFileLocation {
  TFileKind kind = TFileKind::Disk;
  std::string path;               // Disk: the real path (on-disk spelling)
  const uint8_t* data = nullptr;  // Memory: the block
  int32_t package = -1;           // Package: its number in the package list
  int64_t offset = 0;             // Package: entry offset inside the package
  int64_t size = 0;               // Memory, Package: byte count

  // What ResolvePath reports: the path for disk files, "&%lu,%lu" (address, size) for memory
  // blocks and "@%d:%ld,%ld" (package, offset, size) for package entries.
  std::string Text() const;
};

// Contents behind an open TFile.
class TFileData {
 public:
  virtual ~TFileData() = default;
  virtual bool Open(const TFileLocation& where, int mode) = 0;
  virtual void Close() = 0;
  // Steps back over the last byte read.
  virtual void Unget() = 0;
  virtual void Seek(int32_t offset, int origin) = 0;
  virtual int32_t GetSize() = 0;
  virtual int32_t Tell() = 0;
  // Both return the number of bytes moved. A read that stores fewer bytes than asked (the data
  // ended or could not be read) leaves AtEnd true, whatever the contents are; callers that
  // need a whole record treat that as damage.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual bool AtEnd() = 0;
};

// Reads up to `count` bytes of a block that lies in memory (a registered block, a mapped
// package entry) from `position`, never past `size`, and moves `position` past what it took.
// Text mode drops every CR. Returns the number of bytes stored.
int32_t ReadMemoryBytes(const uint8_t* data, int32_t size, int32_t& position, void* buffer, int32_t count, int mode);

// The handle callers hold: empty, or owning one open contents object.
class TFile {
 public:
  TFile() = default;
  ~TFile() = default;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Reopening closes what was open first. False (and empty) when the name does not resolve
  // or the open fails.
  bool Open(const char* name, int mode = kFileReadBinary);
  bool Open(const str& name, int mode = kFileReadBinary) { return Open(name.c_str(), mode); }
  // Opens what a name already resolved to, so two opens of one name cannot land on two files.
  bool Open(const TFileLocation& where, int mode);
  // Makes the disk path a new file only its owner may read or write (whatever stood under the
  // name is removed first) and opens it for writing through the descriptor that created it.
  // False with the reason in `error`.
  bool CreatePrivate(const std::string& path, std::string& error);
  // The file CreatePrivate made, for its size, flush and identity; null otherwise.
  platform::PrivateFile* GetPrivateFile();
  void Close() { m_data.reset(); }
  bool IsOpen() const { return m_data != nullptr; }

  bool AtEnd();                                      // true when empty
  void Seek(int32_t offset, int origin);             // positions past the end clamp to the end
  int32_t GetSize();                                 // 0 when empty
  int32_t Tell();                                    // -1 when empty
  int32_t Read(void* buffer, int32_t count);         // 0 when empty
  int32_t Write(const void* buffer, int32_t count);  // 0 when empty
  void Unget();

  TFileData* GetData() { return m_data.get(); }

 private:
  std::unique_ptr<TFileData> m_data;
};

// C-style helpers over a heap TFile, for the image, font, XML, preference and script loaders.
// FileOpen gives null (and allocates nothing) on failure; FileClose accepts null.
TFile* FileOpen(const char* name, int mode);
int FileClose(TFile* file);
int32_t FileRead(TFile* file, void* buffer, int32_t count);
int32_t FileWrite(TFile* file, const void* buffer, int32_t count);
void FileSeek(TFile* file, int32_t offset, int origin);
int32_t FileTell(TFile* file);
bool FileEof(TFile* file);
// The next byte (0-255), or -1 at the end.
int FileGetc(TFile* file);
void FileUngetc(TFile* file);
// True when the file holds no contents.
bool FileFailed(TFile* file);
// Reads at most size - 1 bytes, stopping after "\n" or "\r" (kept), always terminates. Returns
// the terminating zero's address, or null when the file is at its end after the read (a last
// line without a line end is stored all the same).
char* FileGets(TFile* file, char* buffer, int size);

// Whether the name resolves for reading.
bool FileExists(const char* name);
inline bool FileExists(const str& name) { return FileExists(name.c_str()); }

// The virtual name resolved (see TFileLocation::Text); empty when it cannot be. Reading decides
// whether hidden names and missing user files count as missing.
str ResolvePath(const char* name, bool reading = true);
inline str ResolvePath(const str& name, bool reading = true) { return ResolvePath(name.c_str(), reading); }
// The same, typed. False when the name does not resolve.
bool ResolveLocation(const char* name, bool reading, TFileLocation& out);
