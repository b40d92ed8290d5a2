/*
 * Reads speech styles from script tables, works out where an actor's line shows on the screen, and
 * carries out an actor's speaking and drawing of lines. ModifySpeechSpec and ReadSaySpec fill a
 * tSpeechSpec from a table. Say plays the voice line under the scene's script state as owner, then
 * SayRaw builds the text layout, or hands answer lines to the front scene's choice box, and sets
 * the talking flag and the end frame. DrawSpeech and SpeechMouseMove both go through
 * GetSpeechPlacement, which gathers actor and scene state for PlaceSpeech, so a line is drawn and
 * hovered over the same box.
 */
#include "game/actors/speech.h"

#include "core/log.h"
#include "game/actors/actor.h"
#include "game/actors/choicebox.h"
#include "game/scenes/scene.h"
#include "game/actors/sounddirector.h"
#include "game/binding/textlookup.h"
#include "render/drawspec.h"
#include "render/renderer.h"
#include "render/textlayout.h"
#include "script/lua.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

const TColor kDebugBoxColour{1, 0, 0, 1};
const TColor kDebugTextColour{0, 0, 1, 1};
const TColor kDebugFillColour{0, 1, 0, kSpeechDebugFillAlpha};

// Works on the front scene of the given scene, so an open sub-scene's choice box is the one used.
tChoiceHandler* FrontChoices(tScene* scene) { return scene ? tChoiceHandler::Of(&scene->FrontScene()) : nullptr; }

// Pushes the named field; false (nothing pushed) when it is nil.
bool PushField(lua_State* L, int table, const char* name) {
  lua_pushstring(L, name);
  lua_gettable(L, table);
  // On true the value stays on top of the stack and the caller must pop it once.
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// How far a speech box may lie from its actor, and how large it may be, in pixels each way.
constexpr int kSpeechBoxLimit = 65536;

// The stack is balanced on every path; `out` changes only for a number or a numeric string, since
// lua_isnumber accepts both.
bool ReadNumber(lua_State* L, int table, const char* name, double& out) {
  if (!PushField(L, table, name)) return false;
  const bool ok = lua_isnumber(L, -1) != 0;
  if (ok) out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return ok;
}

// Leaves `out` as it was when the field is absent or not a number, so callers pass in the current
// value as the default.
void ReadInt(lua_State* L, int table, const char* name, int& out) {
  if (!PushField(L, table, name)) return;
  if (lua_isnumber(L, -1)) out = dfLua(L).toint(-1);
  lua_pop(L, 1);
}

// Only the components present change; a colour given as anything but a table is popped and
// ignored.
void ReadColour(lua_State* L, int table, const char* name, TColor& out) {
  if (!PushField(L, table, name)) return;
  if (lua_istable(L, -1)) {
    // An absolute index is needed because each ReadNumber pushes, which would shift a relative -1.
    const int colour = lua_gettop(L);
    double v = 0;
    if (ReadNumber(L, colour, "r", v)) out.r = float(v);
    if (ReadNumber(L, colour, "g", v)) out.g = float(v);
    if (ReadNumber(L, colour, "b", v)) out.b = float(v);
    if (ReadNumber(L, colour, "a", v)) out.a = float(v);
  }
  lua_pop(L, 1);
}

}  // namespace

void ModifySpeechSpec(tSpeechSpec& spec, lua_State* L, int table) {
  // Makes the index absolute because the reads below push values; with 5 values on the stack, -1
  // becomes 5.
  if (table < 0) table = lua_gettop(L) + table + 1;
  if (!lua_istable(L, table)) {
    DebugPrint("ERROR: ModifySaySpec needs a table\n");
    return;
  }
  TRect& box = spec.box;
  // The size is taken before x and y are read, so moving the box keeps its size: the default box
  // is 400 by 160, and x=10 alone gives left 10 and right 410.
  int width = box.Width(), height = box.Height();
  ReadInt(L, table, "x", box.left);
  ReadInt(L, table, "y", box.top);
  ReadInt(L, table, "w", width);
  ReadInt(L, table, "h", height);
  // The sides are sums of these, and the placement adds the actor's position to them.
  for (auto [name, value] :
       {std::pair<const char*, int*>{"x", &box.left}, {"y", &box.top}, {"w", &width}, {"h", &height}}) {
    // For example, w=100000 is logged and read as 65536.
    const int kept = std::clamp(*value, -kSpeechBoxLimit, kSpeechBoxLimit);
    if (kept != *value) DebugPrint("ERROR: say spec %s %d out of range, read as %d\n", name, *value, kept);
    *value = kept;
  }
  // The right and bottom sides are rebuilt from the clamped left and top plus the clamped size.
  box.right = box.left + width;
  box.bottom = box.top + height;
  ReadInt(L, table, "clamp", spec.clamp);
  ReadInt(L, table, "anchor", spec.anchor);
  ReadInt(L, table, "halign", spec.halign);
  ReadInt(L, table, "flags", spec.flags);
  ReadInt(L, table, "lineheight", spec.lineHeight);
  ReadInt(L, table, "outline_size", spec.outlineSize);
  double v = 0;
  if (ReadNumber(L, table, "angle", v)) spec.angle = float(v);
  if (PushField(L, table, "fixed")) {
    // A value that is neither boolean nor numeric makes lua_tonumber return 0, so it reads as
    // false.
    spec.fixed = lua_isboolean(L, -1) ? lua_toboolean(L, -1) != 0 : lua_tonumber(L, -1) != 0;
    lua_pop(L, 1);
  }
  if (PushField(L, table, "font")) {
    // lua_tostring gives null for anything but a string or number, which leaves the old font in
    // place.
    if (const char* font = lua_tostring(L, -1)) spec.font = font;
    lua_pop(L, 1);
  }
  ReadColour(L, table, "color", spec.colour);
  ReadColour(L, table, "outline_color", spec.outlineColour);
}

