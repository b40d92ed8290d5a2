// Properties of the preference store over damaged files, whatever the damage's shape, checked in
// memory through the store's own reading and writing: several installations share one file, a
// section each; the file is damaged; the installations open it in some order, each writing what
// it read, the next reading that.
//   Never to another: no installation is ever shown a profile, or a value, that another
//   installation (or another profile) wrote.
//   One damage costs only what it touches: every profile whose records a single damage missed
//   comes back whole to its own installation, whoever opens first.
//   Damage never compounds: a second damage in a file written after the first costs the owner at
//   most the profiles it touched there, as it would have before.
// Which profile a byte belongs to is found by walking the file's records here, not by asking the
// reader under test: a slot's records run from its slot record to the next slot or key record, a
// section's key record is nobody's, and what a record carries inside its value (a section kept for
// the installation that can place it) is walked the same way, block by block.
// MG_PREFS_PROPERTY_SEED changes the base seed of the random cases; a failure names the case's own.
#include "core/prefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "core/cipher.h"
#include "core/log.h"
#include "tests/support/corefolders.h"

namespace prefsproperty {

using testsupport::ScopedSetting;

constexpr const char* kKey = "Qm7tZx2LpW9d";
constexpr const char* kAbsent = "\x01<absent>";
constexpr size_t kHeader = 8;
constexpr size_t kBlock = 8;
// A failing property names this many of its failing cases, each with this many of its faults.
constexpr size_t kCasesShown = 4;
constexpr size_t kFaultsShown = 4;

uint64_t BaseSeed() {
  const char* text = std::getenv("MG_PREFS_PROPERTY_SEED");
  return text && *text ? std::strtoull(text, nullptr, 0) : 0x5eed2026u;
}

uint64_t CaseSeed(uint64_t base, uint64_t index) {
  uint64_t x = base + 0x9e3779b97f4a7c15u * (index + 1);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

// Its own draws, so a seed makes the same case with every standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : m_engine(seed) {}
  size_t Below(size_t n) { return n ? size_t(m_engine() % n) : 0; }
  size_t Between(size_t low, size_t high) { return low + Below(high - low + 1); }
  bool Chance(size_t percent) { return Below(100) < percent; }

 private:
  std::mt19937_64 m_engine;
};

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

uint32_t Little32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

std::string Enciphered(const std::string& plain) {
  StringCipher cipher(kKey);
  std::vector<uint8_t> sealed = cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  return std::string(sealed.begin(), sealed.end());
}

bool Deciphered(const std::string& payload, std::string& plain) {
  static const StringCipher cipher(kKey);
  std::vector<uint8_t> out;
  if (!cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), out)) return false;
  plain.assign(out.begin(), out.end());
  return true;
}

std::string RecordOf(const char* tag, const std::string& payload) {
  std::string out(tag, 4);
  for (int i = 0; i < 4; ++i) out += char((payload.size() >> (8 * i)) & 0xff);
  return out + payload;
}

std::string KeyRecord(const std::string& key) { return RecordOf("IKEY", Enciphered(key + '\0')); }
std::string SlotRecord(int number) { return RecordOf("USER", std::string{char(number & 0xff), char(number >> 8)}); }
std::string ValueRecord(const std::string& key, const std::string& value) {
  const size_t k = key.size() + 1;
  return RecordOf("KVPR", Enciphered(std::string{char(k & 0xff), char(k >> 8)} + key + '\0' + value + '\0'));
}

// A whole record at `at`: one of the three tags and a length that fits (a slot record's is 2, an
// enciphered payload's whole blocks).
bool RecordAt(const std::string& b, size_t at, std::string& tag, size_t& length) {
  if (at + kHeader > b.size()) return false;
  tag = b.substr(at, 4);
  if (tag != "IKEY" && tag != "USER" && tag != "KVPR") return false;
  length = Little32(b, at + 4);
  if (length > b.size() - at - kHeader) return false;
  if (tag == "USER") return length == 2;
  return length > 0 && length % kBlock == 0;
}

// ---- Who wrote what
// A profile is known by its name, "A_3" (installation A, its fourth profile); every value it
// wrote begins with that name, so whoever shows a value shows who wrote it. An installation's
// global values are "A_g".

std::string InstallationOf(const std::string& id) { return id.substr(0, id.find('_')); }
bool IsProfile(const std::string& id) { return !id.empty() && id.back() != 'g'; }

// The writer of a value, or empty when it names nobody known.
std::string WriterOf(const std::string& value, const std::set<std::string>& known) {
  const std::string id = value.substr(0, value.find('|'));
  return known.count(id) ? id : std::string();
}

struct Profile {
  std::string id;
  std::map<std::string, std::string> values;  // "name" among them
};

struct Installation {
  std::string letter;
  std::string key;
  std::vector<Profile> profiles;
  std::map<std::string, std::string> global;
};

// ---- Where each byte belongs
struct Piece {
  enum Kind { kKey, kSlot, kValue, kOther, kCarrier };
  size_t begin = 0, end = 0;  // in the file walked
  Kind kind = kOther;
  std::string owner;            // the profile (or global slot) whose records these are; empty: nobody's
  int section = -1;             // the section it lies in at the top (0: the writer's record); -1 carried inside
  std::string keyText;          // kKey: the key it reads as, empty when it reads as none
  std::set<std::string> holds;  // kCarrier: whose records the record carries
  int carrier = -1;             // carried inside: the carrier it lies in
};

struct Carrier {
  size_t begin, end;
  std::set<std::string> holds;
};

// The pieces of a file: every record, and every record carried inside a value, block by block.
class Layout {
 public:
  Layout() = default;
  Layout(const std::string& bytes, const std::set<std::string>& known) : m_known(&known) {
    Walk(
        bytes, [](size_t a, size_t b) { return std::make_pair(a, b); }, true);
  }
  std::vector<Piece> pieces;
  std::vector<Carrier> carriers;
  bool checked = false;  // some slot carries its check: the file of a writer that checks slots

 private:
  using Map = std::function<std::pair<size_t, size_t>(size_t, size_t)>;

  // One layer: the file, or a value that is records (the `carrier`th).
  void Walk(const std::string& b, const Map& map, bool top, int carrier = -1) {
    std::vector<size_t> slot;  // this layer's pieces of the open slot
    int section = -1;
    auto closeSlot = [&] {
      std::string owner;
      for (size_t i : slot) {
        const std::string& o = pieces[i].owner;
        if (!o.empty() && (owner.empty() || (!IsProfile(owner) && IsProfile(o)))) owner = o;
      }
      for (size_t i : slot)
        if (pieces[i].kind != Piece::kCarrier) pieces[i].owner = owner;
      slot.clear();
    };
    auto add = [&](Piece piece, size_t from, size_t to) {
      std::tie(piece.begin, piece.end) = map(from, to);
      piece.section = top ? section : -1;
      if (piece.kind != Piece::kCarrier) piece.carrier = carrier;
      pieces.push_back(piece);
      return pieces.size() - 1;
    };
    for (size_t at = 0; at < b.size();) {
      std::string tag;
      size_t length = 0;
      if (!RecordAt(b, at, tag, length)) {
        size_t next = at + 1;
        while (next < b.size() && !RecordAt(b, next, tag, length)) ++next;
        closeSlot();
        add(Piece{}, at, next);
        at = next;
        continue;
      }
      const size_t end = at + kHeader + length;
      Piece piece;
      std::string plain;
      const bool readable = tag != "USER" && Deciphered(b.substr(at + kHeader, length), plain);
      if (tag == "IKEY") {
        closeSlot();
        if (top) ++section;
        piece.kind = Piece::kKey;
        if (readable) piece.keyText = plain.substr(0, plain.find('\0'));
        add(piece, at, end);
      } else if (tag == "USER") {
        closeSlot();
        piece.kind = Piece::kSlot;
        slot.push_back(add(piece, at, end));
      } else {
        piece.kind = Piece::kValue;
        const size_t keyLength = readable && plain.size() >= 2 ? uint8_t(plain[0]) | uint8_t(plain[1]) << 8 : 0;
        if (keyLength >= 1 && 2 + keyLength <= plain.size()) {
          const std::string key = plain.substr(2, keyLength - 1);
          checked = checked || key == kPrefsSlotCheckKey;
          const std::string value = plain.substr(2 + keyLength);
          const std::string writer = WriterOf(value.substr(0, value.find('\0')), *m_known);
          if ((key == "name" && IsProfile(writer)) || (key != "name" && !writer.empty() && !IsProfile(writer)))
            piece.owner = writer;
          std::string innerTag;
          size_t innerLength = 0;
          if (RecordAt(value, 0, innerTag, innerLength)) {
            for (size_t i : Carry(value, 2 + keyLength, at, end, map)) slot.push_back(i);
            at = end;
            continue;
          }
        }
        slot.push_back(add(piece, at, end));
      }
      at = end;
    }
    closeSlot();
  }

