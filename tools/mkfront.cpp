// mkfront: draws the front end's pictures and makes its sounds.
//
//   mkfront <assets folder>
//
// Writes <folder>/ui/front/ (the marsh backdrop, panels, buttons with their three states and click masks, arrows,
// check boxes, slider parts, an entry field, the diary book, the in-game bar and choice box; the awards' medals
// are the game's own, made by mkdemo) and <folder>/audio/sfx/ and <folder>/audio/music/ (clicks, rollovers,
// typing, the window slides and a short menu music loop). Everything is drawn from formulas, so a run gives the same
// bytes every time.
#include "tests/support/imagewriters.h"
#include "tools/audiowriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Shader = std::function<uint32_t(uint32_t x, uint32_t y)>;

constexpr double kPi = 3.14159265358979323846;
constexpr int kScreenW = 800, kScreenH = 600;
constexpr int kSoundRate = 22050;
// Low quality keeps the sounds a few kilobytes each; they are short and quiet.
constexpr float kSoundQuality = 0.0f;

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

uint32_t Mix(uint32_t from, uint32_t to, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    float a = float((from >> shift) & 0xFF), b = float((to >> shift) & 0xFF);
    out |= uint32_t(std::lround(a + (b - a) * t)) << shift;
  }
  return out;
}

uint32_t WithAlpha(uint32_t colour, float cover) {
  if (cover <= 0) return 0u;
  return (colour & 0xFFFFFF) | uint32_t(std::lround(std::min(cover, 1.0f) * float(colour >> 24))) << 24;
}

// Coverage of a rounded rectangle at a pixel centre, with a one-pixel soft edge.
float Rounded(float px, float py, float left, float top, float right, float bottom, float radius) {
  float cx = std::clamp(px, left + radius, right - radius), cy = std::clamp(py, top + radius, bottom - radius);
  return std::clamp(radius - std::hypot(px - cx, py - cy) + 0.5f, 0.0f, 1.0f);
}

// A framed plate: a rim of `rim` pixels in the rim colour around a vertical gradient, rounded corners.
Shader Plate(uint32_t width, uint32_t height, float radius, float rim, uint32_t top, uint32_t bottom,
             uint32_t rimColour) {
  return [=](uint32_t x, uint32_t y) {
    float px = float(x) + 0.5f, py = float(y) + 0.5f, w = float(width), h = float(height);
    float outer = Rounded(px, py, 0, 0, w, h, radius);
    if (outer <= 0) return 0u;
    float inner = Rounded(px, py, rim, rim, w - rim, h - rim, std::max(radius - rim, 1.0f));
    uint32_t body = Mix(top, bottom, py / h);
    // A faint highlight along the top edge of the body gives the plate some depth.
    if (py < rim + 6) body = Mix(body, Argb(255, 255, 255, 255), 0.08f * (rim + 6 - py) / 6);
    return WithAlpha(Mix(rimColour, body, inner), outer);
  };
}

// A disc with a radial gradient.
Shader Disc(uint32_t side, uint32_t centre, uint32_t edge, uint32_t ring) {
  return [=](uint32_t x, uint32_t y) {
    float r = float(side) / 2, d = std::hypot(float(x) + 0.5f - r, float(y) + 0.5f - r);
    float cover = std::clamp(r - d, 0.0f, 1.0f);
    uint32_t colour = d > r - 2.5f ? ring : Mix(centre, edge, d / r);
    return WithAlpha(colour, cover);
  };
}

// An arrow head pointing left or right on a round plate.
Shader Arrow(uint32_t side, bool right, uint32_t plate, uint32_t mark) {
  Shader disc = Disc(side, Mix(plate, Argb(255, 255, 255, 255), 0.2f), plate, Argb(255, 214, 180, 96));
  return [=](uint32_t x, uint32_t y) {
    uint32_t base = disc(x, y);
    float s = float(side), px = (right ? float(x) + 0.5f : s - float(x) - 0.5f) / s, py = (float(y) + 0.5f) / s;
    // The triangle (0.38, 0.28) - (0.68, 0.5) - (0.38, 0.72).
    float reach = 0.38f + (0.22f - std::fabs(py - 0.5f)) * (0.30f / 0.22f);
    bool inside = px >= 0.38f && px <= reach && std::fabs(py - 0.5f) <= 0.22f;
    return inside && (base >> 24) ? Mix(base, mark, 1.0f) : base;
  };
}

