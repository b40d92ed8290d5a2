/*
 * Typed readers for the data files, with the file that backs them through TFile. Each typed read
 * goes through ReadBytes and its sticky failure flag, so after one short read every later read
 * answers 0 or empty. Only the next Open clears that flag.
 */
#include "game/binding/datafile.h"

#include "core/log.h"

#include <string>

// Once the flag is set, Read is never called again, so no later read can succeed after a gap.
bool DFileBase::ReadBytes(void* buffer, uint32_t count) {
  if (!m_failed && Read(buffer, count)) return true;
  m_failed = true;
  return false;
}

uint16_t DFileBase::ReadU16() {
  uint8_t b[2];
  if (!ReadBytes(b, 2)) return 0;
  return uint16_t(b[0] | b[1] << 8);
}

uint32_t DFileBase::ReadU32() {
  uint8_t b[4];
  if (!ReadBytes(b, 4)) return 0;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t DFileBase::ReadU32BE() {
  uint8_t b[4];
  if (!ReadBytes(b, 4)) return 0;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

str DFileBase::ReadString() {
  uint16_t length = ReadU16();
  // A failed length read also lands here, because ReadU16 answers 0 for it; a zero length reads no
  // more bytes.
  if (m_failed || length == 0) return str();
  // At most 65535 bytes, so the buffer is bounded whatever the file says.
  std::string bytes(length, '\0');
  if (!ReadBytes(bytes.data(), length)) return str();
  return str(bytes.data(), int(length));
}

DFileTFile::~DFileTFile() { Close(); }

bool DFileTFile::Open(const str& name, int mode) {
  Close();
  m_name = name;
  m_mode = mode;
  m_failed = false;
  if (!m_file.Open(name, kFileReadBinary)) {
    LogPrintf("Failed to open (%s)\n", name.c_str());
    return false;
  }
  m_open = true;
  return true;
}

bool DFileTFile::Read(void* buffer, uint32_t count) {
  // TFile takes a signed 32-bit count, so a larger count is refused rather than wrapped to a
  // negative one.
  if (count > uint32_t(INT32_MAX)) return false;
  return m_file.Read(buffer, int32_t(count)) == int32_t(count);
}

bool DFileTFile::Write(const void* buffer, uint32_t count) {
  if (count > uint32_t(INT32_MAX)) return false;
  return m_file.Write(buffer, int32_t(count)) == int32_t(count);
}

int64_t DFileTFile::Tell() { return int64_t(m_file.Tell()); }

int64_t DFileTFile::GetSize() { return int64_t(m_file.GetSize()); }

bool DFileTFile::Seek(int32_t position) {
  m_file.Seek(position, kSeekStart);
  return true;
}

bool DFileTFile::SeekTo(int64_t position) {
  // Only the low 32 bits reach TFile. The Tell check turns a larger position into false:
  // 0x100000010 seeks to 16, and 16 is not the requested position.
  m_file.Seek(int32_t(uint32_t(uint64_t(position))), kSeekStart);
  return int64_t(m_file.Tell()) == position;
}

bool DFileTFile::Skip(int64_t count) {
  int64_t before = Tell();
  // A negative count survives the casts, so Skip can step backward: -4 becomes 0xFFFFFFFC and
  // reads back as int32 -4.
  m_file.Seek(int32_t(uint32_t(uint64_t(count))), kSeekCurrent);
  return Tell() == before + count;
}

bool DFileTFile::AtEnd() { return m_file.AtEnd(); }

void DFileTFile::Close() {
  if (!m_open) return;
  m_open = false;
  m_file.Close();
}