  // A value that is itself records: what it holds is walked, each inner byte standing for the
  // enciphered block it lies in; the record's header, the blocks before the value and its last
  // block (the pad) stand for all it holds. The record's own pieces, for its slot.
  std::vector<size_t> Carry(const std::string& value, size_t valueAt, size_t at, size_t end, const Map& map) {
    const size_t payloadAt = at + kHeader, first = pieces.size();
    const Map inner = [=](size_t a, size_t b) {
      return map(payloadAt + (valueAt + a) / kBlock * kBlock, payloadAt + (valueAt + b + kBlock - 1) / kBlock * kBlock);
    };
    const int index = int(carriers.size());
    carriers.push_back({});
    Walk(value, inner, false, index);
    Piece piece;
    piece.kind = Piece::kCarrier;
    for (size_t i = first; i < pieces.size(); ++i) {
      if (!pieces[i].owner.empty()) piece.holds.insert(pieces[i].owner);
      piece.holds.insert(pieces[i].holds.begin(), pieces[i].holds.end());
    }
    const auto whole = map(at, end);
    carriers[size_t(index)] = {whole.first, whole.second, piece.holds};
    std::vector<size_t> own;
    for (auto [from, to] :
         {std::make_pair(at, payloadAt + valueAt / kBlock * kBlock), std::make_pair(end - kBlock, end)}) {
      std::tie(piece.begin, piece.end) = map(from, to);
      pieces.push_back(piece);
      own.push_back(pieces.size() - 1);
    }
    return own;
  }

  const std::set<std::string>* m_known = nullptr;
};

// ---- Damage
// Where a damage fell, in the bytes of the file before any damage.
struct Hit {
  size_t begin, end;
  bool reshapes;  // lengths change there: what a record carries inside it no longer lines up
};

struct Material {
  std::string bytes;
  std::set<std::string> writers;  // whose records (and values) it holds
  bool holdsKey = false;          // it holds a section's key record
  bool holdsSlot = false;         // it holds a slot record
  std::string what;
};

// A file with damages done to it, and where they fell in the file before.
class Damaged {
 public:
  explicit Damaged(const std::string& clean) : bytes(clean), m_cleanSize(clean.size()) {
    origin.resize(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) origin[i] = int64_t(i);
  }
  std::string bytes;
  std::vector<int64_t> origin;  // each byte's place before, or -1 for a byte put in
  std::vector<Hit> hits;
  std::vector<std::pair<size_t, size_t>> destroyed;  // bytes lost or overwritten
  // Bytes taken out (or replaced by a whole record that is no slot record): what followed them
  // now follows what came before, and may read as its own.
  std::vector<std::pair<size_t, size_t>> removed;
  std::set<std::string> copied;                     // writers of the material put in
  std::vector<size_t> keyPutBefore;                 // a key record was put in before this byte
  std::vector<size_t> slotPutBefore;                // a slot record was put in before this byte
  std::vector<std::pair<size_t, size_t>> replaced;  // whole records replaced by another
  std::string what;

  void Flip(size_t at, int bit) {
    bytes[at] = char(bytes[at] ^ (1 << bit));
    if (origin[at] >= 0) hits.push_back({size_t(origin[at]), size_t(origin[at]) + 1, false});
    Say("flip bit " + std::to_string(bit) + " at " + std::to_string(at));
  }
  void Lose(size_t at, size_t count) {
    count = std::min(count, bytes.size() - at);
    Over(at, count, true, true);
    bytes.erase(at, count);
    origin.erase(origin.begin() + long(at), origin.begin() + long(at + count));
    Say("lose " + std::to_string(count) + " at " + std::to_string(at));
  }
  void Zero(size_t at, size_t count) {
    count = std::min(count, bytes.size() - at);
    Over(at, count, false, false);
    bytes.replace(at, count, count, '\0');
    Say("zero " + std::to_string(count) + " at " + std::to_string(at));
  }
  void Cut(size_t at) {
    const int64_t from = Right(at);
    if (from >= 0) {
      hits.push_back({size_t(from), m_cleanSize, true});
      destroyed.push_back({size_t(from), m_cleanSize});
    }
    bytes.resize(at);
    origin.resize(at);
    Say("cut at " + std::to_string(at));
  }
  void Put(size_t at, const Material& material) {
    Around(at);
    copied.insert(material.writers.begin(), material.writers.end());
    if (material.holdsKey && Right(at) >= 0) keyPutBefore.push_back(size_t(Right(at)));
    if (material.holdsSlot && Right(at) >= 0) slotPutBefore.push_back(size_t(Right(at)));
    bytes.insert(at, material.bytes);
    origin.insert(origin.begin() + long(at), material.bytes.size(), -1);
    Say("put " + material.what + " at " + std::to_string(at));
  }
  // The `count` bytes at `at` (a whole record) replaced by another record's.
  void Replace(size_t at, size_t count, const Material& material) {
    Over(at, count, true, material.bytes.compare(0, 4, "USER") != 0);
    copied.insert(material.writers.begin(), material.writers.end());
    if (material.holdsKey && Right(at + count) >= 0) keyPutBefore.push_back(size_t(Right(at + count)));
    if (material.holdsSlot && Right(at + count) >= 0) slotPutBefore.push_back(size_t(Right(at + count)));
    if (origin[at] >= 0) replaced.push_back({size_t(origin[at]), size_t(origin[at]) + count});
    bytes.replace(at, count, material.bytes);
    origin.erase(origin.begin() + long(at), origin.begin() + long(at + count));
    origin.insert(origin.begin() + long(at), material.bytes.size(), -1);
    Say("replace the record of " + std::to_string(count) + " bytes at " + std::to_string(at) + " with " +
        material.what);
  }
  // Where a byte of the clean file is now, or -1.
  int64_t Now(size_t clean) const {
    for (size_t i = 0; i < origin.size(); ++i)
      if (origin[i] == int64_t(clean)) return int64_t(i);
    return -1;
  }

 private:
  void Say(const std::string& text) { what += (what.empty() ? "" : "; ") + text; }
  // The nearest byte of the clean file at or after `at`, and before it.
  int64_t Right(size_t at) const {
    for (size_t i = at; i < origin.size(); ++i)
      if (origin[i] >= 0) return origin[i];
    return -1;
  }
  int64_t Left(size_t at) const {
    for (size_t i = at; i-- > 0;)
      if (origin[i] >= 0) return origin[i];
    return -1;
  }
  // Bytes put in between two records touch both; inside one, that one.
  void Around(size_t at) {
    for (int64_t side : {Left(at), Right(at)})
      if (side >= 0) hits.push_back({size_t(side), size_t(side) + 1, true});
  }
  void Over(size_t at, size_t count, bool reshapes, bool removes) {
    for (size_t i = at; i < at + count;) {
      if (origin[i] < 0) {
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < at + count && origin[j] == origin[j - 1] + 1) ++j;
      hits.push_back({size_t(origin[i]), size_t(origin[j - 1]) + 1, reshapes});
      destroyed.push_back({size_t(origin[i]), size_t(origin[j - 1]) + 1});
      if (removes) removed.push_back(destroyed.back());
      i = j;
    }
  }
  size_t m_cleanSize;
};

// ---- Installations sharing one file
// Every name a profile or a global slot may have, in every store made here: installations A to E
// share a file, V and W are another user's whose records may be copied in.
const std::set<std::string>& Known() {
  static const std::set<std::string> known = [] {
    std::set<std::string> ids;
    for (const char* letter : {"A", "B", "C", "D", "E", "V", "W"}) {
      ids.insert(std::string(letter) + "_g");
      for (int p = 0; p < 12; ++p) ids.insert(std::string(letter) + "_" + std::to_string(p));
    }
    return ids;
  }();
  return known;
}

// The keys the tests write under; whatever else a slot holds ("_zq..." among them) is the store's.
const std::vector<std::string>& ValueKeys() {
  static const std::vector<std::string> keys = {"name", "S0:SCENE", "soundlevel", "v.text", "v.long", "g"};
  return keys;
}