// A five-pointed star filling the square, its edges smoothed by 4x4 samples per pixel.
Shader Star(uint32_t side, uint32_t colour) {
  return [=](uint32_t x, uint32_t y) {
    const float r = float(side) / 2, outer = r - 0.5f, inner = outer * 0.42f;
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy)
      for (int sx = 0; sx < 4; ++sx) {
        float px = float(x) + (float(sx) + 0.5f) / 4 - r, py = float(y) + (float(sy) + 0.5f) / 4 - r;
        // Point up: the angle from straight up, folded into one of the ten half-points.
        float angle = std::atan2(px, -py), step = float(kPi) / 5;
        float a = std::fmod(std::fabs(angle), 2 * step);
        if (a > step) a = 2 * step - a;
        // The edge from the tip (angle 0, outer) to the notch (angle step, inner).
        float tipX = 0, tipY = outer, notchX = inner * std::sin(step), notchY = inner * std::cos(step);
        float d = std::hypot(px, py), qx = d * std::sin(a), qy = d * std::cos(a);
        float cross = (notchX - tipX) * (qy - tipY) - (notchY - tipY) * (qx - tipX);
        hits += cross <= 0;
      }
    return WithAlpha(colour, float(hits) / 16);
  };
}

// A check box: a framed square, with a tick when on.
Shader Check(uint32_t side, bool on, bool over) {
  Shader box = Plate(side, side, 5, 2, Argb(255, 22, 40, 44), Argb(255, 12, 24, 28),
                     over ? Argb(255, 255, 226, 140) : Argb(255, 196, 160, 84));
  return [=](uint32_t x, uint32_t y) {
    uint32_t base = box(x, y);
    if (!on) return base;
    float s = float(side), px = (float(x) + 0.5f) / s, py = (float(y) + 0.5f) / s;
    // Two strokes: (0.22, 0.52) to (0.42, 0.72) and on to (0.8, 0.28).
    auto stroke = [](float px, float py, float ax, float ay, float bx, float by) {
      float vx = bx - ax, vy = by - ay,
            t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.f, 1.f);
      return std::hypot(px - ax - vx * t, py - ay - vy * t);
    };
    float d = std::min(stroke(px, py, 0.22f, 0.52f, 0.42f, 0.72f), stroke(px, py, 0.42f, 0.72f, 0.8f, 0.28f));
    return d < 0.08f ? Mix(base, Argb(255, 250, 230, 150), std::clamp((0.08f - d) * 60, 0.f, 1.f)) : base;
  };
}

// Cheap repeatable hash of a number into [0, 1).
float Hash(uint32_t n) {
  n = (n ^ 61) ^ (n >> 16);
  n *= 9;
  n ^= n >> 4;
  n *= 0x27d4eb2d;
  n ^= n >> 15;
  return float(n & 0xFFFFFF) / float(0x1000000);
}

