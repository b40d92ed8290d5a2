// The front end's windows: the welcome line with and without profiles, "moregames" without the
// cross-sell file, rollover areas, the game's text edit, the options sliders and their store,
// and the scene chooser.
#include "audio/soundmanager.h"
#include "core/file.h"
#include "core/host.h"
#include "core/platform.h"
#include "core/prefs.h"
#include "core/random.h"
#include "core/settingkeys.h"
#include "game/screens/choosescene.h"
#include "game/app/gamestart.h"
#include "game/screens/mainmenu.h"
#include "game/screens/optionsscreen.h"
#include "game/app/scenelist.h"
#include "game/app/profiles.h"
#include "game/screens/windowbase.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/game/support/windowfixture.h"
#include "tests/support/corefolders.h"
#include "windows/button.h"
#include "windows/slider.h"
#include "windows/text.h"

#include <cstdint>
#include <memory>
#include <string>

namespace frontendtest {

using gamewintest::GameWindowTest;

// Value for the encryption key setting, held for each fixture's life by m_key.
constexpr const char* kKey = "Qm7tZx2LpW9d";

class ScreensFrontTest : public GameWindowTest {
 protected:
  // Scene lists are kept globally, so they are cleared after each test, before the window fixture
  // tears down.
  void TearDown() override {
    ClearSceneLists();
    GameWindowTest::TearDown();
  }
  static bool Shown(const char* name) { return Named<TWindow>(name)->IsVisible(); }
  static std::string Label(const char* name) { return Named<TText>(name)->GetLabel().c_str(); }
  // Runs a script in a separate Lua state that sets awardlist, scenelist and cursorlist, reads the
  // scene lists from that state, then closes it. The list text is pasted in as Lua source.
  static void LoadScenes(const std::string& list) {
    lua_State* state = lua_open();
    std::string script = "awardlist = {}\nscenelist = " + list + "\ncursorlist = {}\n";
    luaL_loadbuffer(state, script.data(), script.size(), "=list");
    lua_pcall(state, 0, 0, 0);
    ReadSceneLists(state, nullptr);
    lua_close(state);
  }
  testsupport::ScopedSetting m_key{kEncryptionKeySetting, kKey};
  // Created inside Run with the test's Lua state and reset before Run ends.
  std::unique_ptr<TSettings> m_settings;
};

// A main menu with a welcome label and four button windows, each looked up by name.
std::string MenuLayout() {
  return "TMainMenu{ name = 'menu', x = 0, y = 0, w = 800, h = 600,"
         " Text{ name = 'welcome', x = 100, y = 20, w = 600, h = 30, label = '#' },"
         " Window{ name = 'changeplayer', x = 10, y = 60, w = 20, h = 20 },"
         " Window{ name = 'load_game', x = 10, y = 90, w = 20, h = 20 },"
         " Window{ name = 'resume_game', x = 10, y = 120, w = 20, h = 20 },"
         " Window{ name = 'moregames', x = 10, y = 150, w = 20, h = 20 } }";
}

// With no profile, the menu hides the welcome and all four buttons. With one profile, the welcome
// fills %1% with its name and changeplayer shows. moregames shows once xsell/xsell.xml exists.
TEST_F(ScreensFrontTest, WelcomeWithAndWithoutProfilesAndMoreGames) {
  Run([&] {
    RegisterGameTypes();
    m_settings = std::make_unique<TSettings>(L(), "");
    Strings({{"welcome", "Welcome back, %1%!"}});
    PushPage(new TModalWindow);
    Build(MenuLayout());
    for (const char* name : {"welcome", "changeplayer", "load_game", "resume_game", "moregames"})
      EXPECT_FALSE(Shown(name)) << name;
    Manager()->PopModal();
    Tick();

    m_settings->CreateNewUser("Ada <O'Brien>");
    m_settings->SetCurrentUser(0);
    Publish("xsell/xsell.xml", "<xsell/>");
    PushPage(new TModalWindow);
    Build(MenuLayout());
    EXPECT_TRUE(Shown("welcome"));
    // The '<' of the name comes back with a backslash in front, while '>' and the apostrophe are
    // left as they are.
    EXPECT_EQ(Label("welcome"), "Welcome back, Ada \\<O'Brien>!");
    EXPECT_TRUE(Shown("changeplayer"));
    EXPECT_FALSE(Shown("load_game"));
    EXPECT_TRUE(Shown("moregames"));
    // Building the menu starts the main menu music, as the log shows.
    EXPECT_TRUE(Logged("tSFXManager::Play(audio/music/mainmenumusic, 1, 1001)"));
    Named<TWindow>("menu")->SetFlags(Named<TWindow>("menu")->GetFlags());
    delete Named<TWindow>("menu");
    // SetWelcomeName runs after the menu is deleted; nothing is asserted.
    Do("SetWelcomeName()");
    m_settings.reset();
  });
}

// A profile without a name (read from a damaged file) is greeted by nobody, not "Welcome, !".
TEST_F(ScreensFrontTest, NobodyIsGreetedByAnEmptyName) {
  Run([&] {
    RegisterGameTypes();
    m_settings = std::make_unique<TSettings>(L(), "");
    Strings({{"welcome", "Welcome back, %1%!"}});
    m_settings->CreateNewUser("");
    m_settings->CreateNewUser("Ada");
    // The nameless profile is kept but never offered: whichever profile is asked for, the one
    // greeted is the current one, by its name, and an empty name is greeted by nobody.
    for (int user : {0, 1}) {
      SCOPED_TRACE(user);
      m_settings->SetCurrentUser(user);
      // The name compared is read for the current profile, not for the one just asked for.
      const std::string name = m_settings->GetUserName(m_settings->GetCurrentUser()).c_str();
      PushPage(new TModalWindow);
      Build(MenuLayout());
      EXPECT_EQ(Shown("welcome"), !name.empty());
      EXPECT_EQ(Label("welcome"), name.empty() ? "" : "Welcome back, " + name + "!");
      EXPECT_NE(Label("welcome"), "Welcome back, !");
      EXPECT_FALSE(name.empty()) << "the nameless profile was made the current one";
      Manager()->PopModal();
      Tick();
    }
    m_settings.reset();
  });
}

TEST_F(ScreensFrontTest, RolloverShowsItsTargetAndWorksWithoutOne) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    // Two rollover windows are built: one with a target text window, and one whose target name
    // matches no window.
    Build(
        "RolloverWindow{ name = 'hot', x = 100, y = 100, w = 50, h = 50, activate = 'tip', text = 'Cross the bog' },"
        "RolloverWindow{ name = 'blind', x = 300, y = 100, w = 50, h = 50, activate = 'nothing' },"
        "Text{ name = 'tip', x = 100, y = 200, w = 200, h = 30, label = '#' }");
    Hide(Named<TWindow>("tip"));
    auto* hot = Named<TRolloverWindow>("hot");
    struct Step {
      int x, y;
      bool active, tip;
    } steps[] = {
        {120, 120, true, true}, {149, 149, true, true},   {150, 120, false, false},
        {120, 120, true, true}, {120, 150, false, false},
    };
    // Points are first turned into hot's own coordinates. The window covers 100 to 149 on each
    // axis, so 150 on either axis is outside and hides the tip again.
    for (const Step& step : steps) {
      int32_t x = step.x, y = step.y;
      hot->ScreenToLocal(x, y);
      hot->OnMouseMove(x, y);
      EXPECT_EQ(hot->IsActive(), step.active) << step.x << "," << step.y;
      EXPECT_EQ(Shown("tip"), step.tip) << step.x << "," << step.y;
    }
    // The tip's label is set from the rollover's text.
    EXPECT_EQ(Label("tip"), "Cross the bog");
    auto* blind = Named<TRolloverWindow>("blind");
    // Without a target, the window still turns active on a move and inactive on leaving.
    blind->OnMouseMove(5, 5);
    EXPECT_TRUE(blind->IsActive());
    blind->OnMouseLeave();
    EXPECT_FALSE(blind->IsActive());
    // This move makes hot active before it is deleted; the mouse move sent afterwards goes through
    // the manager with the window gone.
    hot->OnMouseMove(5, 5);
    delete hot;  // leaves the capture list with it
    Send(kEventMouseMove, 10, 10);
  });
}