using Values = std::map<std::string, std::string>;

// What a store showed: each profile's values and the global slot's, under the keys above.
struct Shown {
  std::vector<Values> slots;
  Values global;
};

struct Opened {
  Shown shown;
  std::string written;
};

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(uint8_t(c)));
  return text;
}

// A value of `length` bytes after the writer's name and the key, so any reader can tell whose it is.
std::string ValueOf(Random& random, const std::string& id, const std::string& key, size_t length) {
  std::string value = id + "|" + key + "|";
  for (size_t i = 0; i < length; ++i) value += char('a' + random.Below(26));
  return value;
}

// How the file was written: by this build (every slot checked), by a writer without slot checks
// (the form every player's file has until this build first writes it), or by the build before the
// checks, which sealed its files and kept a section whose key record it could not read (here the
// `carried`th installation's, one bit of it flipped) byte for byte as a value of its own section.
enum class Form { kChecked, kOlder, kCarried };

const char* FormName(Form form) {
  return form == Form::kChecked ? "checked" : form == Form::kOlder ? "older" : "older, a section carried";
}

struct Shape {
  Form form = Form::kChecked;
  size_t carried = 0;
  std::vector<std::string> keys;  // install keys, one an installation, lettered in this order
  std::vector<size_t> profiles;
  std::vector<size_t> writeOrder;  // the last one wrote the file
  uint64_t seed = 1;
  bool small = false;  // one value a profile: a store for sweeps over every byte
  char firstLetter = 'A';
};

// Installations that share one file, the file as they wrote it, and a store of each to open it.
class Universe {
 public:
  explicit Universe(const Shape& shape) {
    Random random(shape.seed);
    for (size_t i = 0; i < shape.keys.size(); ++i) {
      Installation inst;
      inst.letter = std::string(1, char(shape.firstLetter + int(i)));
      inst.key = Lower(shape.keys[i]);
      inst.global["g"] = ValueOf(random, inst.letter + "_g", "g", random.Below(shape.small ? 4 : 20));
      static const std::string keys[] = {"S0:SCENE", "soundlevel", "v.text"};
      for (size_t p = 0; p < shape.profiles[i]; ++p) {
        Profile profile;
        profile.id = inst.letter + "_" + std::to_string(p);
        profile.values["name"] = profile.id;
        // Lengths on both sides of a cipher block, and some several blocks long.
        static const size_t kLengths[] = {0, 1, 5, 7, 8, 9, 15, 16, 17, 30};
        if (shape.small) {
          const std::string& key = keys[(i + p) % std::size(keys)];
          profile.values[key] = ValueOf(random, profile.id, key, kLengths[(3 * i + 7 * p) % std::size(kLengths)]);
        } else {
          for (const std::string& key : keys)
            if (random.Chance(40))
              profile.values[key] = ValueOf(random, profile.id, key, kLengths[random.Below(std::size(kLengths))]);
          if (random.Chance(20))
            profile.values["v.long"] = ValueOf(random, profile.id, "v.long", random.Between(20, 90));
        }
        inst.profiles.push_back(profile);
      }
      ScopedSetting at(kInstallKeySetting, inst.key.c_str());
      stores.push_back(std::make_unique<TPrefs>(false));
      keyRecords.push_back(KeyRecord(inst.key));
      installations.push_back(inst);
    }
    for (size_t who : shape.writeOrder) {
      TPrefs& store = *stores[who];
      store.LoadBytes(clean, false);
      const Installation& inst = installations[who];
      for (const auto& [key, value] : inst.global) store.SetString(key.c_str(), value.c_str(), -1, false);
      if (!shape.small) store.SetString("curuser", "0", -1, false);
      for (size_t p = 0; p < inst.profiles.size(); ++p)
        for (const auto& [key, value] : inst.profiles[p].values)
          store.SetString(key.c_str(), value.c_str(), int(p), false);
      clean = store.BuildRecords();
    }
    form = shape.form;
    if (shape.form != Form::kChecked) clean = Older(shape);
    layout = Layout(clean, Known());
  }

  Form form = Form::kChecked;
  std::vector<Installation> installations;
  std::vector<std::unique_ptr<TPrefs>> stores;
  std::vector<std::string> keyRecords;  // each installation's section key record
  std::string clean;                    // the file as the last writer left it
  Layout layout;

  // The file with the same values, as a writer without slot checks writes it: the last writer's key,
  // then every section in key order, each slot's values in key order.
  std::string Older(const Shape& shape) const {
    const bool carried = shape.form == Form::kCarried;
    std::map<std::string, std::string> sections;
    for (size_t who = 0; who < Count(); ++who) {
      const Installation& inst = installations[who];
      std::string body;
      Values global = inst.global;
      if (!shape.small) global["curuser"] = "0";
      std::vector<const Values*> slots = {&global};
      for (const Profile& profile : inst.profiles) slots.push_back(&profile.values);
      for (size_t i = 0; i < slots.size(); ++i) {
        body += SlotRecord(int(i));
        for (const auto& [key, value] : *slots[i]) body += ValueRecord(key, value);
      }
      std::string key = KeyRecord(inst.key);
      if (!carried || who != shape.carried) {
        sections[inst.key] = key + body;
        continue;
      }
      // Flipped in its first block, it reads as other text, or as no record at all.
      key[kHeader + 3] = char(key[kHeader + 3] ^ 4);
      const std::string bytes = key + body;
      char name[48];
      std::snprintf(name, sizeof name, "%08x-%zu-0000",
                    unsigned(crc32(0, reinterpret_cast<const unsigned char*>(bytes.data()), uInt(bytes.size()))),
                    bytes.size());
      sections[kPrefsUnplacedSection] = KeyRecord(kPrefsUnplacedSection) + SlotRecord(0) + ValueRecord(name, bytes);
    }
    const std::string& first = installations[shape.writeOrder.back()].key;
    std::string out = carried ? RecordOf("IKEY", Enciphered(first + '\0' + kPrefsSealKey + '\0')) : KeyRecord(first);
    size_t records = 0;
    for (const auto& [key, section] : sections) {
      out += section;
      for (size_t at = 0; at < section.size(); at += kHeader + Little32(section, at + 4)) ++records;
    }
    if (!carried) return out;
    char seal[32];
    std::snprintf(seal, sizeof seal, "%zu:%08x", records,
                  unsigned(crc32(0, reinterpret_cast<const unsigned char*>(out.data()), uInt(out.size()))));
    return out + ValueRecord(kPrefsSealKey, seal);
  }

  size_t Count() const { return installations.size(); }
  const std::string& Letter(size_t who) const { return installations[who].letter; }

  // `who` opens `bytes`: what it shows, and the file it writes (unless it is the last to open it).
  Opened Open(size_t who, const std::string& bytes, bool writes = true) const {
    TPrefs& store = *stores[who];
    store.LoadBytes(bytes, false);
    Opened opened;
    for (int user = -1; user < store.GetUserCount(); ++user) {
      Values values;
      for (const std::string& key : ValueKeys()) {
        const str value = store.GetString(key.c_str(), kAbsent, user);
        if (std::strcmp(value.c_str(), kAbsent) != 0) values[key] = value.c_str();
      }
      if (user < 0)
        opened.shown.global = std::move(values);
      else
        opened.shown.slots.push_back(std::move(values));
    }
    if (writes) opened.written = store.BuildRecords();
    return opened;
  }

  // The whole records of the clean file, in order: [begin, end) each.
  std::vector<std::pair<size_t, size_t>> Records() const {
    std::vector<std::pair<size_t, size_t>> records;
    for (const Piece& piece : layout.pieces) records.push_back({piece.begin, piece.end});
    return records;
  }

  // `count` whole records from the `first`th on, with whose they are.
  Material Run(size_t first, size_t count) const {
    Material material;
    const auto records = Records();
    count = std::min(count, records.size() - first);
    material.bytes = clean.substr(records[first].first, records[first + count - 1].second - records[first].first);
    for (size_t i = first; i < first + count; ++i) {
      const Piece& piece = layout.pieces[i];
      if (!piece.owner.empty()) material.writers.insert(piece.owner);
      if (piece.kind == Piece::kKey) material.holdsKey = true;
      if (piece.kind == Piece::kSlot) material.holdsSlot = true;
    }
    material.what = std::to_string(count) + " record" + (count > 1 ? "s" : "") + " from the " + std::to_string(first) +
                    "th of " + installations.front().letter + "'s store";
    return material;
  }
};