// The marsh at dusk: sky, moon, hills, still water with the sky mirrored and reeds in front.
uint32_t Marsh(uint32_t x, uint32_t y) {
  const float horizon = 380;
  float fx = float(x), fy = float(y);
  uint32_t high = Argb(255, 24, 26, 58), mid = Argb(255, 92, 66, 110), low = Argb(255, 226, 140, 92);
  auto sky = [&](float sy) {
    float t = sy / horizon;
    return t < 0.6f ? Mix(high, mid, t / 0.6f) : Mix(mid, low, (t - 0.6f) / 0.4f);
  };
  // Hills: two rows of soft sine ridges.
  float far = horizon - 46 - 18 * std::sin(fx / 90.0f) - 10 * std::sin(fx / 37.0f + 1.3f);
  float near = horizon - 18 - 12 * std::sin(fx / 140.0f + 2.0f) - 6 * std::sin(fx / 53.0f);
  // Reeds: thin blades rising from the bottom edge at repeatable places.
  for (uint32_t i = 0; i < 70; ++i) {
    float base = Hash(i) * kScreenW, height = 60 + Hash(i + 100) * 130, lean = (Hash(i + 200) - 0.5f) * 40;
    float t = (kScreenH - fy) / height;
    if (t < 0 || t > 1) continue;
    float centre = base + lean * t * t, half = 2.6f * (1 - t) + 0.4f;
    if (std::fabs(fx - centre) < half) return Mix(Argb(255, 16, 22, 18), Argb(255, 34, 44, 30), t);
    if (t > 0.82f && std::fabs(fx - centre) < 3.2f && Hash(i + 300) < 0.5f) return Argb(255, 58, 38, 26);
  }
  if (fy < horizon) {
    if (fy > near) return Mix(Argb(255, 30, 34, 40), Argb(255, 40, 40, 52), (fy - near) / 30);
    if (fy > far) return Mix(Argb(255, 58, 50, 80), Argb(255, 74, 60, 92), (fy - far) / 60);
    float moon = std::hypot(fx - 610, fy - 120);
    if (moon < 34) return Mix(Argb(255, 255, 246, 214), Argb(255, 236, 216, 170), moon / 34);
    if (moon < 90) return Mix(Argb(255, 150, 130, 150), sky(fy), (moon - 34) / 56);
    return sky(fy);
  }
  // Water: the sky mirrored and darkened, with faint ripples.
  float mirrored = 2 * horizon - fy;
  uint32_t water = Mix(sky(std::max(mirrored, 0.0f)), Argb(255, 14, 18, 30), 0.35f + 0.5f * (fy - horizon) / 220);
  float ripple = std::sin(fy * 0.9f + std::sin(fx / 23.0f) * 1.5f);
  if (ripple > 0.93f) water = Mix(water, Argb(255, 255, 220, 170), 0.12f);
  // The moon's path on the water narrows and fades towards the viewer.
  float path = 40 - (fy - horizon) * 0.15f, off = std::fabs(fx - 610 - 6 * std::sin(fy / 7.0f));
  if (off < path && ripple > 0.5f) water = Mix(water, Argb(255, 255, 240, 200), 0.4f * (1 - off / path) * (path / 40));
  return water;
}

bool WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) std::fprintf(stderr, "mkfront: cannot write %s\n", path.string().c_str());
  return bool(out);
}

bool Write(const fs::path& folder, const char* name, uint32_t width, uint32_t height, const Shader& shader) {
  return WriteBytes(folder / name, testsupport::WritePng(testsupport::RgbaPng(width, height, shader)));
}

// An opaque picture: without an alpha channel it covers the page and the screen below it is not drawn.
bool WriteOpaque(const fs::path& folder, const char* name, uint32_t width, uint32_t height, const Shader& shader) {
  testsupport::PngImage png;
  png.width = width;
  png.height = height;
  png.colorType = testsupport::kPngRgb;
  png.Blank();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t c = shader(x, y);
      uint8_t* p = png.Row(y) + x * 3;
      p[0] = uint8_t(c >> 16);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c);
    }
  return WriteBytes(folder / name, testsupport::WritePng(png));
}

// A click mask: white where the picture is solid enough to take a click, black elsewhere.
Shader MaskOf(const Shader& picture) {
  return [=](uint32_t x, uint32_t y) {
    return (picture(x, y) >> 24) >= 128 ? Argb(255, 255, 255, 255) : Argb(255, 0, 0, 0);
  };
}