// Fields not set here keep the struct's defaults.
tSpeechSpec SceneSaySpecDefaults() {
  tSpeechSpec spec;
  spec.box = TRect(0, 0, 800, 600);
  spec.outlineColour = TColor{0, 0, 0, 1};
  spec.outlineSize = 2;
  spec.clamp = CLAMP_SCREEN;
  return spec;
}

// Fields the struct would default are zeroed here, so keys the table leaves out read as 0, while
// the clamp stays on the screen.
tSpeechSpec ReadSaySpec(lua_State* L, int table) {
  if (table < 0) table = lua_gettop(L) + table + 1;
  tSpeechSpec spec;
  spec.box = TRect(0, 0, 0, 0);
  spec.flags = 0;
  spec.font = str();
  spec.lineHeight = 0;
  spec.colour = TColor{0, 0, 0, 0};
  spec.outlineColour = TColor{0, 0, 0, 0};
  spec.outlineSize = 0;
  spec.clamp = CLAMP_SCREEN;
  if (!lua_istable(L, table)) {
    DebugPrint("LUA_GET(TRect) didn't get a table\n");
    spec.anchor = ANCHOR_CENTER;
    spec.halign = HALIGN_CENTER;
    return spec;
  }
  // A table starts from top and left, not the centre, before its own keys apply.
  spec.anchor = ANCHOR_TOP;
  spec.halign = HALIGN_LEFT;
  ModifySpeechSpec(spec, L, table);
  return spec;
}

// Top and left add no flag, so ANCHOR_TOP with HALIGN_LEFT gives 0 and ANCHOR_CENTER with
// HALIGN_CENTER gives kTextMiddle|kTextCentre.
int SpeechLayoutFlags(int anchor, int halign) {
  int flags = 0;
  if (anchor == ANCHOR_CENTER) flags |= kTextMiddle;
  if (anchor == ANCHOR_BOTTOM) flags |= kTextBottom;
  if (halign == HALIGN_CENTER) flags |= kTextCentre;
  if (halign == HALIGN_RIGHT) flags |= kTextRight;
  return flags;
}

// Only an exact match counts: "... " or "...hm" still makes the actor talk.
bool IsSilentLine(const str& text) {
  return std::strcmp(text.c_str(), kSpeechDots) == 0 || std::strcmp(text.c_str(), kSpeechEllipsis) == 0;
}

namespace {

// Positions and scales come from scripts: a product or place no int holds (or NaN) is held at a
// pixel this far out, where the box's sides and the clamp's shifts can still be added to it.
constexpr float kSpeechFarPixel = 16777216.0f;

int Pixel(float v) {
  // A NaN fails the comparison, so it lands at the far negative pixel. Values in range are
  // truncated toward zero: 12.7 gives 12 and -12.7 gives -12.
  if (!(v > -kSpeechFarPixel)) return -int(kSpeechFarPixel);
  return v < kSpeechFarPixel ? int(v) : int(kSpeechFarPixel);
}

}  // namespace