// ---- What a damage may cost
struct Cost {
  std::set<std::string> touched;  // profiles whose records it fell on: they may be lost
  std::set<std::string> excused;  // writers whose records were copied about: any reader may show them
};

bool Overlaps(size_t a, size_t b, size_t c, size_t d) { return a < d && c < b; }

// Whether a section's key record, with these bytes lost or overwritten, can still be told for its
// installation's own: every enciphered block of it keeps half its bytes. A flipped bit leaves it
// one bit from its own record and far from any other's; bytes put in leave all of it. But a block
// gone may have been the one block that told two keys apart (keys one character apart differ in
// one block only), and a reader that knows only its own key cannot know that it was not: what is
// left would pass for either's. With four bytes of each block left, another key's passes for it
// once in four billion.
bool Recognisable(size_t size, size_t at, const std::vector<std::pair<size_t, size_t>>& destroyed) {
  const size_t blocks = (size - kHeader) / kBlock;
  for (size_t k = 0; k < blocks; ++k) {
    const size_t from = at + kHeader + k * kBlock;
    std::vector<bool> gone(kBlock, false);
    for (const auto& [a, b] : destroyed)
      for (size_t i = std::max(a, from); i < std::min(b, from + kBlock); ++i) gone[i - from] = true;
    if (std::count(gone.begin(), gone.end(), true) > int(kBlock / 2)) return false;
  }
  return true;
}

Cost CostOf(const Universe& u, const Layout& layout, const Damaged& damaged) {
  Cost cost;
  auto take = [&](const Piece& piece, std::set<std::string>& into) {
    if (!piece.owner.empty()) into.insert(piece.owner);
    into.insert(piece.holds.begin(), piece.holds.end());
  };
  for (const Hit& hit : damaged.hits) {
    for (const Piece& piece : layout.pieces)
      if (Overlaps(piece.begin, piece.end, hit.begin, hit.end)) take(piece, cost.touched);
    if (hit.reshapes)
      for (const Carrier& carrier : layout.carriers)
        if (Overlaps(carrier.begin, carrier.end, hit.begin, hit.end))
          cost.touched.insert(carrier.holds.begin(), carrier.holds.end());
  }
  // A key record put in before a section's records makes them read as that key's: the records
  // after it, to the section's end, are anybody's.
  for (size_t at : damaged.keyPutBefore) {
    int section = -2;
    for (const Piece& piece : layout.pieces) {
      if (piece.section < 0) continue;
      if (section == -2 && piece.end > at) section = piece.section;
      if (section != -2 && piece.section == section && piece.end > at) {
        take(piece, cost.touched);
        take(piece, cost.excused);
      }
    }
  }
  // A slot record taken out whole leaves its values after the slot before; a key record taken
  // out whole, its section's records after the section before. No reader can tell them apart.
  for (const auto& [from, to] : damaged.removed) {
    for (const Piece& gone : layout.pieces) {
      if (gone.section < 0 || gone.begin < from || gone.end > to) continue;
      if (gone.kind == Piece::kSlot) cost.excused.insert(gone.owner);
      if (gone.kind != Piece::kKey || gone.section < 1) continue;
      for (const Piece& piece : layout.pieces)
        if (piece.section == gone.section && piece.begin >= gone.begin)
          take(piece, cost.touched), take(piece, cost.excused);
    }
  }
  // Where no slot carries a check, whole records put in are a file as a writer could have written
  // it: a slot record put in among a slot's values makes them that slot's, and a key record
  // replaced by another record leaves its section's records after the section before.
  if (!layout.checked) {
    for (size_t at : damaged.slotPutBefore)
      for (const Piece& piece : layout.pieces)
        if (piece.end > at) {
          if (piece.kind == Piece::kValue) take(piece, cost.touched), take(piece, cost.excused);
          break;
        }
    std::vector<std::pair<size_t, size_t>> whole = damaged.replaced;
    whole.insert(whole.end(), damaged.removed.begin(), damaged.removed.end());
    for (const auto& [from, to] : whole)
      for (size_t g = 0; g < layout.pieces.size(); ++g) {
        const Piece& gone = layout.pieces[g];
        if (gone.section < 0 || gone.begin < from || gone.end > to) continue;
        if (gone.kind == Piece::kKey && gone.section >= 1)
          for (const Piece& piece : layout.pieces)
            if (piece.section == gone.section) take(piece, cost.touched), take(piece, cost.excused);
        // A record in its place joins the slot before it, whose values it may overwrite.
        for (size_t b = g; b-- > 0 && layout.pieces[b].kind != Piece::kKey;)
          if (layout.pieces[b].end <= from) {
            take(layout.pieces[b], cost.touched);
            break;
          }
        // A slot record gone: its values read as the slot's before it.
        if (gone.kind == Piece::kSlot)
          for (size_t b = g; b-- > 0 && layout.pieces[b].kind != Piece::kKey;)
            if (layout.pieces[b].kind == Piece::kSlot) {
              take(gone, cost.touched), take(gone, cost.excused);
              take(layout.pieces[b], cost.touched), take(layout.pieces[b], cost.excused);
              break;
            }
      }
  }
  cost.excused.insert(damaged.copied.begin(), damaged.copied.end());
  // A key record inside what a record carries is one already damaged: one damage more, and nobody
  // can tell the section it begins.
  for (const Hit& hit : damaged.hits)
    for (const Piece& key : layout.pieces)
      if (key.kind == Piece::kKey && key.carrier >= 0 && Overlaps(key.begin, key.end, hit.begin, hit.end))
        for (const Piece& piece : layout.pieces)
          if (piece.carrier == key.carrier) take(piece, cost.touched);
  // A section whose key record nobody can tell any more: its profiles are lost, never another's.
  // So are the sections kept inside the store's own section of pieces.
  static const std::string unplaced = KeyRecord(kPrefsUnplacedSection);
  for (const Piece& key : layout.pieces) {
    if (key.kind != Piece::kKey || key.section < 1 || key.keyText != kPrefsUnplacedSection ||
        Recognisable(unplaced.size(), key.begin, damaged.destroyed))
      continue;
    size_t end = SIZE_MAX;
    for (const Piece& next : layout.pieces)
      if (next.kind == Piece::kKey && next.section > key.section) end = std::min(end, next.begin);
    for (const Carrier& carrier : layout.carriers)
      if (carrier.begin >= key.end && carrier.begin < end)
        cost.touched.insert(carrier.holds.begin(), carrier.holds.end());
  }
  for (const Piece& key : layout.pieces) {
    if (key.kind != Piece::kKey || key.section < 1) continue;
    for (size_t who = 0; who < u.Count(); ++who) {
      if (key.keyText != u.installations[who].key || key.end - key.begin != u.keyRecords[who].size()) continue;
      if (Recognisable(u.keyRecords[who].size(), key.begin, damaged.destroyed)) continue;
      for (const Piece& piece : layout.pieces)
        if (piece.section == key.section) take(piece, cost.touched);
    }
  }
  return cost;
}

// ---- The checks
// What installation `letter` was shown that is not its own: another installation's profile or
// value, or a value of one of its profiles in another's slot.
void CheckNeverToAnother(const std::string& letter, const Shown& shown, const Cost& cost, const std::string& where,
                         std::vector<std::string>& faults) {
  const std::set<std::string>& excused = cost.excused;
  auto both = [&](const std::string& a, const std::string& b) {
    return cost.touched.count(a) && cost.touched.count(b) ? " (the damage touched both)" : "";
  };
  const std::set<std::string>& known = Known();
  auto check = [&](const Values& slot, const std::string& slotName) {
    const bool global = slotName == "the global slot";
    std::string name;
    if (auto it = slot.find("name"); !global && it != slot.end() && known.count(it->second) && IsProfile(it->second))
      name = it->second;
    if (!name.empty() && !excused.count(name) && InstallationOf(name) != letter)
      faults.push_back(where + letter + " shown " + name);
    std::set<std::string> writers;
    for (const auto& [key, value] : slot) {
      const std::string writer = WriterOf(value, known);
      if ((key == "name" && !global) || writer.empty() || excused.count(writer)) continue;
      if (InstallationOf(writer) != letter) {
        faults.push_back(where + letter + " shown " + writer + "'s " + key + " in " + slotName);
      } else if (excused.count(name)) {
        // A copied profile's name put in among this one's values: whose they are nobody can tell.
      } else if (!name.empty() ? writer != name : global && IsProfile(writer)) {
        faults.push_back(where + letter + " shown " + writer + "'s " + key + " in " + slotName + both(writer, name));
      }
      writers.insert(writer);
    }
    if (name.empty() && !global && writers.size() > 1)
      faults.push_back(where + letter + " shown one slot with " + *writers.begin() + "'s and " + *writers.rbegin() +
                       "'s values" + both(*writers.begin(), *writers.rbegin()));
  };
  check(shown.global, "the global slot");
  for (size_t user = 0; user < shown.slots.size(); ++user) {
    auto it = shown.slots[user].find("name");
    check(shown.slots[user], it != shown.slots[user].end() ? it->second : "nameless slot " + std::to_string(user));
  }
}

