// End to end through the real pump: a page with a picture and three buttons built in C++ on a
// scripted desktop, virtual clock and memory presenter. Scripted moves and a click light and
// press the buttons; the main-loop coroutine waiting in HandleGetMessage receives the press.
// The hover and pressed frames are compared with the PNG goldens in data/ (MG_UPDATE_GOLDEN=1
// writes them anew); each run leaves its frames as PNGs in the build folder.
#include "render/texture.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/windows/treeengine.h"
#include "windows/button.h"
#include "windows/image.h"
#include "windows/windowscript.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>

namespace treeendtoendtest {

using Frame = platform::ScriptedHost::Image;

constexpr const char* kMainLoop =
    "gPressed = ''\n"
    "return function()\n"
    "  while true do\n"
    "    local m = HandleGetMessage()\n"
    "    if m and m.type == 3 then gPressed = gPressed .. m.name .. ';' end\n"
    "  end\n"
    "end\n";

// A framed solid picture: a 3-pixel border of the darker colour.
void WriteFramedPng(const std::filesystem::path& path, uint32_t w, uint32_t h, uint32_t fill, uint32_t border) {
  testsupport::PngImage png;
  png.width = w;
  png.height = h;
  png.colorType = testsupport::kPngRgb;
  png.Blank();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      bool edge = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
      uint32_t c = edge ? border : fill;
      uint8_t* p = png.Row(y) + x * 3;
      p[0] = uint8_t(c >> 16);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c);
    }
  testsupport::WriteFileBytes(path, testsupport::WritePng(png));
}

bool WriteFramePng(const std::string& path, const Frame& frame) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(frame.width);
  image.height = uint32_t(frame.height);
  image.format = PNG_FORMAT_BGRA;
  return png_image_write_to_file(&image, path.c_str(), 0, frame.pixels.data(), 0, nullptr) != 0;
}

// Pixels differing from the golden PNG; -1 when it is missing or of another size.
int CompareWithGolden(const std::string& path, const Frame& frame) {
  if (std::getenv("MG_UPDATE_GOLDEN")) WriteFramePng(path, frame);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return -1;
  image.format = PNG_FORMAT_BGRA;
  if (int32_t(image.width) != frame.width || int32_t(image.height) != frame.height) {
    png_image_free(&image);
    return -1;
  }
  std::vector<uint32_t> golden(size_t(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, golden.data(), 0, nullptr)) return -1;
  int differ = 0;
  for (size_t i = 0; i < golden.size(); ++i) differ += (golden[i] & 0xFFFFFFu) != (frame.pixels[i] & 0xFFFFFFu);
  return differ;
}

std::string Global(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_gettable(L, LUA_GLOBALSINDEX);
  std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "nil";
  lua_pop(L, 1);
  return value;
}

class TreeEndToEnd : public treetest::Engine {
 protected:
  void SetUp() override {
    treetest::Engine::SetUp();
    WriteFramedPng(Assets() / "backdrop.png", 400, 300, 0x2E4A62, 0x1B2B3A);
    const char* names[3] = {"normal", "pressed", "hover"};
    const uint32_t fills[3] = {0x4F7F3F, 0xC0A030, 0x70C060};
    for (int i = 0; i < 3; ++i)
      WriteFramedPng(Assets() / (std::string(names[i]) + ".png"), 160, 48, fills[i], 0x202020);
  }

  // Hands every scripted input and the ticks that follow to the manager, as the game loop does.
  void Pump(TWindowManager* manager, int passes) {
    for (int i = 0; i < passes; ++i) {
      TInputEvent event;
      TPlatform::Get()->GetEvent(event);
      manager->HandleEvent(event);
    }
  }
};

TEST_F(TreeEndToEnd, HoverAndPressDrawTheirPicturesAndThePressReachesTheWaitingScript) {
  Run([this](TWindowManager* manager) {
    auto* page = new TModalWindow();
    page->SetName("menu");
    manager->PushModal(page);
    auto* backdrop = new TImage();
    backdrop->SetTexture(TTexture::Get("backdrop.png", 0), 1.0f);
    backdrop->SetPosition(200, 60);
    page->AddChild(backdrop, true);
    const char* names[3] = {"play", "options", "quit"};
    for (int i = 0; i < 3; ++i) {
      auto* button = new TButton();
      button->SetName(names[i]);
      button->SetGraphics({"normal.png", "pressed.png", "hover.png"}, 1.0f, 0, false);
      button->SelectLayer(kAllLayers);
      page->AddChild(button, true);
      button->SetPosition(320, 100 + i * 70);
      button->SetPressState(kButtonUp);
    }

    TWindowScript* script = manager->GetWindowScript();
    lua_State* L = script->GetState();
    ASSERT_EQ(luaL_loadbuffer(L, kMainLoop, strlen(kMainLoop), "mainloop"), 0);
    ASSERT_EQ(script->RunFunction(0, 1), 0);
    lua_settop(L, 0);
    ASSERT_TRUE(script->IsSuspended());
    Pump(manager, 30);

    using platform::MessageType;
    using platform::ScriptedHost;
    // Over "play", then over "options": the first move lets "play" go, the second lights "options".
    host.Push(ScriptedHost::MouseAt(MessageType::MouseMove, 330, 110));
    host.Push(ScriptedHost::MouseAt(MessageType::MouseMove, 340, 180));
    host.Push(ScriptedHost::MouseAt(MessageType::MouseMove, 341, 181));
    Pump(manager, 40);
    Frame hover = host.LastFrame();
    ASSERT_EQ(hover.width, 800);
    WriteFramePng(MG_BINARY_DIR "/tree_hover.png", hover);
    EXPECT_EQ(CompareWithGolden(MG_TEST_DATA_DIR "/tree_hover.png", hover), 0);

    host.Push(ScriptedHost::Button(MessageType::ButtonDown, platform::MouseButton::Left, 341, 181));
    Pump(manager, 40);
    Frame pressed = host.LastFrame();
    WriteFramePng(MG_BINARY_DIR "/tree_pressed.png", pressed);
    EXPECT_EQ(CompareWithGolden(MG_TEST_DATA_DIR "/tree_pressed.png", pressed), 0);
    EXPECT_EQ(Global(L, "gPressed"), "");

    host.Push(ScriptedHost::Button(MessageType::ButtonUp, platform::MouseButton::Left, 342, 182));
    Pump(manager, 40);
    EXPECT_EQ(Global(L, "gPressed"), "options;");
    EXPECT_TRUE(script->IsSuspended());
  });
}

}  // namespace treeendtoendtest
