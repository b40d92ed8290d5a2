// How an actor's lines look and where they show: the speech spec every actor carries, and the
// placement of the speech box around the actor, at its own place, or in the scene's
// conversation box. The speaking itself (tGirl::SayRaw and friends) lives in speech.cpp.
#pragma once

#include "core/str.h"
#include "core/types.h"

struct lua_State;

enum eClamp { CLAMP_NONE = 0, CLAMP_SCREEN = 1 };
enum eAnchor { ANCHOR_TOP = 0, ANCHOR_CENTER = 1, ANCHOR_BOTTOM = 2 };
enum eHAlign { HALIGN_LEFT = 0, HALIGN_CENTER = 1, HALIGN_RIGHT = 2 };

// A line that is only dots shows without the talking animation.
constexpr const char* kSpeechDots = "...";
constexpr const char* kSpeechEllipsis = "\xE2\x80\xA6";
// frames -1: the line stays until replaced.
constexpr int kSpeechUntilReplaced = -1;
// Developer views of the speech box, cycled by a developer key.
constexpr int kSpeechDebugOff = 0;
constexpr int kSpeechDebugOutline = 1;
constexpr int kSpeechDebugFill = 2;
constexpr float kSpeechDebugFillAlpha = 0.7f;

struct tSpeechSpec {
  // Relative to the actor's point unless fixed.
  TRect box{-200, -200, 200, -40};
  int flags = 5;
  str font = "fonts/arial.mvec";
  int lineHeight = 20;
  TColor colour{1, 1, 1, 1};
  bool fixed = false;
  TColor outlineColour{0, 0, 0, 0};
  int outlineSize = 0;
  int clamp = CLAMP_NONE;
  int anchor = ANCHOR_CENTER;
  int halign = HALIGN_CENTER;
  float angle = 0;
};

// The layout flags of a speech text: the anchor in bits 2-3, the alignment in bits 0-1.
int SpeechLayoutFlags(int anchor, int halign);
// Whether the line shows without the talking animation.
bool IsSilentLine(const str& text);

// The text style a scene starts with for its labels and its choice box: the whole screen,
// outlined text that keeps to the screen.
tSpeechSpec SceneSaySpecDefaults();
// A whole spec from the script table at `table`: absent numbers are 0 and an absent font empty,
// except that an absent "clamp" is 1. Anything but a table is logged and gives the empty spec
// (zeros, with anchor, alignment and clamp 1).
tSpeechSpec ReadSaySpec(lua_State* L, int table);

// Changes the fields the script table at `table` names: "x", "y", "w", "h" (the box keeps its
// size unless given), "clamp", "anchor", "halign", "flags", "lineheight", "outline_size",
// "angle", "fixed", "font", and "color" and "outline_color" as tables of "r", "g", "b", "a".
// Anything but a table is logged and changes nothing.
void ModifySpeechSpec(tSpeechSpec& spec, lua_State* L, int table);

struct tSpeechPlacementInput {
  TRect box;     // the speech spec's box
  TRect bounds;  // the laid-out text's bounds
  int anchor = ANCHOR_CENTER;
  int clamp = CLAMP_NONE;
  bool fixed = false;
  bool conversation = false;  // the actor is the scene's conversation actor
  TRect conversationBox;
  float depthScale = 1;
  TVec2 position;
  TVec2 camera;
  TRect screen{0, 0, 800, 600};
  int outlineSize = 0;      // drawn around the text, so kept on the screen with it
  bool background = false;  // a line said to nobody in particular
};

struct tSpeechPlacement {
  TRect box;   // where the text is drawn (screen coordinates)
  TRect text;  // the text's own rectangle inside it
  // False only for a background line of a speaker whose feet are off the screen (beside, above or
  // below it) that the clamp moved in to the screen's edge. Every other mutter shows where a spoken
  // line would.
  bool shown = true;
};

tSpeechPlacement PlaceSpeech(const tSpeechPlacementInput& in);

// What the frame around an actor tells its speech drawing.
struct tSpeechDrawContext {
  bool paused = false;
  // The alpha of background lines.
  float backgroundAlpha = 1;
  // Developer view, honoured only with "cheatmode" on.
  int debugMode = kSpeechDebugOff;
  bool cheatMode = false;
};