TEST_F(ScreensFrontTest, TextEditClearInitialBothWaysAndTheEnableWindow) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    struct Case {
      const char* clear;
      const char* afterKey;
      const char* afterSecond;
    } cases[] = {{"true", "", "b"}, {"false", "Namea", "Nameab"}};
    // With clearinitial true, the first key clears the initial "Name" and is itself dropped, so
    // "a" leaves empty text and "b" then gives "b". With false, keys are appended to "Name".
    for (const Case& c : cases) {
      Build(std::string("TextEdit{ name = 'edit', x = 10, y = 10, w = 200, h = 20, label = 'Name', clearinitial = ") +
            c.clear + ", enablewindow = 'ok' }, Window{ name = 'ok', x = 10, y = 40, w = 20, h = 20 }");
      auto* edit = Named<TCustomTextEdit>("edit");
      ASSERT_TRUE(edit && edit->IsKindOf(TCustomTextEdit::ClassToken()) && edit->IsKindOf(TTextEdit::ClassToken()));
      Manager()->SetFocus(edit);
      edit->OnText("a");
      EXPECT_STREQ(edit->GetText().c_str(), c.afterKey) << c.clear;
      edit->OnText("b");
      EXPECT_STREQ(edit->GetText().c_str(), c.afterSecond) << c.clear;
      EXPECT_TRUE(Shown("ok"));
      delete edit;
      delete Named<TWindow>("ok");
    }
    // The enable window follows the length after each key.
    Build(
        "TextEdit{ name = 'edit', x = 10, y = 10, w = 200, h = 20, enablewindow = 'ok' },"
        "Window{ name = 'ok', x = 10, y = 40, w = 20, h = 20 }");
    auto* edit = Named<TCustomTextEdit>("edit");
    struct Key {
      const char* text;
      bool shown;
    } keys[] = {{"x", true}, {"y", true}, {"\b", true}, {"\b", false}, {"\b", false}, {"z", true}};
    // The ok window shows while the text is not empty. x and y give lengths 1 and 2, the first
    // backspace 1, the second 0, a third on empty text keeps it hidden, and z shows it again.
    for (const Key& key : keys) {
      edit->OnText(key.text);
      EXPECT_EQ(Shown("ok"), key.shown) << key.text;
    }
    // A click clears an initial text that asked for it.
    Build("TextEdit{ name = 'click', x = 10, y = 100, w = 200, h = 20, label = 'Type here', clearinitial = true }");
    auto* click = Named<TCustomTextEdit>("click");
    // A mouse up is handled and clears the "Type here" text, marking the edit as cleared.
    EXPECT_TRUE(click->OnMouseUp(1, 1));
    EXPECT_STREQ(click->GetText().c_str(), "");
    EXPECT_TRUE(click->IsCleared());
  });
}