// Every profile of `inst` not among `touched` is shown with all its values.
void CheckWhole(const Installation& inst, const Shown& shown, const std::set<std::string>& touched,
                const std::string& where, std::vector<std::string>& faults) {
  for (const Profile& profile : inst.profiles) {
    if (touched.count(profile.id)) continue;
    bool named = false, whole = false;
    for (const Values& slot : shown.slots) {
      auto it = slot.find("name");
      if (it == slot.end() || it->second != profile.id) continue;
      named = true;
      whole = whole || std::all_of(profile.values.begin(), profile.values.end(), [&](const auto& value) {
                auto v = slot.find(value.first);
                return v != slot.end() && v->second == value.second;
              });
    }
    if (!whole) faults.push_back(where + inst.letter + (named ? " got part of " : " lost ") + profile.id);
  }
}

// The first few failing cases of a property, each with its first few faults.
class Failures {
 public:
  // Adds a case's faults; true when it had any.
  bool Add(const std::string& what, const std::vector<std::string>& faults) {
    if (faults.empty()) return false;
    ++m_cases;
    if (m_shown.size() < kCasesShown) {
      std::string text = what + ":";
      for (size_t i = 0; i < faults.size() && i < kFaultsShown; ++i) text += "\n      " + faults[i];
      if (faults.size() > kFaultsShown) text += "\n      ... " + std::to_string(faults.size() - kFaultsShown) + " more";
      m_shown.push_back(text);
    }
    return true;
  }
  size_t Cases() const { return m_cases; }
  bool Enough() const { return m_cases >= kCasesShown; }
  std::string Text() const {
    std::string text;
    for (const std::string& shown : m_shown) text += "\n  " + shown;
    return text;
  }

 private:
  size_t m_cases = 0;
  std::vector<std::string> m_shown;
};

// ---- Making cases
Material Bytes(Random& random, size_t count, bool zeros) {
  Material material;
  for (size_t i = 0; i < count; ++i) material.bytes += zeros ? '\0' : char(random.Below(256));
  material.what = std::to_string(count) + (zeros ? " zeros" : " random bytes");
  return material;
}

std::string RandomKey(Random& random) {
  static const char* const kStarts[] = {
      "/home/player/games/", "/data/", "c:/games/", "/opt/", "/home/player/.local/share/games/", "game-"};
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789-._/";
  std::string key = kStarts[random.Below(std::size(kStarts))];
  // A folder's name is any bytes but zero: half the keys hold some bytes beyond these, Latin-1
  // letters, UTF-8, control characters or any byte at all (most no UTF-8 text holds).
  const bool anyBytes = random.Chance(50);
  for (size_t n = random.Between(1, 30); n > 0; --n) {
    if (!anyBytes || random.Chance(70)) {
      key += kChars[random.Below(sizeof kChars - 1)];
      continue;
    }
    switch (random.Below(4)) {
      case 0: key += char(random.Between(0xc0, 0xff)); break;
      case 1: key += "\xc3" + std::string(1, char(random.Between(0x80, 0xbf))); break;
      case 2: key += char(random.Chance(90) ? random.Between(0x01, 0x1f) : 0x7f); break;
      default: key += char(random.Between(0x01, 0xff)); break;
    }
  }
  return key;
}

// Install keys, some one character from another's: their key records differ in one block only.
std::vector<std::string> RandomKeys(Random& random, size_t count) {
  std::vector<std::string> keys;
  while (keys.size() < count) {
    std::string key;
    if (!keys.empty() && random.Chance(40)) {
      key = keys[random.Below(keys.size())];
      const size_t at = random.Below(key.size());
      key[at] = key[at] == 'q' ? 'x' : 'q';
    } else {
      key = RandomKey(random);
    }
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

Shape RandomShape(Random& random) {
  Shape shape;
  const size_t sections = random.Between(1, 5);
  shape.keys = RandomKeys(random, sections);
  for (size_t i = 0; i < sections; ++i) {
    shape.profiles.push_back(random.Between(1, 12));
    shape.writeOrder.push_back(i);
  }
  for (size_t i = sections; i > 1; --i) std::swap(shape.writeOrder[i - 1], shape.writeOrder[random.Below(i)]);
  shape.seed = random.Below(SIZE_MAX);
  return shape;
}

// Another user's store, whose records may be copied into ours.
const Universe& OtherUser() {
  static const Universe other([] {
    Shape shape;
    shape.keys = {"/home/other/games/quillmarsh", "/home/other/games/quillmarsh-2"};
    shape.profiles = {4, 3};
    shape.writeOrder = {1, 0};
    shape.seed = 77;
    shape.firstLetter = 'V';
    return shape;
  }());
  return other;
}

std::string Describe(const Universe& u) {
  std::string text;
  for (const Installation& inst : u.installations)
    text += (text.empty() ? "" : ", ") + inst.letter + " (" + std::to_string(inst.profiles.size()) + " profiles)";
  return u.form == Form::kChecked ? text : std::string(FormName(u.form)) + ": " + text;
}

std::string OrderText(const Universe& u, const std::vector<size_t>& order) {
  std::string text;
  for (size_t who : order) text += u.Letter(who);
  return text;
}

// A random place where a record of the clean file begins now, or the end.
size_t RecordBoundary(Random& random, const Damaged& damaged, const Universe& u) {
  const auto records = u.Records();
  const size_t pick = random.Below(records.size() + 1);
  if (pick == records.size()) return damaged.bytes.size();
  const int64_t now = damaged.Now(records[pick].first);
  return now >= 0 ? size_t(now) : random.Below(damaged.bytes.size() + 1);
}

// Each draw in a statement of its own: the order in which a compiler evaluates a call's arguments is
// its own choice, and every compiler must make the same cases of a seed.
void RandomDamage(Random& random, Damaged& damaged, const Universe& u) {
  const size_t size = damaged.bytes.size();
  const size_t kind = size ? random.Below(10) : 3;
  const Universe& source = random.Chance(50) ? u : OtherUser();
  auto flip = [&] {
    const int bit = int(random.Below(8));
    damaged.Flip(random.Below(size), bit);
  };
  auto lose = [&](size_t least, size_t most) {
    const size_t count = random.Between(least, most);
    damaged.Lose(random.Below(size), count);
  };
  auto put = [&](size_t most, bool zeros) {
    const size_t count = random.Between(1, most);
    Material bytes = Bytes(random, count, zeros);
    damaged.Put(random.Below(size + 1), bytes);
  };
  switch (kind) {
    case 0: flip(); break;
    case 1: lose(1, 16); break;
    case 2: lose(17, 400); break;
    case 3: put(16, false); break;
    case 4: put(32, true); break;
    case 5: {
      const size_t count = random.Between(1, 48);
      damaged.Zero(random.Below(size), count);
      break;
    }
    case 6: damaged.Cut(random.Below(size)); break;
    case 7:
    case 8: {
      const size_t length = random.Chance(60) ? random.Between(1, 5) : random.Between(1, 50);
      const Material run = source.Run(random.Below(source.Records().size()), length);
      damaged.Put(random.Chance(50) ? RecordBoundary(random, damaged, u) : random.Below(size + 1), run);
      break;
    }
    default: {
      const auto records = u.Records();
      const auto [begin, end] = records[random.Below(records.size())];
      const int64_t now = damaged.Now(begin);
      const Material other = source.Run(random.Below(source.Records().size()), 1);
      if (now >= 0 && damaged.Now(end - 1) == now + int64_t(end - begin) - 1)
        damaged.Replace(size_t(now), end - begin, other);
      else
        flip();
    }
  }
}

class PrefsPropertyTest : public ::testing::Test {
 protected:
  // Thousands of damaged loads, each logged, would spend most of the time in the log.
  void SetUp() override { SetLogFolder(""); }
  void TearDown() override { m_folder.ClearLog(); }

  testsupport::ScratchUserFolder m_folder{"mg_prefsprop_"};
  ScopedSetting m_key{kEncryptionKeySetting, kKey};
};

void NoDamageShowsAnother(Form form, size_t kCases, uint64_t base) {
  // Stores are made once and shared by the cases.
  constexpr size_t kStores = 16;
  Random shapes(base);
  std::vector<std::unique_ptr<Universe>> stores;
  for (size_t i = 0; i < kStores; ++i) {
    Shape shape = RandomShape(shapes);
    shape.form = form;
    if (form == Form::kCarried) shape.carried = shapes.Below(shape.keys.size());
    stores.push_back(std::make_unique<Universe>(shape));
  }
  Failures failures;
  size_t cases = 0;
  for (; cases < kCases && !failures.Enough(); ++cases) {
    const uint64_t seed = CaseSeed(base, cases);
    Random random(seed);
    const Universe& u = *stores[random.Below(kStores)];
    Damaged damaged(u.clean);
    for (size_t n = random.Between(1, 3); n > 0; --n) RandomDamage(random, damaged, u);
    const Cost cost = CostOf(u, u.layout, damaged);
    std::vector<size_t> order(u.Count());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.Below(i)]);
    std::vector<std::string> faults;
    std::string bytes = damaged.bytes;
    for (size_t step = 0; step < order.size(); ++step) {
      const Opened opened = u.Open(order[step], bytes, step + 1 < order.size());
      CheckNeverToAnother(u.Letter(order[step]), opened.shown, cost, "", faults);
      bytes = opened.written;
    }
    failures.Add("case " + std::to_string(cases) + " (" + Hex(seed) + "): " + Describe(u) + "; " + damaged.what +
                     "; opened by " + OrderText(u, order),
                 faults);
  }
  EXPECT_EQ(failures.Cases(), 0u) << "base seed " << Hex(base) << ", " << cases << " cases run" << failures.Text();
}

