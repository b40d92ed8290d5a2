// The answers the player can pick in a conversation. Every scene holds one handler; it fills the
// layout's "CHOICEBOX" window with the choices an actor offers, takes the click on one of them,
// leaves the answer's key in the game's string "conv" and wakes the conversation. The box
// itself belongs to the window layout; the handler only fills and empties it. Main thread only.
#pragma once

#include "core/str.h"
#include "core/types.h"

#include <utility>
#include <vector>

class tScene;
class TWindow;

constexpr const char* kChoiceBoxWindow = "CHOICEBOX";
constexpr const char* kChoiceButtonFormat = "button%d";
constexpr const char* kChoiceScrollWindow = "SCROLLOUTER";
constexpr const char* kChoiceSliderWindow = "slider";
// A choice is offered as "key|text".
constexpr char kChoiceSeparator = '|';
// From this many choices on the list scrolls.
constexpr int kChoicesBeforeSlider = 5;
// The game's string value that receives the key of the answer.
constexpr const char* kConversationAnswerKey = "conv";

// How the choice texts are laid out.
struct tChoiceTextSpec {
  TRect box{0, 0, 800, 600};
  int flags = 5;
  str font = "fonts/arial.mvec";
  int lineHeight = 20;
  TColor colour{1, 1, 1, 1};
  bool fixed = false;
  TColor outlineColour{0, 0, 0, 1};
  int outlineSize = 2;
};

class tChoiceHandler {
 public:
  // The owner is the scene whose handler this is (null in a handler of no scene).
  explicit tChoiceHandler(tScene* owner = nullptr);
  ~tChoiceHandler();
  tChoiceHandler(const tChoiceHandler&) = delete;
  tChoiceHandler& operator=(const tChoiceHandler&) = delete;

  // The handler of the scene, or null when the scene holds none.
  static tChoiceHandler* Of(const tScene* scene);

  // Fills the box with "key|text" entries in order; the fill stops at the first entry that has
  // no button or no bar.
  void CreateChoiceText(const std::vector<str>& choices);
  void DumpChoiceText();
  // The answer with index n (the button of that number) was clicked.
  void ChoiceClicked(int n);
  // Forgets the choices without touching the box (a scene going away).
  void Clear() { m_choices.clear(); }
  // Choices held without a box to show them: each key stands for its own text.
  void SetKeys(const std::vector<str>& keys) {
    m_choices.clear();
    for (const str& key : keys) m_choices.emplace_back(key, key);
  }

  bool IsEmpty() const { return m_choices.empty(); }
  const std::vector<std::pair<str, str>>& GetChoices() const { return m_choices; }
  tChoiceTextSpec& GetTextSpec() { return m_spec; }

 private:
  tScene* m_owner;
  std::vector<std::pair<str, str>> m_choices;
  tChoiceTextSpec m_spec;
};

// The window of the name anywhere under the window manager's root, or null.
TWindow* FindLayoutWindow(const str& name);
// The markup that draws the text after it outlined in the colour, `size` pixels wide.
str OutlinePrefix(const TColor& colour, int size);
