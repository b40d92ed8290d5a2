// Builds binary animation descriptions (".anm") for tests, fuzz seeds and benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct AnmAnchor {
  std::string name;
  int32_t x = 0, y = 0;
};

struct AnmFrame {
  int32_t regx = 0, regy = 0, x = 0, y = 0, w = 0, h = 0;
  float alpha = 1;
  float xform[6] = {-10000000.0f, 0, 0, 0, 0, 0};
  std::string name;
  std::vector<AnmAnchor> anchors;
};

struct AnmFile {
  int32_t version = 2;
  std::string name = "seq", source = "made by a test";
  int32_t regx = 0, regy = 0, w = 0, h = 0;
  std::string image, mask;
  std::vector<AnmFrame> frames;
  bool withScript = false;
  std::string script;

  // Serialises the whole file as tagged sections in a fixed order: "ANIM" with a zero word,
  // version, name and source, then "IMGN", then "FRMS" with its frames, then an optional "SCRP".
  std::string Bytes() const {
    std::string out;
    auto i32 = [&](int32_t v) {
      // Each 32-bit value goes out low byte first, so 258 becomes bytes 02 01 00 00.
      for (int i = 0; i < 4; ++i) out += char((uint32_t(v) >> (8 * i)) & 0xFF);
    };
    auto f32 = [&](float v) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      i32(int32_t(bits));
    };
    // Strings are a byte count followed by the bytes with no terminator; an empty string is four
    // zero bytes.
    auto text = [&](const std::string& s) {
      i32(int32_t(s.size()));
      out += s;
    };
    out += "ANIM";
    i32(0);
    i32(version);
    text(name);
    text(source);
    out += "IMGN";
    for (int32_t v : {regx, regy, w, h}) i32(v);
    // Only version 1 carries these four extra floats.
    if (version == 1)
      for (int i = 0; i < 4; ++i) f32(0.5f);
    text(image);
    text(mask);
    out += "FRMS";
    i32(int32_t(frames.size()));
    for (const AnmFrame& f : frames) {
      for (int32_t v : {f.regx, f.regy, f.x, f.y, f.w, f.h}) i32(v);
      // Version 1 frames have no alpha field.
      if (version > 1) f32(f.alpha);
      for (float v : f.xform) f32(v);
      text(f.name);
      i32(int32_t(f.anchors.size()));
      // Each anchor writes x and y before its name.
      for (const AnmAnchor& a : f.anchors) {
        i32(a.x);
        i32(a.y);
        text(a.name);
      }
    }
    // The flag, not the text, decides the section, so an empty script still writes "SCRP" and a
    // zero length.
    if (withScript) {
      out += "SCRP";
      text(script);
    }
    return out;
  }
};

}  // namespace testsupport