tSpeechPlacement PlaceSpeech(const tSpeechPlacementInput& in) {
  const TRect& b = in.bounds;
  tSpeechPlacement out;
  // The conversation box wins over a fixed box, and both ignore the actor's position.
  if (in.conversation) {
    out.box = in.conversationBox;
  } else if (in.fixed) {
    out.box = in.box;
  } else {
    const int w = in.box.Width(), h = in.box.Height();
    const float s = in.depthScale;
    // Only the box's centre is scaled by depth and the box keeps its width. With left -100, width
    // 400 and scale 0.5, the centre 100 becomes 50 and x becomes -150.
    int x = Pixel(s * float(in.box.left + w / 2)) - w / 2;
    int y;
    switch (in.anchor) {
      case ANCHOR_TOP: y = Pixel(s * float(in.box.top)); break;
      case ANCHOR_CENTER: y = Pixel(s * float(in.box.top)) - h / 2; break;
      case ANCHOR_BOTTOM: y = Pixel(s * float(in.box.top)) - h; break;
      // An anchor outside the three values puts the unscaled box corner at the actor's point.
      default: x = in.box.left, y = in.box.top; break;
    }
    // Camera and position are rounded separately, so the actor's screen offset is a difference of
    // whole pixels.
    const int dx = Pixel(in.position.x) - Pixel(in.camera.x), dy = Pixel(in.position.y) - Pixel(in.camera.y);
    out.box = TRect(x + dx, y + dy, x + dx + w, y + dy + h);
  }
  // The text rectangle is the layout's bounds moved by the box's top-left corner.
  out.text = TRect::FromPositionAndSize(out.box.left + b.left, out.box.top + b.top, b.Width(), b.Height());
  // Conversation and fixed lines are never clamped and are always shown.
  if (in.conversation || in.fixed) return out;
  // The outline is part of what the player reads: it stays on the screen with the letters.
  const int o = std::clamp(in.outlineSize, 0, kSpeechBoxLimit);
  const TRect drawn(out.text.left - o, out.text.top - o, out.text.right + o, out.text.bottom + o);
  int mx = 0, my = 0;
  // When the text is wider than the screen the left edge wins: drawn.left -30 against screen.left
  // 0 gives mx 30, and the right side is not checked.
  if (in.clamp == CLAMP_SCREEN) {
    if (drawn.left < in.screen.left)
      mx = in.screen.left - drawn.left;
    else if (drawn.right > in.screen.right)
      mx = in.screen.right - drawn.right;
    if (drawn.top < in.screen.top)
      my = in.screen.top - drawn.top;
    else if (drawn.bottom > in.screen.bottom)
      my = in.screen.bottom - drawn.bottom;
    // Box and text move by the same amount so the text stays where it sits inside the box.
    out.box = TRect(out.box.left + mx, out.box.top + my, out.box.right + mx, out.box.bottom + my);
    out.text = TRect(out.text.left + mx, out.text.top + my, out.text.right + mx, out.text.bottom + my);
  }
  // A mutter is drawn as any line is, but one the clamp pulled in to the screen's edge from a
  // speaker whose feet are off the screen would seem to come from whoever stands there: that one
  // goes unseen. A line the clamp left where it was placed shows wherever its speaker stands.
  const int feetX = Pixel(in.position.x) - Pixel(in.camera.x), feetY = Pixel(in.position.y) - Pixel(in.camera.y);
  const bool feetInView =
      feetX >= in.screen.left && feetX < in.screen.right && feetY >= in.screen.top && feetY < in.screen.bottom;
  const bool moved = mx != 0 || my != 0;
  // A line is hidden only when all three hold: it is a background line, the feet are out of view,
  // and the clamp moved it.
  out.shown = !in.background || feetInView || !moved;
  return out;
}

void tGirl::Say(const str& key, int frames) {
  // An empty key clears the line and the talking flag but leaves the end frame as it was.
  if (key.empty()) {
    DeleteTextLayout(m_speechText);
    m_speechText = nullptr;
    ClearFlag(AFLAG_TALKING);
    SelectAnim();
    return;
  }
  str text = SceneLookupOrKey(key);
  if (!TestFlag(AFLAG_NO_VOX)) {
    // The scope lasts only for the PlayVox call, so only this voice line belongs to the scene's
    // script state and stops when the room unloads.
    tSFXManager::tOwnerScope owner(m_scene ? m_scene->GetLuaState() : nullptr);
    tSFXManager::Get().PlayVox(key.c_str(), text.c_str());
  }
  SayRaw(text, frames, false);
}