TEST_F(ScreensFrontTest, TypedCharactersPlayTheSeededSoundAndOtherKeysNone) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build("TextEdit{ name = 'edit', x = 10, y = 10, w = 200, h = 20 }");
    auto* edit = Named<TCustomTextEdit>("edit");
    ASSERT_TRUE(edit && edit->IsKindOf(TCustomTextEdit::ClassToken()));
    // The host's generator and a local one are seeded alike, so they draw the same numbers. The
    // local one draws only for typed characters, so a backspace that took a draw from the host
    // would put the later sounds out of step.
    MersenneTwister& random = TPlatform::Get()->GetHost()->GetRandom();
    MersenneTwister expected;
    random.Seed(1234);
    expected.Seed(1234);
    for (const char* key : {"q", "m", "\b", "w"}) {
      const size_t before = Log().size();
      edit->OnText(key);
      // Only the log written for this key is searched.
      const std::string line = Log().substr(before);
      if (std::string(key) == "\b") {
        EXPECT_EQ(line.find("typing sound"), std::string::npos);
      } else {
        const int sound = TCustomTextEdit::TypingSoundFor(expected.NextReal53());
        EXPECT_NE(line.find("typing sound " + std::to_string(sound)), std::string::npos) << key;
      }
    }
  });
}

// A draw in [0, 1) is split into quarters, one sound each, counted from 1: 0.2499 is still sound 1
// and 0.25 starts sound 2.
TEST(ScreensTypingSound, TheDrawPicksOneOfFour) {
  struct Case {
    double r;
    int sound;
  } cases[] = {{0.0, 1}, {0.2499, 1}, {0.25, 2}, {0.5, 3}, {0.75, 4}, {0.999999, 4}};
  for (const Case& c : cases) EXPECT_EQ(TCustomTextEdit::TypingSoundFor(c.r), c.sound) << c.r;
}

