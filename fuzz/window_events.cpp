// Input events and tree operations on a small tree of pages and buttons in a headless engine
// (scripted host, virtual clock): pushes, pops, pops by name, deleting children, captures,
// focus, hot keys, queued messages and frames, in any order. Windows are picked by serial
// number, so an operation on a window that has gone finds nothing.
//
// Input: a stream of operations, one byte each followed by the bytes it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "core/eventpump.h"
#include "fuzz/headlessprogram.h"
#include "core/host.h"
#include "core/platform.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "windows/button.h"
#include "windows/message.h"
#include "windows/modalwindow.h"
#include "windows/services.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

namespace {

namespace fs = std::filesystem;

// Bounds per input, so one input stays quick.
constexpr size_t kMaxOperations = 512;
constexpr size_t kMaxWindows = 200;

struct Program : fuzzsupport::THeadlessProgram {
  Program() : THeadlessProgram("mg_fuzz_windows_") {}
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_at < m_size; }
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  int32_t Coordinate() { return int32_t(Byte()) * 4 - 100; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

struct Session {
  TWindowManager* manager;
  std::vector<int32_t> serials;

  TWindow* Pick(uint8_t byte) {
    if (serials.empty()) return nullptr;
    return TWindow::FindBySerial(serials[byte % serials.size()]);
  }
  void Remember(TWindow* window) {
    if (serials.size() < kMaxWindows) serials.push_back(window->GetSerial());
  }
  // A page with a few buttons at places the bytes choose.
  void PushPage(Reader& in) {
    auto* page = new TModalWindow();
    page->SetName(std::string(1, char('a' + in.Byte() % 4)).c_str());
    page->SetPosition(in.Coordinate(), in.Coordinate());
    page->SetSize(in.Byte() * 3, in.Byte() * 3);
    manager->PushModal(page);
    Remember(page);
    int buttons = in.Byte() % 5;
    for (int i = 0; i < buttons; ++i) {
      auto* button = new TButton();
      button->SetName(std::string(1, char('p' + i)).c_str());
      button->SetKind(in.Byte() % 3);
      button->SetButtonFlags(in.Byte() & 0x1F);
      if (in.Byte() & 1) button->AddFlags(kWindowGroupStart);
      button->SetPosition(in.Coordinate(), in.Coordinate());
      button->SetSize(in.Byte(), in.Byte());
      if (!page->AddChild(button, true)) {
        delete button;
        continue;
      }
      Remember(button);
      if (in.Byte() & 1) {
        auto* inner = new TWindow();
        inner->SetSize(in.Byte(), in.Byte());
        if (button->AddChild(inner, true)) {
          Remember(inner);
        } else {
          delete inner;
        }
      }
    }
  }
  bool Event(int32_t type, int32_t x, int32_t y, int32_t parameter, int32_t modifiers) {
    TInputEvent event;
    event.type = type;
    event.x = x;
    event.y = y;
    event.parameter = parameter;
    event.modifiers = modifiers;
    return manager->HandleEvent(event);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Program program;
  TWindowManager* manager = program.app->GetWindowManager();
  if (!manager || !manager->GetRootWindow()) return 0;
  Session session{manager, {}};
  Reader in(data, size);
  for (size_t step = 0; step < kMaxOperations && in.More(); ++step) {
    uint8_t op = in.Byte();
    switch (op % 17) {
      case 0: session.Event(kEventMouseMove, in.Coordinate(), in.Coordinate(), 0, 0); break;
      case 1: session.Event(kEventLeftDown, in.Coordinate(), in.Coordinate(), 0, 0); break;
      case 2: session.Event(kEventLeftUp, in.Coordinate(), in.Coordinate(), 0, 0); break;
      case 3: session.Event(kEventKeyDown, 0, 0, in.Byte(), in.Byte() & 7); break;
      case 4: {
        static const int32_t characters[] = {kKeyEnter, kKeyEscape, 'a', 0};
        session.Event(kEventChar, 0, 0, characters[in.Byte() % 4], 0);
        break;
      }
      case 5: session.PushPage(in); break;
      case 6:
        if (manager->GetModalStack().size() > 1) manager->PopModal();
        break;
      case 7:
        if (TWindow* window = session.Pick(in.Byte()); window && window != manager->GetRootWindow())
          manager->DoPopModal(in.Byte() & 1 ? window->GetIdString() : window->GetName());
        break;
      case 8:
        if (TWindow* window = session.Pick(in.Byte())) window->DeleteChildren();
        break;
      case 9: manager->SetCapture(session.Pick(in.Byte())); break;
      case 10: manager->SetFocus(session.Pick(in.Byte())); break;
      case 11:
        program.clock.Advance(in.Byte());
        session.Event(kEventTick, 0, 0, 0, 0);
        break;
      case 12:
        if (TButton* button = TButton::Cast(session.Pick(in.Byte()))) button->SetToggleState(in.Byte() & 1);
        break;
      case 13:
        if (TWindow* window = session.Pick(in.Byte()); window && window != manager->GetRootWindow())
          manager->DeferDelete(window);
        break;
      case 14: {
        int32_t type = in.Byte() % 13;
        // Quitting would end the program for every later input.
        if (type == kMessageQuit) type = kMessageRawInput;
        TWindow* target = session.Pick(in.Byte());
        manager->QueueMessage(new TMessage(type, in.Byte() & 1 && target ? target->GetIdString() : str(), target));
        break;
      }
      case 15:
        if (TWindow* top = manager->GetTopModal(); top && top->IsKindOf(TModalWindow::ClassToken()))
          static_cast<TModalWindow*>(top)->AddHotKey(std::string(1, char(in.Byte())).c_str(),
                                                     std::string(1, char('p' + in.Byte() % 5)).c_str());
        break;
      case 16: session.Event(kEventMouseLeave, 0, 0, 0, 0); break;
    }
  }
  // Back to the bare root for the next input; the popped pages go with the next event.
  while (manager->GetModalStack().size() > 1) manager->PopModal();
  for (size_t i = 0; i < manager->GetCaptures().size() + 1; ++i) session.Event(kEventNone + 100, 0, 0, 0, 0);
  if (TWindow* root = manager->GetRootWindow()) {
    root->DeleteChildren();
    session.Event(kEventNone + 100, 0, 0, 0, 0);
  }
  return 0;
}
