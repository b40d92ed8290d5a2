// The upper layer of the preference-file reader: it places the whole records the scanner hands
// it into sections and slots.
//
// - A slot whose records are whole and whose check (kPrefsSlotCheckKey) holds goes to the section
//   and number the check names, wherever it stands; records put among its own are left out.
// - Any other slot belongs to a section only through an unbroken run of whole records from that
//   section's readable key record: in a store whose closing record agrees with it, or in one
//   that holds no checked slot at all (an older file). In a damaged store with checked slots, a
//   slot without a check holding is never placed: every slot the writer writes carries one.
// - The one guess: an installation whose own section did not come knows its own key record with
//   one damage, and takes the slots that follow it. Nothing is ever placed by elimination.
// - What none of these places, after damage, is kept as the bytes it was (`carried`), for the
//   writer to put back after every whole section: an installation that can tell its damaged key
//   record takes it back from there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/prefs.h"

struct TPrefsRead {
  std::map<str, TPrefs::Slots> data;
  std::vector<std::string> carried;
  // The store's own install key: the file's first key when "install.txt" is empty.
  str installKey;
  bool damaged = false;
  bool sealed = false;
  bool failedCheck = false;
};

// `quiet`: nothing is logged (a store that only looks at a file another copy wrote).
TPrefsRead ReadPrefsRecords(const std::string& bytes, const StringCipher& cipher, const str& installKey,
                            bool installFileEmpty, const str& fileName, bool quiet);