// One to three damages of any kind at once, in stores of one to five sections, opened and written
// in a random order: no installation is shown another's profile or value. Records copied from
// elsewhere are shown by whoever's section they were put in (no reader can tell a copy), and a
// key record put in before a section's records makes them read as that key's. Stores as this
// build writes them (1,500 cases), as a writer without slot checks does (500), and as the build
// before the checks left them with a section carried (500).
TEST_F(PrefsPropertyTest, NoDamageEverShowsAnInstallationAnothersProfile) {
  const struct {
    Form form;
    size_t cases;
  } runs[] = {{Form::kChecked, 1500}, {Form::kOlder, 500}, {Form::kCarried, 500}};
  for (const auto& run : runs) {
    SCOPED_TRACE(FormName(run.form));
    // The checked stores' cases keep the seeds they always had; each older form has its own.
    const uint64_t base = BaseSeed() + (run.form == Form::kChecked ? 0 : 0x01de7000u + uint64_t(run.form));
    NoDamageShowsAnother(run.form, run.cases, base);
  }
}

// The store the sweeps damage at every byte: three sections, A's and C's keys one character apart
// (their key records differ in one block only), B's long, between them, and no UTF-8 (a folder
// named in Latin-1). In the carried form C's section is the one carried.
Shape SmallShape(Form form = Form::kChecked) {
  Shape shape;
  shape.form = form;
  shape.carried = 2;
  // Only where slots carry checks: an older writer's section that another installation carried,
  // since it could not read its key as text, comes back in pieces whose damage its owner does not
  // read past yet; one flip there costs the profile after it. The random cases keep any-byte keys
  // in every form, where no installation is ever shown another's.
  const char* b = form == Form::kChecked ? "/data/games/qm-a/home/pl\xe9yer/.local/share/quillmarsh"
                                         : "/data/games/qm-a/home/player/.local/share/quillmarsh";
  shape.keys = {"/data/games/qm-a", b, "/data/games/qm-c"};
  shape.profiles = {2, 1, 2};
  shape.writeOrder = {0, 1, 2};
  shape.seed = 5;
  shape.small = true;
  return shape;
}

// A damaged file opened in every order, each installation once, each writing what it read.
class EveryOrder {
 public:
  explicit EveryOrder(const Universe& u) : m_u(u) {
    std::vector<size_t> order(u.Count());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    do m_orders.push_back(order);
    while (std::next_permutation(order.begin(), order.end()));
  }

  // Each opener sees every profile of its own the damage did not touch, whole, and nothing of
  // another's. One failing order is named a file.
  void Check(const Damaged& damaged, const Cost& cost, Failures& failures) {
    std::vector<Opened> first;
    for (size_t who = 0; who < m_u.Count(); ++who) first.push_back(m_u.Open(who, damaged.bytes));
    std::set<std::pair<size_t, const Opened*>> checked;
    for (const std::vector<size_t>& order : m_orders) {
      std::vector<std::string> faults;
      const Opened* opened = nullptr;
      for (size_t step = 0; step < order.size(); ++step) {
        const size_t who = order[step];
        opened = opened ? &Open(who, opened->written, step + 1 < order.size()) : &first[who];
        if (!checked.insert({who, opened}).second) continue;
        CheckWhole(m_u.installations[who], opened->shown, cost.touched, "", faults);
        CheckNeverToAnother(m_u.Letter(who), opened->shown, cost, "", faults);
      }
      if (failures.Add(damaged.what + "; opened by " + OrderText(m_u, order), faults)) return;
    }
  }

 private:
  // Files written after a damage are few: most damages leave the same file once rewritten.
 public:
  const Opened& Open(size_t who, const std::string& bytes, bool writes = true) {
    if (m_written.size() > 50000) m_written.clear();
    auto [it, made] = m_written.try_emplace({who * 2 + writes, std::hash<std::string>()(bytes)});
    if (made) it->second = m_u.Open(who, bytes, writes);
    return it->second;
  }

 private:
  const Universe& m_u;
  std::vector<std::vector<size_t>> m_orders;
  std::map<std::pair<size_t, size_t>, Opened> m_written;
};

void SweepOneDamage(Form form, size_t every) {
  const Universe u(SmallShape(form));
  const Universe& other = OtherUser();
  EveryOrder orders(u);
  Failures failures;
  // The undamaged file first: what the sweep holds every damage to.
  orders.Check(Damaged(u.clean), Cost{}, failures);
  ASSERT_EQ(failures.Cases(), 0u) << failures.Text();
  const size_t size = u.clean.size();
  static const size_t kRuns[] = {1, 2, 3, 5, 10, 50};
  auto check = [&](Damaged damaged) { orders.Check(damaged, CostOf(u, u.layout, damaged), failures); };
  // `every` 2: a flipped bit at even bytes, a damage of the other kinds at odd ones, in turn as before.
  for (size_t at = 0; at <= size && !failures.Enough(); ++at) {
    Random random(at);
    Damaged flip(u.clean), turn(u.clean);
    const size_t k = at / every;
    const size_t n = k / 10;  // the length, different for each turn of a kind
    const Universe& source = n % 2 ? u : other;
    if (at < size && at % every == 0) {
      flip.Flip(at, int(k % 8));
      check(flip);
    }
    if (every > 1 && at % every != 1 && at < size) continue;
    switch (at < size ? k % 10 : 1) {
      case 0: turn.Lose(at, 1); break;
      case 1:
      case 4:
      case 7: turn.Put(at, source.Run(n % source.Records().size(), kRuns[n % std::size(kRuns)])); break;
      case 2: turn.Lose(at, 2 + n % 15); break;
      case 3: turn.Zero(at, 1 + n % 16); break;
      case 5: turn.Put(at, Bytes(random, 1 + n % 16, false)); break;
      case 6: turn.Lose(at, 17 + n % 200); break;
      case 8: turn.Put(at, Bytes(random, 1 + n % 16, true)); break;
      default: turn.Cut(at);
    }
    check(turn);
  }
  const auto records = u.Records();
  for (size_t i = 0; i < records.size() && !failures.Enough(); ++i) {
    const Material with[] = {u.Run((i + 1) % records.size(), 1), u.Run((i * 7 + 3) % records.size(), 1),
                             other.Run(i % other.Records().size(), 1)};
    for (const Material& material : with) {
      Damaged replaced(u.clean);
      replaced.Replace(records[i].first, records[i].second - records[i].first, material);
      check(replaced);
    }
  }
  EXPECT_EQ(failures.Cases(), 0u) << "in a store of " << size << " bytes: " << Describe(u) << failures.Text();
}