// One slider per kOptionSliders entry, 40 pixels apart from y = 20, all using the same rail and
// knob images, plus the mute and full-screen toggles.
std::string OptionsLayout() {
  std::string items;
  int y = 20;
  for (const TOptionSlider& entry : kOptionSliders) {
    items += std::string("Slider{ name = '") + entry.slider + "', x = 100, y = " + std::to_string(y) +
             ", railtop = 'rt.png', railmid = 'rm.png', railbot = 'rb.png', sliderimage = 'k.png' },";
    y += 40;
  }
  return "TOptions{ name = 'options', x = 0, y = 0, w = 800, h = 600, " + items +
         " Button{ name = 'mutebox', x = 10, y = 300, w = 20, h = 20, toggle = true },"
         " Button{ name = 'fullscreen', x = 10, y = 340, w = 20, h = 20, toggle = true } }";
}

// The profile has sound off and a talk speed of 300. The rail and knob images are published before
// Run so the sliders can load them.
TEST_F(ScreensFrontTest, OptionsStartFromTheProfileAndSaveOnce) {
  PublishImage("rt.png", 200, 6, 0xFF00FF00);
  PublishImage("rm.png", 200, 6, 0xFF00FF00);
  PublishImage("rb.png", 200, 6, 0xFF0000FF);
  PublishImage("k.png", 20, 20, 0xFFFFFFFF);
  Run([&] {
    RegisterGameTypes();
    m_settings = std::make_unique<TSettings>(L(), "");
    m_settings->CreateNewUser("Ada");
    m_settings->SetCurrentUser(0);
    m_settings->GetPrefs().SetInt(kPrefSoundOff, 1, 0, false);
    m_settings->GetPrefs().SetInt(kPrefTalkSpeed, 300, 0, false);
    PushPage(new TModalWindow);
    Build(OptionsLayout());
    TWindow* options = Named<TWindow>("options");
    ASSERT_TRUE(options && options->IsKindOf(TOptions::ClassToken()));
    struct Case {
      const char* slider;
      float value;
    } cases[] = {{"sfxlevelslider", 0.75f},
                 {"musiclevelslider", 0.75f},
                 {"voxlevelslider", 0.75f},
                 {"walkspeedslider", 0.0f},
                 {"talkspeedslider", 0.3f}};
    // Talk speed 300 reads as 0.3, a thousandth per unit. The three volume sliders read 0.75 and
    // walk speed reads 0 when the profile holds no value for them.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Named<TSlider>(c.slider)->GetValue(), c.value) << c.slider;
    // The mute box follows the sound-off preference.
    EXPECT_TRUE(Named<TButton>("mutebox")->IsOn());
    EXPECT_FALSE(Named<TButton>("fullscreen")->IsOn());

    // The volume sliders are checked against the sound groups only when a sound manager exists.
    // Otherwise the same moves are still made, so the stored values below match.
    if (TSoundManager* sound = TSoundManager::Instance()) {
      // The voice slider sets both the voice and the background voice groups, and moving the music
      // slider leaves the voice group alone.
      Named<TSlider>("voxlevelslider")->SetValue(0.2f, false);
      EXPECT_FLOAT_EQ(sound->GetGroupVolume(kGroupVoice), 0.2f);
      EXPECT_FLOAT_EQ(sound->GetGroupVolume(kGroupBackgroundVoice), 0.2f);
      Named<TSlider>("musiclevelslider")->SetValue(0.4f, false);
      EXPECT_FLOAT_EQ(sound->GetGroupVolume(kGroupMusic), 0.4f);
      EXPECT_FLOAT_EQ(sound->GetGroupVolume(kGroupVoice), 0.2f);
      // The speed sliders wait for the store.
      const float effects = sound->GetGroupVolume(kGroupEffects);
      Named<TSlider>("walkspeedslider")->SetValue(0.5f, false);
      EXPECT_FLOAT_EQ(sound->GetGroupVolume(kGroupEffects), effects);
    } else {
      Named<TSlider>("voxlevelslider")->SetValue(0.2f, false);
      Named<TSlider>("musiclevelslider")->SetValue(0.4f, false);
      Named<TSlider>("walkspeedslider")->SetValue(0.5f, false);
    }
    // The five values reach the file in one write of the store, as a single save does.
    TPrefs& prefs = m_settings->GetPrefs();
    int writes = 0;
    // The writer hook counts each block the store writes while passing it on to FileWrite, so a
    // plain Save gives the count for one save.
    TPrefs::SetWriter([&](TFile* file, const void* data, int32_t count) {
      ++writes;
      return FileWrite(file, data, count);
    });
    prefs.Save();
    const int oneSave = writes;
    writes = 0;
    Do("SaveVolumes()");
    TPrefs::SetWriter(nullptr);
    EXPECT_GT(oneSave, 0);
    // SaveVolumes makes the same number of writes as that one Save, so all the values go out
    // together.
    EXPECT_EQ(writes, oneSave);
    // Slider values are stored in thousandths: 0.4 as 400, 0.2 as 200, 0.5 as 500, and the
    // untouched effects slider's 0.75 as 750.
    EXPECT_EQ(prefs.GetInt(kPrefMusicLevel, -1, 0), 400);
    EXPECT_EQ(prefs.GetInt(kPrefVoxLevel, -1, 0), 200);
    EXPECT_EQ(prefs.GetInt(kPrefWalkSpeed, -1, 0), 500);
    EXPECT_EQ(prefs.GetInt(kPrefSoundLevel, -1, 0), 750);
    m_settings.reset();
  });
}