// A button family: up, over and down plates and the mask of their shape.
bool WriteButton(const fs::path& folder, const std::string& stem, uint32_t width, uint32_t height) {
  const float radius = float(height) / 2;
  const uint32_t gold = Argb(255, 196, 160, 84), bright = Argb(255, 255, 226, 140);
  Shader up = Plate(width, height, radius, 2, Argb(235, 44, 82, 84), Argb(235, 20, 44, 48), gold);
  Shader over = Plate(width, height, radius, 2, Argb(245, 66, 116, 112), Argb(245, 32, 66, 66), bright);
  Shader down = Plate(width, height, radius, 2, Argb(245, 16, 36, 40), Argb(245, 36, 70, 70), bright);
  bool ok = Write(folder, (stem + "_up.png").c_str(), width, height, up);
  ok &= Write(folder, (stem + "_over.png").c_str(), width, height, over);
  ok &= Write(folder, (stem + "_down.png").c_str(), width, height, down);
  ok &= WriteOpaque(folder, (stem + "_mask.png").c_str(), width, height, MaskOf(up));
  return ok;
}

// ---- sounds

std::vector<int16_t> Render(double seconds, const std::function<double(double t)>& wave) {
  size_t frames = size_t(seconds * kSoundRate);
  std::vector<int16_t> out(frames);
  for (size_t i = 0; i < frames; ++i)
    out[i] = int16_t(std::lrint(std::clamp(wave(double(i) / kSoundRate), -1.0, 1.0) * 32767 * 0.6));
  return out;
}

double Tone(double t, double frequency) { return std::sin(2 * kPi * frequency * t); }

// A plucked note: a tone and its octave that die away.
double Pluck(double t, double frequency, double decay) {
  if (t < 0) return 0;
  return std::exp(-t * decay) * (0.7 * Tone(t, frequency) + 0.3 * Tone(t, frequency * 2)) * std::min(1.0, t * 400);
}

bool WriteSound(const fs::path& path, const std::vector<int16_t>& pcm) {
  std::string bytes = audiowriter::EncodeVorbis(pcm, kSoundRate, 1, kSoundQuality);
  if (bytes.empty()) {
    std::fprintf(stderr, "mkfront: the encoder refused %s\n", path.string().c_str());
    return false;
  }
  return WriteBytes(path, bytes);
}