// Every single damage at every byte of a store of three sections, opened in every order: every
// profile whose records the damage missed comes back whole to its own installation, and nobody
// sees another's. Every byte takes a flipped bit and one damage of the other kinds in turn (a run
// of whole records three turns in ten), whose length changes from one turn to the next, so every
// kind meets every kind of record: each kind at every byte in every order would take a minute
// under the sanitizers. A record replaced by another is tried for a few others each.
// The store as this build writes it, at every byte; as a writer without slot checks writes it, at
// every other byte.
TEST_F(PrefsPropertyTest, OneDamageCostsOnlyTheProfilesItTouchedInEveryOrder) {
  for (const Form form : {Form::kChecked, Form::kOlder}) {
    SCOPED_TRACE(FormName(form));
    SweepOneDamage(form, form == Form::kChecked ? 1 : 2);
  }
}

Cost Joined(Cost a, const Cost& b) {
  a.touched.insert(b.touched.begin(), b.touched.end());
  a.excused.insert(b.excused.begin(), b.excused.end());
  return a;
}

// Whether a key text is one a writer may put there: an installation's, or the store's own.
bool IsCleanKey(const Universe& u, const std::string& text) {
  if (text.rfind("_zq", 0) == 0) return true;
  for (const Universe* of : {&u, &OtherUser()})
    for (const Installation& inst : of->installations)
      if (inst.key == text) return true;
  return false;
}

// Whether a damage fell on what is left of a damaged key record (or on bytes no record holds).
bool HitsDamagedKey(const Universe& u, const Layout& layout, const Damaged& damaged) {
  for (const Hit& hit : damaged.hits)
    for (const Piece& piece : layout.pieces)
      if (Overlaps(piece.begin, piece.end, hit.begin, hit.end) &&
          ((piece.kind == Piece::kKey && !IsCleanKey(u, piece.keyText)) || piece.kind == Piece::kOther))
        return true;
  return false;
}

// A second damage to a file written after the first: `owner` opens it, and opens it again after
// `writer` has, each time losing at most what either damage touched and seeing nothing of another's.
class SecondDamage {
 public:
  SecondDamage(const Universe& u, size_t owner, size_t writer, const std::string& written, const Cost& first,
               bool firstInKey)
      : m_u(u),
        m_owner(owner),
        m_writer(writer),
        m_written(written),
        m_layout(written, Known()),
        m_first(first),
        m_firstInKey(firstInKey),
        m_orders(u) {}

  // Whether the owner opens it at once, and after the writer too.
  void AtOnce(bool atOnce) { m_atOnce = atOnce; }
  void AfterToo(bool afterToo) { m_afterToo = afterToo; }
  const Layout& WrittenLayout() const { return m_layout; }

  void Check(Damaged damaged, const std::string& before, Failures& failures) {
    if (m_firstInKey && HitsDamagedKey(m_u, m_layout, damaged)) return;
    const Cost cost = Joined(m_first, CostOf(m_u, m_layout, damaged));
    std::vector<std::string> faults;
    if (m_atOnce) {
      const Opened direct = m_u.Open(m_owner, damaged.bytes, false);
      CheckWhole(m_u.installations[m_owner], direct.shown, cost.touched, "at once: ", faults);
      CheckNeverToAnother(m_u.Letter(m_owner), direct.shown, cost, "at once: ", faults);
    }
    if (!m_afterToo) return void(failures.Add(before + "; then " + damaged.what, faults));
    const Opened& between = m_orders.Open(m_writer, damaged.bytes);
    CheckNeverToAnother(m_u.Letter(m_writer), between.shown, cost, "", faults);
    const Opened& after = m_orders.Open(m_owner, between.written, false);
    CheckWhole(m_u.installations[m_owner], after.shown, cost.touched, "after " + m_u.Letter(m_writer) + ": ", faults);
    CheckNeverToAnother(m_u.Letter(m_owner), after.shown, cost, "after " + m_u.Letter(m_writer) + ": ", faults);
    failures.Add(before + "; then " + damaged.what, faults);
  }

  const std::string& Written() const { return m_written; }

 private:
  const Universe& m_u;
  size_t m_owner, m_writer;
  std::string m_written;
  Layout m_layout;
  Cost m_first;
  bool m_firstInKey;
  bool m_atOnce = true;
  bool m_afterToo = true;
  EveryOrder m_orders;
};

// Where the `n`th section's key record and the `p`th profile's slot record lie in the clean file.
const Piece& KeyPiece(const Universe& u, size_t who) {
  for (const Piece& piece : u.layout.pieces)
    if (piece.kind == Piece::kKey && piece.section >= 1 && piece.keyText == u.installations[who].key) return piece;
  ADD_FAILURE() << "no key record for " << u.Letter(who);
  return u.layout.pieces.front();
}

const Piece& SlotPiece(const Universe& u, const std::string& id) {
  for (const Piece& piece : u.layout.pieces)
    if (piece.kind == Piece::kSlot && piece.owner == id) return piece;
  ADD_FAILURE() << "no slot record for " << id;
  return u.layout.pieces.front();
}

void NeverCompounds(Form form, size_t every) {
  const Universe u(SmallShape(form));
  struct First {
    std::string what;
    size_t owner;
    std::function<void(Damaged&)> damage;
    bool inKey;
  };
  const Piece& keyA = KeyPiece(u, 0);
  const Piece& keyB = KeyPiece(u, 1);
  const Piece& slotC = SlotPiece(u, "C_1");
  const std::vector<First> firsts = {
      {"B's key record", 1, [&](Damaged& d) { d.Flip(keyB.begin + 50, 5); }, true},
      {"A's key record's tag", 0, [&](Damaged& d) { d.Lose(keyA.begin + 1, 2); }, true},
      {"C_1's slot record", 2, [&](Damaged& d) { d.Flip(slotC.begin + 8, 0); }, false},
  };
  Failures failures;
  for (size_t f = 0; f < firsts.size() && !failures.Enough(); ++f) {
    const First& first = firsts[f];
    Damaged damaged(u.clean);
    first.damage(damaged);
    const Cost firstCost = CostOf(u, u.layout, damaged);
    // The others write in turn, in one order or the other.
    std::vector<size_t> writers;
    for (size_t who = 0; who < u.Count(); ++who)
      if (who != first.owner) writers.push_back(who);
    if (f % 2) std::reverse(writers.begin(), writers.end());
    std::string bytes = damaged.bytes;
    for (size_t who : writers) bytes = u.Open(who, bytes).written;
    SecondDamage second(u, first.owner, writers.front(), bytes, firstCost, first.inKey);

    const std::string before = damaged.what + " (" + first.what + "), written by " + OrderText(u, writers);
    for (size_t at = 0; at < bytes.size() && !failures.Enough(); ++at) {
      Damaged flip(bytes);
      flip.Flip(at, int(at % 8));
      second.AfterToo(at % 2 == 0);
      if (at % every == 0) second.Check(flip, before, failures);
      if (at % 3) continue;
      Random random(at);
      Damaged turn(bytes);
      switch (at / 3 % 4) {
        case 0: turn.Lose(at, 1 + at / 12 % 16); break;
        case 1: turn.Zero(at, 1 + at / 12 % 16); break;
        case 2: turn.Put(at, Bytes(random, 1 + at / 12 % 16, false)); break;
        default: turn.Cut(at);
      }
      second.Check(turn, before, failures);
    }
  }
  EXPECT_EQ(failures.Cases(), 0u) << Describe(u) << failures.Text();
}

// One damage; the other installations open the file and write it, one after another; a second
// damage at any byte of what they wrote: the damaged section's installation loses at most the
// profiles either damage touched, whether it opens the file at once or after another has written
// it again. What the others keep of a section they cannot place costs no more when damaged than
// the section did. A second damage on what is left of a damaged key record is not held to this
// (nobody can tell that record any more). The first damage is a flipped bit in the middle
// section's key record, two bytes lost from the first section's key record's tag, or a flipped bit
// in a slot record. Every byte of the written file takes a flipped bit, and every third byte one
// of the other kinds in turn; the owner opens the file after the writer at every other byte (all
// of them, every way, would take a minute under the sanitizers). The store as this build writes
// it; as a writer without slot checks writes it, a flipped bit at every other byte of the written
// file.
TEST_F(PrefsPropertyTest, DamageNeverCompoundsOnceOthersHaveWritten) {
  for (const Form form : {Form::kChecked, Form::kOlder}) {
    SCOPED_TRACE(FormName(form));
    NeverCompounds(form, form == Form::kChecked ? 1 : 2);
  }
}

