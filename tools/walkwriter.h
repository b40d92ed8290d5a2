// Our own walk-mesh files: a vertex file (".dverts") and a poly file (".dmesh") from a small
// description, in code or in text. Used by mkwalk, the walk-mesh tests, the fuzz seeds and the
// benchmarks.
//
// Text form, one item a line, "#" starts a comment:
//   version 1|2              the poly file's version (2 when not given)
//   v X Y [LABEL]            a vertex at whole pixels, optionally labelled
//   t A B C [LABEL|-] [D]    a triangle over vertex numbers, optional label and depth
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace walkwriter {

struct Vertex {
  int16_t x = 0, y = 0;
  std::string label;
};

struct Triangle {
  uint16_t a = 0, b = 0, c = 0;
  std::string label;  // empty: none
  uint16_t depth = 0;
};

struct Room {
  uint32_t version = 2;
  std::vector<Vertex> vertices;
  std::vector<Triangle> triangles;

  int AddVertex(int x, int y, const std::string& label = "") {
    vertices.push_back({int16_t(x), int16_t(y), label});
    return int(vertices.size()) - 1;
  }
  void AddTriangle(int a, int b, int c, const std::string& label = "", int depth = 0) {
    triangles.push_back({uint16_t(a), uint16_t(b), uint16_t(c), label, uint16_t(depth)});
  }
  // Two triangles over the rectangle's corners, sharing the diagonal.
  void AddRect(int x0, int y0, int x1, int y1, const std::string& label = "") {
    int a = AddVertex(x0, y0), b = AddVertex(x1, y0), c = AddVertex(x1, y1), d = AddVertex(x0, y1);
    AddTriangle(a, b, c, label);
    AddTriangle(a, c, d, label);
  }
};

inline void PutU16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
inline void PutU32(std::string& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}
inline void PutString(std::string& out, const std::string& s) {
  PutU16(out, uint32_t(s.size()));
  out += s;
}

inline std::string VertexFile(const Room& room) {
  std::string out = "VERT";
  out += std::string("DBF\0", 4);
  PutU32(out, 1);
  PutU32(out, uint32_t(room.vertices.size()));
  uint32_t labels = 0;
  for (const Vertex& v : room.vertices) {
    PutU16(out, uint16_t(v.x));
    PutU16(out, uint16_t(v.y));
    labels += v.label.empty() ? 0 : 1;
  }
  PutU32(out, labels);
  for (size_t i = 0; i < room.vertices.size(); ++i) {
    if (room.vertices[i].label.empty()) continue;
    PutU32(out, uint32_t(i));
    PutString(out, room.vertices[i].label);
  }
  return out;
}

// Labels are listed once each, in the order their first triangle uses them; the number in
// front of a label is that triangle's index.
inline std::string PolyFile(const Room& room) {
  std::vector<std::string> labels;
  std::vector<uint32_t> firsts;
  std::vector<int> indexOf;
  for (size_t i = 0; i < room.triangles.size(); ++i) {
    const std::string& label = room.triangles[i].label;
    int index = -1;
    if (!label.empty()) {
      for (size_t k = 0; k < labels.size(); ++k)
        if (labels[k] == label) index = int(k);
      if (index < 0) {
        labels.push_back(label);
        firsts.push_back(uint32_t(i));
        index = int(labels.size()) - 1;
      }
    }
    indexOf.push_back(index);
  }
  std::string out = "MESH";
  out += std::string("DBF\0", 4);
  PutU32(out, room.version);
  PutU32(out, uint32_t(room.triangles.size()));
  for (size_t i = 0; i < room.triangles.size(); ++i) {
    const Triangle& t = room.triangles[i];
    PutU16(out, t.a);
    PutU16(out, t.b);
    PutU16(out, t.c);
    PutU16(out, uint16_t(int16_t(indexOf[i])));
    if (room.version == 2) PutU16(out, t.depth);
  }
  PutU32(out, uint32_t(labels.size()));
  for (size_t k = 0; k < labels.size(); ++k) {
    PutU32(out, firsts[k]);
    PutString(out, labels[k]);
  }
  return out;
}

// False with a message on the first line it cannot read.
inline bool ParseRoom(const std::string& text, Room& room, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    bool ok = true;
    if (word == "version") {
      ok = bool(in >> room.version) && (room.version == 1 || room.version == 2);
    } else if (word == "v") {
      int x = 0, y = 0;
      std::string label;
      ok = bool(in >> x >> y) && x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767;
      in >> label;
      if (ok) room.AddVertex(x, y, label);
    } else if (word == "t") {
      int a = 0, b = 0, c = 0, depth = 0;
      std::string label;
      ok = bool(in >> a >> b >> c) && a >= 0 && b >= 0 && c >= 0 && a < 65536 && b < 65536 && c < 65536;
      if (in >> label && label == "-") label.clear();
      in >> depth;
      if (ok) room.AddTriangle(a, b, c, label, depth);
    } else {
      ok = false;
    }
    if (!ok) {
      error = "line " + std::to_string(number) + ": cannot read \"" + line + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace walkwriter
