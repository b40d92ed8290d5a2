// The game's own data files (the walk-mesh ".dverts" and ".dmesh") are read through a small file
// interface with typed readers in the files' byte order. DFileTFile, the only implementation,
// goes through TFile, so names resolve through the virtual file system and packages.
#pragma once

#include "core/file.h"
#include "core/str.h"

#include <cstdint>

class DFileBase {
 public:
  virtual ~DFileBase() = default;
  virtual bool Open(const str& name, int mode) = 0;
  // True only when exactly count bytes moved.
  virtual bool Read(void* buffer, uint32_t count) = 0;
  virtual bool Write(const void* buffer, uint32_t count) = 0;
  virtual void Flush() {}
  virtual int64_t Tell() = 0;
  virtual int64_t GetSize() = 0;
  virtual bool Seek(int32_t position) = 0;
  virtual bool SeekTo(int64_t position) = 0;
  virtual bool Skip(int64_t count) = 0;
  virtual bool AtEnd() = 0;
  virtual void Close() = 0;

  // A short read answers 0 (or the empty string) and marks the reader failed until the next
  // Open: the end flag alone cannot tell, because a disk file raises it only after a read has
  // failed while a package entry raises it as soon as the position reaches the size.
  uint16_t ReadU16();
  uint32_t ReadU32();
  // The first byte is the most significant, so a four-letter tag reads the way it is spelt.
  uint32_t ReadU32BE();
  // A 16-bit little-endian byte count, then that many bytes.
  str ReadString();

  bool Failed() const { return m_failed; }
  bool IsOpen() const { return m_open; }
  int GetMode() const { return m_mode; }
  const str& GetName() const { return m_name; }

 protected:
  int m_mode = 0;
  str m_name;
  bool m_open = false;
  bool m_failed = false;

 private:
  bool ReadBytes(void* buffer, uint32_t count);
};

class DFileTFile final : public DFileBase {
 public:
  DFileTFile() = default;
  ~DFileTFile() override;
  DFileTFile(const DFileTFile&) = delete;
  DFileTFile& operator=(const DFileTFile&) = delete;

  // The data files are only ever read, so the mode is kept but the file always opens "rb".
  bool Open(const str& name, int mode) override;
  bool Read(void* buffer, uint32_t count) override;
  bool Write(const void* buffer, uint32_t count) override;
  int64_t Tell() override;
  int64_t GetSize() override;
  bool Seek(int32_t position) override;
  bool SeekTo(int64_t position) override;
  bool Skip(int64_t count) override;
  bool AtEnd() override;
  void Close() override;

 private:
  TFile m_file;
};