TEST_F(ScreensFrontTest, SceneChooserListsScenesAndStartsThem) {
  Run([&] {
    RegisterGameTypes();
    // UpdateSceneList is stubbed to copy its arguments into globals, so the test can read what the
    // chooser sent.
    Do("function UpdateSceneList(current, count, labels) gCurrent = current gCount = count gLabels = labels end");
    // No scenes: nothing starts.
    PushPage(new TModalWindow);
    Build("TChooseScene{ name = 'chooser', x = 0, y = 0, w = 400, h = 300 }");
    TWindow* chooser = Named<TWindow>("chooser");
    ASSERT_TRUE(chooser && chooser->IsKindOf(TChooseScene::ClassToken()));
    EXPECT_EQ(Global("gCount"), "0");
    // With an empty list, both start calls return false and the selection reads 0.
    EXPECT_EQ(Eval("JumpToScene(0)"), "false");
    EXPECT_EQ(Eval("StartAtScene(0)"), "false");
    EXPECT_EQ(Eval("GetCurrentSelectedScene()"), "0");
    Manager()->PopModal();
    Tick();

    LoadScenes("{{'The \"Dock\"', 'dock', 'quest/'}, {'Bog', 'bog', 'quest/'}}");
    // The current scene is set before the chooser is built, and the chooser reports it as
    // gCurrent.
    SetCurrentSceneIndex(1);
    PushPage(new TModalWindow);
    Build(
        "TChooseScene{ name = 'chooser', x = 0, y = 0, w = 400, h = 300,"
        " Button{ name = 'button0', x = 0, y = 0, w = 50, h = 20 },"
        " Button{ name = 'button1', x = 0, y = 30, w = 50, h = 20 } }");
    EXPECT_EQ(Global("gCurrent"), "1");
    EXPECT_EQ(Global("gCount"), "2");
    EXPECT_EQ(Eval("gLabels[1]"), "The \"Dock\"");
    // The logged command wraps each label in double quotes as it stands, inner quotes included.
    EXPECT_TRUE(Logged("TOTAL COMMAND = UpdateSceneList( 1, 2, {\"The \"Dock\"\",\"Bog\",} )"));
    // The selection reads 0 while no button is toggled, then follows the toggled button.
    EXPECT_EQ(Eval("GetCurrentSelectedScene()"), "0");
    Named<TButton>("button1")->SetToggleState(true);
    EXPECT_EQ(Eval("GetCurrentSelectedScene()"), "1");
    Do("SetCurrentScene(0)");
    EXPECT_EQ(GetCurrentSceneIndex(), 0);
    EXPECT_EQ(Eval("JumpToScene(1)"), "true");
    EXPECT_EQ(GetCurrentSceneIndex(), 1);
    // StartAtScene takes 5 even though the list holds two scenes, and the index becomes 5.
    EXPECT_EQ(Eval("StartAtScene(5)"), "true");
    EXPECT_EQ(GetCurrentSceneIndex(), 5);
    delete Named<TWindow>("chooser");
    // With the chooser deleted, the function returns nothing, which reads as nil.
    EXPECT_EQ(Eval("JumpToScene(0)"), "nil");
  });
}