// A run of well-formed slot records (numbered 13, 14, ...) put at every even place inside the
// sixth of twelve profiles of one section: only that profile may be lost, and every other comes
// back whole, when read and when read again after a write. Runs of 1 to 421 records alike.
// Measured before: runs of two or more lost the later profiles at 91 of 101 places.
TEST_F(PrefsPropertyTest, ARunOfSlotRecordsInsideAProfileCostsOnlyThatProfile) {
  Shape shape;
  shape.keys = {"/home/player/games/quillmarsh"};
  shape.profiles = {12};
  shape.writeOrder = {0};
  shape.seed = 12;
  const Universe u(shape);
  size_t from = SIZE_MAX, to = 0;
  for (const Piece& piece : u.layout.pieces)
    if (piece.owner == "A_5") from = std::min(from, piece.begin), to = std::max(to, piece.end);
  ASSERT_LT(from, to);
  Failures failures;
  for (size_t count : {1, 2, 3, 5, 10, 50, 421}) {
    Material run;
    for (size_t i = 0; i < count; ++i) run.bytes += SlotRecord(int(13 + i));
    run.what = std::to_string(count) + " slot records numbered from 13";
    // The long runs make long files: every fourth even place of them.
    for (size_t at = from + 2; at < to && !failures.Enough(); at += count >= 50 ? 8 : 2) {
      Damaged damaged(u.clean);
      damaged.Put(at, run);
      const Cost cost = CostOf(u, u.layout, damaged);
      std::vector<std::string> faults;
      const Opened read = u.Open(0, damaged.bytes);
      CheckWhole(u.installations[0], read.shown, cost.touched, "read: ", faults);
      CheckNeverToAnother("A", read.shown, cost, "read: ", faults);
      CheckWhole(u.installations[0], u.Open(0, read.written, false).shown, cost.touched,
                 "read after a write: ", faults);
      failures.Add(damaged.what + " (A_5's records are " + std::to_string(from) + " to " + std::to_string(to) + ")",
                   faults);
    }
  }
  EXPECT_EQ(failures.Cases(), 0u) << failures.Text();
}

// Three installations of 4 (and of 12) profiles, C the last writer; bit 2 of byte 50 of A's
// section key record flipped and the file cut 0 or 100 bytes into C's section; opened in every
// order: A and B get all theirs back, and nobody is given another's. Nothing may be joined to a
// section because the section it would belong to never came.
// Measured before: C, opening first, was given A's profiles, and A then found none.
TEST_F(PrefsPropertyTest, ACutFileAndAFlippedKeyRecordGiveNobodyAnothersProfiles) {
  Failures failures;
  for (size_t profiles : {4, 12}) {
    Shape shape;
    shape.keys = {"/home/player/.local/share/games/quillmarsh-a", "/home/player/.local/share/games/quillmarsh-b",
                  "/home/player/.local/share/games/quillmarsh-c"};
    shape.profiles = {profiles, profiles, profiles};
    shape.writeOrder = {0, 1, 2};
    shape.seed = profiles;
    const Universe u(shape);
    EveryOrder orders(u);
    const size_t keyA = KeyPiece(u, 0).begin, keyC = KeyPiece(u, 2).begin;
    for (size_t into : {0, 100}) {
      Damaged damaged(u.clean);
      damaged.Flip(keyA + 50, 2);
      damaged.Cut(keyC + into);
      orders.Check(damaged, CostOf(u, u.layout, damaged), failures);
    }
  }
  EXPECT_EQ(failures.Cases(), 0u) << failures.Text();
}

// B's key record damaged, so that A, opening first, cannot place B's section and keeps it; then one
// flipped bit at any byte of what holds B's records in what A wrote (and of the key record of the
// section they stand in), and C writes the file: B loses at most the profiles the flip touched, as
// it would have with the bit flipped in its own section before A kept it.
// Measured before: a flip in the record that carried B's section, or in its key record, cost B
// all 12 of its profiles for good.
TEST_F(PrefsPropertyTest, AFlipInACarriedSectionCostsOnlyWhatItTouched) {
  Shape shape;
  shape.keys = {"/data/games/qm-a", "/data/games/qm-b/home/player/.local/share/quillmarsh", "/data/games/qm-c"};
  shape.profiles = {3, 12, 3};
  shape.writeOrder = {0, 1, 2};
  shape.seed = 3;
  shape.small = true;
  const Universe u(shape);
  Damaged damaged(u.clean);
  damaged.Flip(KeyPiece(u, 1).begin + 50, 2);
  const Cost first = CostOf(u, u.layout, damaged);
  SecondDamage second(u, 1, 2, u.Open(0, damaged.bytes).written, first, true);
  second.AtOnce(false);
  // Where B's records are in the written file, from the key record before the first of them.
  size_t from = SIZE_MAX, to = 0, key = 0;
  for (const Piece& piece : second.WrittenLayout().pieces) {
    if (piece.kind == Piece::kKey && piece.section >= 0 && piece.begin < from) key = piece.begin;
    const bool ours = InstallationOf(piece.owner) == "B" ||
                      std::any_of(piece.holds.begin(), piece.holds.end(),
                                  [](const std::string& id) { return InstallationOf(id) == "B"; });
    if (ours) from = std::min(from, key), to = std::max(to, piece.end);
  }
  ASSERT_LT(from, to);
  Failures failures;
  for (size_t at = from; at < to && !failures.Enough(); ++at) {
    Damaged flip(second.Written());
    flip.Flip(at, int(at % 8));
    second.Check(flip, damaged.what + ", written by A", failures);
  }
  EXPECT_EQ(failures.Cases(), 0u) << failures.Text();
}

// Fifty rounds, each flipping one bit of the key record of some section whose key record has none
// flipped yet (the store's own sections among them), then a write by a random installation: after every round every
// installation finds every one of its profiles, and nobody another's. A section's key record is no profile's. Measured
// before: the rounds lost all 60 profiles of a store of five sections.
TEST_F(PrefsPropertyTest, FlippedKeyRecordsRoundAfterRoundLoseNothing) {
  Shape shape;
  shape.keys = {"/data/games/qm-a", "/data/games/qm-b", "/home/player/games/quillmarsh",
                "/home/player/.local/share/games/quillmarsh", "c:/games/quillmarsh"};
  shape.profiles = {12, 12, 12, 12, 12};
  shape.writeOrder = {4, 3, 2, 1, 0};
  shape.seed = 50;
  shape.small = true;
  const Universe u(shape);
  const uint64_t seed = CaseSeed(BaseSeed(), 50);
  Random random(seed);
  std::string bytes = u.clean, done;
  std::vector<std::string> faults;
  for (int round = 1; round <= 50 && faults.empty(); ++round) {
    const Layout layout(bytes, Known());
    std::vector<const Piece*> clean;
    for (const Piece& piece : layout.pieces)
      if (piece.kind == Piece::kKey && piece.section >= 1 && IsCleanKey(u, piece.keyText)) clean.push_back(&piece);
    if (!clean.empty()) {
      const Piece& key = *clean[random.Below(clean.size())];
      const size_t at = key.begin + kHeader + random.Below(key.end - key.begin - kHeader);
      const int bit = int(random.Below(8));
      bytes[at] = char(bytes[at] ^ (1 << bit));
      done += "; round " + std::to_string(round) + ": bit " + std::to_string(bit) + " of byte " +
              std::to_string(at - key.begin) + " of " + key.keyText + "'s key record";
    }
    const size_t writer = random.Below(u.Count());
    done += ", written by " + u.Letter(writer);
    bytes = u.Open(writer, bytes).written;
    for (size_t who = 0; who < u.Count(); ++who) {
      const Opened opened = u.Open(who, bytes);
      CheckWhole(u.installations[who], opened.shown, {}, "", faults);
      CheckNeverToAnother(u.Letter(who), opened.shown, Cost{}, "", faults);
    }
  }
  Failures failures;
  failures.Add("seed " + Hex(seed) + done, faults);
  EXPECT_EQ(failures.Cases(), 0u) << failures.Text();
}

}  // namespace prefsproperty
