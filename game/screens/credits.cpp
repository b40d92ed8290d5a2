/*
 * Reads a credits text file named by the window style, splits it into three aligned column texts
 * and scrolls them upward through the window in a repeating loop. Init reads the style, builds the
 * columns with enough blank padding to fill one window height, creates one text layout per column
 * and works out how far the text must travel in a pass. A repeating timer invalidates the window
 * manager so Draw keeps running. Draw fixes the start time on the first frame, turns elapsed time
 * into a pixel offset through ScrollAt and hands it to each layout as a line-based scroll
 * position.
 */
#include "game/screens/credits.h"

#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"
#include "render/drawspec.h"
#include "render/textlayout.h"
#include "render/vecfont.h"
#include "windows/style.h"
#include "windows/windowmanager.h"
#include "windows/windowtypes.h"

#include <algorithm>
#include <cmath>

namespace {

// Factory stored in the registry below; the window system calls it to build a TCredits by class
// name.
TWindow* CreateCredits() { return new TCredits; }

// Runs during static initialisation, so "TCredits" is in the registry before any layout can name
// it.
const bool g_registered = [] {
  GetWindowClassRegistry().push_back({"TCredits", TCredits::ClassCreator()});
  return true;
}();

// Returns an empty string when there is no name, the file cannot be opened or its size is not
// positive. If Read returns fewer bytes, the string shrinks to what was read; a negative result
// shrinks it to empty.
std::string ReadWholeFile(const str& name) {
  TFile file;
  std::string bytes;
  if (name.empty() || !file.Open(name)) return bytes;
  const int32_t size = file.GetSize();
  if (size <= 0) return bytes;
  bytes.resize(size_t(size));
  bytes.resize(size_t(std::max<int32_t>(0, file.Read(bytes.data(), size))));
  return bytes;
}

// Trims spaces and tabs at both ends, turns '[' into a font tag in the header colour and ']' into
// its closing tag, and always ends with a newline. For example, "  [Art]  " with "ffffffff" gives
// "<font color='ffffffff'>Art</font>\n", and a blank line gives just "\n".
str HeaderLine(const std::string& line, const str& headerColour) {
  size_t begin = line.find_first_not_of(" \t");
  size_t end = line.find_last_not_of(" \t");
  std::string out;
  if (begin != std::string::npos) {
    for (size_t i = begin; i <= end; ++i) {
      if (line[i] == '[')
        out += std::string("<font color='") + headerColour.c_str() + "'>";
      else if (line[i] == ']')
        out += "</font>";
      else
        out += line[i];
    }
  }
  out += '\n';
  return str(out.c_str());
}

// Clamps to 0..1 and truncates, so 0.5 gives 127.
uint8_t ColourByte(float value) { return uint8_t(std::clamp(value, 0.0f, 1.0f) * 255.0f); }

}  // namespace

// Each piece of input adds exactly one line to all three columns, which keeps rows level across
// the columns. Text before the first '|' goes left and everything after it goes right, with a
// blank centre line; any later bars stay in the right text.
TCreditsColumns BuildCreditsColumns(const std::string& bytes, const str& headerColour, int padLines) {
  std::string left, centre, right;
  size_t position = 0;
  while (position < bytes.size()) {
    // A line longer than the line buffer goes on as the next line, as a line reader cuts it.
    size_t newline = bytes.find('\n', position);
    size_t end = newline == std::string::npos ? bytes.size() : newline;
    const size_t maxBytes = size_t(kCreditsLineBytes - 1);
    bool cut = end - position > maxBytes;
    if (cut) end = position + maxBytes;
    std::string line = bytes.substr(position, end - position);
    // A cut piece ends on a content byte, so the next piece starts there. A whole line also skips
    // its newline. A 2000-byte line becomes pieces of 1023 and 977 bytes.
    position = cut ? end : end + 1;
    // Drops the carriage return of CRLF files, so it never reaches the layout.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t bar = line.find('|');
    if (bar != std::string::npos) {
      left += HeaderLine(line.substr(0, bar), headerColour).c_str();
      right += HeaderLine(line.substr(bar + 1), headerColour).c_str();
      centre += "\n";
    } else {
      centre += HeaderLine(line, headerColour).c_str();
      left += "\n";
      right += "\n";
    }
  }
  // Trailing blank lines let the last real row scroll fully out of the top before the pass
  // repeats.
  for (int i = 0; i < padLines; ++i) {
    left += "\n";
    centre += "\n";
    right += "\n";
  }
  return {str(left.c_str()), str(centre.c_str()), str(right.c_str())};
}

TCredits::TCredits() = default;

TCredits::~TCredits() {
  for (TTextLayout*& layout : m_layouts) {
    DeleteTextLayout(layout);
    layout = nullptr;
  }
}

TWindowCreator TCredits::ClassCreator() { return &CreateCredits; }