void tGirl::SayRaw(const str& line, int frames, bool background) {
  m_speechBackground = background;
  DebugPrint("tGirl[%s]::SayRaw([%s], %d)\n", m_name.c_str(), line.c_str(), frames);
  DeleteTextLayout(m_speechText);
  m_speechText = nullptr;
  // A background line leaves any answers in the choice box as they are.
  if (!background)
    if (tChoiceHandler* choices = FrontChoices(m_scene)) choices->DumpChoiceText();

  if (!line.empty()) {
    str text = line;
    const tSpeechSpec& spec = m_speechSpec;
    // The prefix goes into the layout text only; the answer check below looks at the line as
    // given.
    if (spec.outlineSize != 0) text = OutlinePrefix(spec.outlineColour, spec.outlineSize) + text;
    // The conversation's "key|text" lines are answers for the box, which outlines the text part
    // itself; its other lines are said, in the conversation's box.
    const bool answer = m_scene && m_scene->GetConversationActor() == this && line.find(kChoiceSeparator) >= 0;
    if (!answer) {
      // Any "flags" a script set is replaced here on each line; `spec` refers to m_speechSpec, so
      // the layout below reads the new value.
      m_speechSpec.flags = SpeechLayoutFlags(spec.anchor, spec.halign);
      DebugPrint("CREATE GIRL TEXT[%s]\n", text.c_str());
      const int w = spec.box.Width(), h = spec.box.Height();
      m_speechText = TTextLayout::Create(text, w, h, spec.flags, spec.font.c_str(), spec.lineHeight, &spec.colour);
      if (m_speechText) {
        if (spec.angle != 0) m_speechText->SetRotation(spec.angle, w / 2, h / 2);
        // The bounds change only when a layout was made; if creation fails m_speechText is null
        // and DrawSpeech draws nothing.
        m_speechText->GetBounds(m_speechBounds, 1);
      }
    } else if (tChoiceHandler* choices = FrontChoices(m_scene)) {
      choices->CreateChoiceText({line});
    }
    if (!IsSilentLine(line)) AddFlag(AFLAG_TALKING);
  } else {
    ClearFlag(AFLAG_TALKING);
  }
  SelectAnim();
  // -1 keeps the line until it is replaced, any other value below 1 gives 0, and a positive count
  // ends that many frames after the current one.
  if (frames == kSpeechUntilReplaced)
    m_speechEndFrame = kSpeechUntilReplaced;
  else if (frames < 1)
    m_speechEndFrame = 0;
  else
    m_speechEndFrame = FrameAfter(m_frameCounter, frames);
}

void tGirl::StopMouth() {
  DebugPrint("tGirl[%s]::StopMouth()\n", m_name.c_str());
  ClearFlag(AFLAG_TALKING);
  SelectAnim();
}

void tGirl::DeleteSpeechText() {
  DeleteTextLayout(m_speechText);
  m_speechText = nullptr;
}

tSpeechPlacement tGirl::GetSpeechPlacement() const {
  tSpeechPlacementInput in;
  in.box = m_speechSpec.box;
  in.bounds = m_speechBounds;
  in.anchor = m_speechSpec.anchor;
  in.clamp = m_speechSpec.clamp;
  in.fixed = m_speechSpec.fixed;
  in.depthScale = GetBGScale();
  in.position = m_position;
  in.outlineSize = m_speechSpec.outlineSize;
  in.background = m_speechBackground;
  // Without a scene the camera and conversation box keep their defaults and the screen stays at
  // 800 by 600.
  if (m_scene) {
    in.conversation = m_scene->GetConversationActor() == this;
    in.conversationBox = m_scene->GetTextBounds();
    in.camera = m_scene->GetCameraPosition();
    const TVec2 size = m_scene->GetScreenSize();
    in.screen = TRect(0, 0, int(size.x), int(size.y));
  }
  return PlaceSpeech(in);
}

void tGirl::DrawSpeech(const tSpeechDrawContext& context) {
  if (!m_speechText) return;
  // While paused, only actors flagged AFLAG_NON_SPEECH still draw their text.
  if (context.paused && !TestFlag(AFLAG_NON_SPEECH)) return;
  const tSpeechPlacement place = GetSpeechPlacement();
  if (!place.shown) return;
  const float alpha = m_speechBackground ? context.backgroundAlpha : 1.0f;
  T2dScope scope;
  DrawTextBlock(m_speechText, place.box, 1, 0, alpha, nullptr);
  // The developer views draw only with cheat mode on, on top of the text already drawn.
  if (!context.cheatMode || context.debugMode == kSpeechDebugOff) return;
  TRenderer* renderer = TRenderer::Get();
  if (context.debugMode == kSpeechDebugOutline) {
    renderer->OutlineRect(place.box, kDebugBoxColour);
    renderer->OutlineRect(place.text, kDebugTextColour);
  } else if (context.debugMode == kSpeechDebugFill) {
    renderer->FillRect(place.box, kDebugFillColour);
  }
}

void tGirl::SpeechMouseMove(const TVec2& screenPoint) {
  if (!m_scene || m_scene->GetConversationActor() != this || !m_speechText) return;
  // The layout answers for points of its own, measured from where the line is drawn.
  const TRect box = GetSpeechPlacement().box;
  // The layout tests links against points relative to its own corner, so the screen point is moved
  // by the placed box's top-left.
  const TVec2 point = screenPoint - TVec2(float(box.left), float(box.top));
  m_speechText->UpdateHoverLink(&point, 0);
}