bool WriteSounds(const fs::path& sfx, const fs::path& music) {
  bool ok = WriteSound(sfx / "click.ogg", Render(0.09, [](double t) { return Pluck(t, 880, 60); }));
  ok &= WriteSound(sfx / "rollover.ogg", Render(0.07, [](double t) { return 0.5 * Pluck(t, 1320, 70); }));
  // Typing: four short ticks of different pitch.
  const double ticks[] = {2200, 2600, 1900, 2400};
  for (int i = 0; i < 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "sfx_typing_%02d.ogg", i + 1);
    double pitch = ticks[i];
    ok &= WriteSound(sfx / name, Render(0.04, [pitch](double t) { return Pluck(t, pitch, 150); }));
  }
  // The panel slides: a sweep up coming in, down going out.
  ok &= WriteSound(sfx / "window_in.ogg", Render(0.25, [](double t) {
                     return std::sin(2 * kPi * (300 * t + 700 * t * t)) * std::sin(kPi * t / 0.25) * 0.5;
                   }));
  ok &= WriteSound(sfx / "window_out.ogg", Render(0.25, [](double t) {
                     return std::sin(2 * kPi * (650 * t - 500 * t * t)) * std::sin(kPi * t / 0.25) * 0.5;
                   }));
  // The menu music: eight bars of a slow arpeggio over a drone, 6.4 seconds, ending where it began.
  const double notes[] = {220.0, 261.6, 329.6, 392.0, 349.2, 293.7, 261.6, 246.9};
  ok &= WriteSound(music / "mainmenumusic.ogg", Render(6.4, [&notes](double t) {
                     double beat = 0.4;
                     int step = int(t / beat);
                     double local = t - step * beat;
                     double note = notes[(step / 2) % 8] * (step % 2 ? 1.5 : 1.0);
                     double drone = 0.18 * Tone(t, 110) * (0.8 + 0.2 * std::sin(2 * kPi * t / 6.4));
                     return 0.55 * Pluck(local, note, 5) + drone;
                   }));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkfront <assets folder>\n");
    return 2;
  }
  const fs::path root(argv[1]);
  const fs::path ui = root / "ui" / "front", sfx = root / "audio" / "sfx", music = root / "audio" / "music";
  std::error_code error;
  for (const fs::path& folder : {ui, sfx, music}) fs::create_directories(folder, error);

  const uint32_t gold = Argb(255, 196, 160, 84), teal = Argb(255, 18, 40, 46), deep = Argb(255, 8, 20, 26);
  bool ok = WriteOpaque(ui, "backdrop.png", kScreenW, kScreenH, Marsh);
  // Dialogs darken what lies beneath them.
  ok &= Write(ui, "dim.png", kScreenW, kScreenH, [](uint32_t, uint32_t) { return Argb(150, 0, 0, 0); });
  ok &= Write(ui, "panel_tall.png", 340, 470, Plate(340, 470, 18, 3, teal, deep, gold));
  ok &= Write(ui, "panel_wide.png", 640, 480, Plate(640, 480, 18, 3, teal, deep, gold));
  ok &= Write(ui, "panel_small.png", 420, 220, Plate(420, 220, 16, 3, teal, deep, gold));
  ok &= Write(ui, "pause.png", 320, 330, Plate(320, 330, 18, 3, Argb(255, 40, 34, 58), Argb(255, 18, 14, 30), gold));
  // The mark beside a score that can still be sent.
  ok &= Write(ui, "unsent.png", 14, 14, Star(14, Argb(255, 255, 226, 140)));
  ok &= WriteButton(ui, "button", 240, 40);
  ok &= WriteButton(ui, "small", 130, 36);
  for (bool right : {false, true}) {
    const char* side = right ? "right" : "left";
    std::string stem = std::string("arrow_") + side;
    ok &= Write(ui, (stem + "_up.png").c_str(), 36, 36,
                Arrow(36, right, Argb(255, 30, 70, 72), Argb(255, 230, 200, 120)));
    ok &= Write(ui, (stem + "_over.png").c_str(), 36, 36,
                Arrow(36, right, Argb(255, 60, 120, 116), Argb(255, 255, 240, 170)));
    ok &= Write(ui, (stem + "_down.png").c_str(), 36, 36,
                Arrow(36, right, Argb(255, 14, 40, 44), Argb(255, 255, 240, 170)));
  }
  ok &= Write(ui, "check_off.png", 28, 28, Check(28, false, false));
  ok &= Write(ui, "check_on.png", 28, 28, Check(28, true, false));
  ok &= Write(ui, "check_off_over.png", 28, 28, Check(28, false, true));
  ok &= Write(ui, "check_on_over.png", 28, 28, Check(28, true, true));
  // Slider rails stand upright: a horizontal slider lays them on their side.
  const uint32_t rail = Argb(255, 30, 54, 58), railDark = Argb(255, 14, 28, 32);
  Shader railEnd = Plate(10, 10, 5, 2, rail, railDark, gold);
  ok &= Write(ui, "rail_top.png", 10, 5, railEnd);
  ok &= Write(ui, "rail_mid.png", 10, 4,
              [&](uint32_t x, uint32_t) { return x < 2 || x > 7 ? gold : Mix(rail, railDark, float(x) / 9); });
  ok &= Write(ui, "rail_bot.png", 10, 5, [&](uint32_t x, uint32_t y) { return railEnd(x, y + 5); });
  ok &= Write(ui, "knob.png", 22, 22,
              Disc(22, Argb(255, 255, 240, 190), Argb(255, 196, 150, 70), Argb(255, 110, 70, 20)));
  ok &= Write(ui, "knob_over.png", 22, 22,
              Disc(22, Argb(255, 255, 255, 230), Argb(255, 240, 200, 110), Argb(255, 140, 90, 30)));
  ok &= Write(ui, "field.png", 280, 34, Plate(280, 34, 6, 2, Argb(255, 6, 14, 18), Argb(255, 14, 26, 30), gold));
  // The diary: two cream pages on a leather cover. The quest list's white links sit on a dark
  // inlay of the left page, under its caption.
  ok &= Write(ui, "book.png", 720, 500, [](uint32_t x, uint32_t y) {
    float px = float(x) + 0.5f, py = float(y) + 0.5f;
    float cover = Rounded(px, py, 0, 0, 720, 500, 20);
    if (cover <= 0) return 0u;
    uint32_t leather = Mix(Argb(255, 92, 44, 30), Argb(255, 58, 26, 18), py / 500);
    float page = std::max(Rounded(px, py, 22, 18, 356, 482, 6), Rounded(px, py, 364, 18, 698, 482, 6));
    float gutter = std::fabs(px - 360) / 60;
    uint32_t paper = Mix(Argb(255, 200, 184, 150), Argb(255, 246, 236, 208), std::min(gutter, 1.0f));
    float inlay = Rounded(px, py, 34, 68, 346, 462, 8);
    uint32_t inlayColour = Mix(Argb(255, 66, 40, 28), Argb(255, 44, 26, 18), py / 500);
    return WithAlpha(Mix(Mix(leather, paper, page), inlayColour, inlay), cover);
  });
  // The in-game bar along the bottom, the diary button and the answer box. Panels, the bar and the box
  // are solid: what lies under them does not show through.
  Shader hud = Plate(kScreenW, 96, 12, 3, Argb(255, 30, 46, 50), Argb(255, 10, 20, 24), gold);
  ok &= Write(ui, "hudbg.png", kScreenW, 96, hud);
  ok &= WriteOpaque(ui, "hud_mask.png", kScreenW, 96, MaskOf(hud));
  for (int state = 0; state < 3; ++state) {
    const char* names[] = {"diary_up.png", "diary_over.png", "diary_down.png"};
    uint32_t cover = state == 1 ? Argb(255, 150, 70, 46) : state == 2 ? Argb(255, 80, 36, 24) : Argb(255, 120, 56, 36);
    ok &= Write(ui, names[state], 64, 64, [=](uint32_t x, uint32_t y) {
      float px = float(x) + 0.5f, py = float(y) + 0.5f;
      float book = Rounded(px, py, 10, 8, 54, 58, 5);
      if (book <= 0) return 0u;
      bool pages = px > 46 && py > 12 && py < 54;
      bool band = std::fabs(px - 30) < 3;
      uint32_t colour = pages ? Argb(255, 240, 228, 196) : band ? Argb(255, 214, 180, 96) : cover;
      return WithAlpha(colour, book);
    });
  }
  ok &= Write(ui, "choicebox.png", 560, 210, Plate(560, 210, 14, 3, Argb(255, 20, 34, 40), Argb(255, 8, 16, 20), gold));
  // Its answers: bare text at rest, a gold band under the pointer, a deeper one while pressed.
  ok &= Write(ui, "choice_up.png", 500, 32, [](uint32_t, uint32_t) { return 0u; });
  for (bool pressed : {false, true})
    ok &= Write(ui, pressed ? "choice_down.png" : "choice_over.png", 500, 32, [=](uint32_t x, uint32_t y) {
      float px = float(x) + 0.5f, py = float(y) + 0.5f;
      float band = Rounded(px, py, 0, 1, 500, 31, 8);
      uint32_t colour = pressed ? Argb(150, 120, 90, 36) : Argb(110, 196, 160, 84);
      return WithAlpha(Mix(colour, Argb(colour >> 24, 60, 44, 20), std::fabs(py - 16) / 30), band);
    });
  ok &= WriteSounds(sfx, music);
  return ok ? 0 : 1;
}