void TCredits::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  // A non-positive line height would divide by zero below and in Draw, so it falls back to the
  // default.
  m_lineHeight = style.GetInt("fontsize", kCreditsDefaultLineHeight);
  if (m_lineHeight <= 0) {
    LogPrintf("TCredits: fontsize %d is not a line height; using %d", m_lineHeight, kCreditsDefaultLineHeight);
    m_lineHeight = kCreditsDefaultLineHeight;
  }
  m_columnWidth = std::max(0, style.GetInt("columnwidth", 0));
  // Left unclamped; ScrollAt treats zero or a negative value as a still page.
  m_passMs = style.GetInt("time", 0);
  m_introPauseMs = std::max(0, style.GetInt("intropause", 0));
  m_columnGap = std::max(0, style.GetInt("columngap", 0));
  m_fontColour = style.GetColor("fontcolor", TColorF{1, 1, 1, 1});
  const TColorF header = style.GetColor("headercolor", TColorF{1, 1, 1, 1});
  // Eight hex digits, red, green, blue, alpha; white becomes "ffffffff".
  m_headerColour = str::Format("%02x%02x%02x%02x", ColourByte(header.r), ColourByte(header.g), ColourByte(header.b),
                               ColourByte(header.a));
  m_fontName = style.GetString("font", str(kDefaultFontName));
  m_fileName = style.GetString("file", str());

  const std::string bytes = ReadWholeFile(m_fileName);
  if (bytes.empty()) LogPrintf("TCredits: no credits in '%s'", m_fileName.c_str());
  // For example, a 480-pixel window with 16-pixel lines gets 30 padding lines.
  const int padLines = std::max(0, GetHeight() / m_lineHeight);
  m_columns = BuildCreditsColumns(bytes, m_headerColour, padLines);

  const TColor colour(m_fontColour.r, m_fontColour.g, m_fontColour.b, m_fontColour.a);
  // The centre column spans both side columns and the gap between them.
  const int centreWidth = m_columnGap + 2 * m_columnWidth;
  const int boxHeight = std::max(1, GetHeight());
  const str* texts[3] = {&m_columns.left, &m_columns.centre, &m_columns.right};
  const int widths[3] = {m_columnWidth, centreWidth, m_columnWidth};
  const int flags[3] = {0, kTextCentre, 0};
  int lines = 0;
  for (int i = 0; i < 3; ++i) {
    m_layouts[i] = TTextLayout::Create(*texts[i], std::max(1, widths[i]), boxHeight, flags[i], m_fontName.c_str(),
                                       m_lineHeight, &colour);
    // The laid-out line count of the tallest column; wrapping can make this larger than the number
    // of file lines.
    if (m_layouts[i]) lines = std::max(lines, m_layouts[i]->GetLineCount());
  }
  // The text scrolls until its last line has left the top; the padding below it is then in view.
  m_scrollDistance = std::max(0, lines - padLines) * m_lineHeight;
  StartTimer(kCreditsTimerMs, true, true, false);
}

bool TCredits::OnTimer() {
  // Invalidates through the manager on every tick, which is what brings Draw back for the next
  // frame.
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
  return true;
}

int32_t TCredits::ScrollAt(uint32_t elapsedMs) const {
  // Without a pass length the text stands still rather than dividing by nothing.
  if (m_passMs <= 0 || elapsedMs < uint32_t(m_introPauseMs)) return 0;
  // The pause applies only before the first pass; after that the modulo restarts the scroll at 0.
  // With a 10000 ms pass and a 2000 ms pause, 13000 ms elapsed gives 1000 ms into the second pass.
  const uint64_t into = uint64_t(elapsedMs - uint32_t(m_introPauseMs)) % uint64_t(m_passMs);
  // 64-bit maths keeps into × distance from overflowing. Continuing the example with 1120 pixels:
  // 1000 × 1120 / 10000 = 112.
  return int32_t(into * uint64_t(m_scrollDistance) / uint64_t(m_passMs));
}

void TCredits::Draw() {
  const uint32_t now = AppTimeNow();
  // Time is counted from the first frame drawn rather than from Init, so the intro pause is always
  // seen.
  if (!m_started) {
    m_started = true;
    m_startTime = now;
  }
  const int32_t position = ScrollAt(now - m_startTime);
  // Layouts scroll by lines; the fraction gives smooth movement, for example 120 / 16 = 7.5 lines.
  const float lines = float(position) / float(m_lineHeight);
  const int32_t middle = GetWidth() / 2;
  const int32_t halfGap = m_columnGap / 2;
  const int32_t centreWidth = m_columnGap + 2 * m_columnWidth;
  // The side boxes sit halfGap and gap − halfGap from the middle, so odd gaps still total
  // m_columnGap. With a width of 800, a gap of 40 and a column width of 200: left 180–380, centre
  // 180–620, right 420–620.
  const TRect boxes[3] = {
      TRect(middle - halfGap - m_columnWidth, 0, middle - halfGap, GetHeight()),
      TRect(middle - centreWidth / 2, 0, middle - centreWidth / 2 + centreWidth, GetHeight()),
      TRect(middle + (m_columnGap - halfGap), 0, middle + (m_columnGap - halfGap) + m_columnWidth, GetHeight()),
  };
  T2dScope scope;
  for (int i = 0; i < 3; ++i) {
    // A column whose layout could not be created is skipped.
    if (!m_layouts[i]) continue;
    m_layouts[i]->SetScrollPosition(lines);
    DrawTextBlock(m_layouts[i], boxes[i], 1.0f, 0, 1.0f, nullptr);
  }
}
