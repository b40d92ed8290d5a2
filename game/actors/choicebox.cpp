#include "game/actors/choicebox.h"

#include "core/log.h"
#include "game/actors/actor.h"
#include "game/screens/gametext.h"
#include "game/state/gamestate.h"
#include "game/scenes/scene.h"
#include "game/screens/windowbase.h"
#include "online/metrics.h"
#include "windows/button.h"
#include "windows/slider.h"
#include "windows/windowmanager.h"

#include <algorithm>

namespace {

// Handlers by the scene that holds them, so speech and the game's entry reach the box of a
// scene without the scene having to hand it round. Never destroyed: a scene left standing at exit
// unregisters from its static destructor, which may run after this file's statics are gone.
std::vector<std::pair<const tScene*, tChoiceHandler*>>& Registry() {
  static auto* registry = new std::vector<std::pair<const tScene*, tChoiceHandler*>>;
  return *registry;
}

TWindow* FindIn(TWindow* parent, const str& name) { return parent ? parent->FindChildWindow(name, -1) : nullptr; }

TWindow* FindButton(TWindow* box, int index) { return FindIn(box, str::Format(kChoiceButtonFormat, index)); }

}  // namespace

TWindow* FindLayoutWindow(const str& name) {
  TWindowManager* manager = TWindowManager::Get();
  return manager ? FindIn(manager->GetRootWindow(), name) : nullptr;
}

str OutlinePrefix(const TColor& colour, int size) {
  // The same markup the game's outlined text windows write.
  return str::Format("<outline color=\"%02x%02x%02x\" size=%d\\>", ColourByte(colour.r), ColourByte(colour.g),
                     ColourByte(colour.b), size);
}

tChoiceHandler::tChoiceHandler(tScene* owner) : m_owner(owner) {
  if (m_owner) Registry().emplace_back(m_owner, this);
}

tChoiceHandler::~tChoiceHandler() {
  auto& registry = Registry();
  registry.erase(std::remove_if(registry.begin(), registry.end(), [this](const auto& e) { return e.second == this; }),
                 registry.end());
}

tChoiceHandler* tChoiceHandler::Of(const tScene* scene) {
  if (!scene) return nullptr;
  for (const auto& entry : Registry())
    if (entry.first == scene) return entry.second;
  return nullptr;
}

void tChoiceHandler::CreateChoiceText(const std::vector<str>& choices) {
  DebugPrint("tChoiceHandler::CreateChoiceText()\n");
  DumpChoiceText();
  TWindow* box = FindLayoutWindow(kChoiceBoxWindow);
  if (!box) return;
  Show(box);
  for (int i = 0; TWindow* button = FindButton(box, i); ++i) Hide(button);

  for (size_t i = 0; i < choices.size(); ++i) {
    TWindow* button = FindButton(box, int(i));
    if (!button) {
      DebugPrint("Couldn't find button %d\n", int(i));
      break;
    }
    const str& entry = choices[i];
    int bar = entry.find(kChoiceSeparator);
    if (bar < 0) {
      // The button stays hidden: an empty answer the player could click means nothing.
      DebugPrint("bad choice %s\n", entry.c_str());
      break;
    }
    Show(button);
    str key = entry.substr(0, bar);
    str text = entry.substr(bar + 1);
    if (m_spec.outlineSize != 0) text = OutlinePrefix(m_spec.outlineColour, m_spec.outlineSize) + text;
    m_choices.emplace_back(key, text);
    if (TButton* asButton = TButton::Cast(button)) asButton->SetLabel(text);
  }

  TWindow* outer = FindIn(box, kChoiceScrollWindow);
  if (auto* scrolled = dynamic_cast<TScrolledWindow*>(outer)) {
    if (TWindow* content = scrolled->GetContent()) content->FitToChildren();
  }
  if (TWindow* slider = FindIn(outer ? outer : box, kChoiceSliderWindow)) {
    if (TSlider* asSlider = TSlider::Cast(slider)) asSlider->SetValue(0, false);
    SetVisible(slider, int(m_choices.size()) >= kChoicesBeforeSlider);
  }
}

void tChoiceHandler::DumpChoiceText() {
  DebugPrint("tChoiceHandler::DumpChoiceText()\n");
  m_choices.clear();
  TWindow* box = FindLayoutWindow(kChoiceBoxWindow);
  if (!box) return;
  for (int i = 0; TWindow* button = FindButton(box, i); ++i) {
    if (TButton* asButton = TButton::Cast(button)) asButton->SetLabel(str());
    Hide(button);
  }
  Hide(box);
}

void tChoiceHandler::ChoiceClicked(int n) {
  DebugPrint("tChoiceHandler::ChoiceClicked(%d)\n", n);
  const int count = int(m_choices.size());
  // A negative index is no answer either: it would read before the list.
  if (n >= 0 && n < count) {
    const str key = m_choices[size_t(n)].first;
    MET_COUNT("ChoicesMade");
    MET_Event("ClickedChoice", key.c_str(), "");
    tGamestate::Get().SetString(kConversationAnswerKey, key.c_str());
  } else {
    DebugPrint("Got bad choice # %d when we had only %d choices\n", n, count);
  }
  DumpChoiceText();
  if (!m_owner) return;
  tScene& front = m_owner->FrontScene();
  if (tGirl* actor = front.GetConversationActor()) actor->Signal();
}