// A scene number from a script that no int holds is brought to the nearest one (NaN to 0), on
// each side of both limits; a fraction drops toward zero.
TEST_F(ScreensFrontTest, SceneChooserNumbersBeyondAnIntSaturate) {
  Run([&] {
    RegisterGameTypes();
    Do("function UpdateSceneList() end");
    LoadScenes("{{'Dock', 'dock', 'quest/'}}");
    PushPage(new TModalWindow);
    Build("TChooseScene{ name = 'chooser', x = 0, y = 0, w = 400, h = 300 }");
    const struct {
      const char* number;
      int index;
    } cases[] = {
        {"0/0", 0},
        {"1e12", INT32_MAX},
        {"-1e12", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"2147483647", INT32_MAX},
        {"2147483646", INT32_MAX - 1},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-2147483647", INT32_MIN + 1},
        {"2.9", 2},
        {"-2.9", -2},
        {"'7'", 7},
        {"true", 0},
    };
    // Both limits and one step past each are covered: 2147483647 stays INT32_MAX, 2147483648 is
    // held there, and -2147483649 is held at INT32_MIN.
    for (const auto& c : cases) {
      // The index is first set to a value no case expects, so a call that left it alone would
      // fail.
      SetCurrentSceneIndex(12345);
      // The argument is pasted in as Lua source, so "'7'" passes a string, read as 7, and "true"
      // passes a boolean, read as 0.
      Do(std::string("SetCurrentScene(") + c.number + ")");
      EXPECT_EQ(GetCurrentSceneIndex(), c.index) << c.number;
    }
    // Starting goes through the same reading: a number past the list starts its first scene.
    for (const char* start : {"JumpToScene", "StartAtScene"}) {
      EXPECT_EQ(Eval(std::string(start) + "(1e12)"), "true") << start;
      EXPECT_EQ(GetCurrentSceneIndex(), INT32_MAX) << start;
      EXPECT_EQ(Eval(std::string(start) + "(0/0)"), "true") << start;
      EXPECT_EQ(GetCurrentSceneIndex(), 0) << start;
    }
  });
}

}  // namespace frontendtest
