// What an actor asks of its animated sprite before playing: whether the animation's script has a
// function, and the walking pace it reads as "walkspeed", both answered from a script state made
// at the first question and kept by the first Play.
#include "core/task.h"
#include "render/animsprite.h"
#include "render/scripthooks.h"
#include "script/lua.h"
#include "tests/render/renderfixture.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "windows/script.h"
#include "windows/services.h"

#include <list>
#include <string>

namespace rendertest {
namespace actoranimtest {

// Frames 0..3 of 8 x 8; "Walk" shows the frame numbered by the pace it was given.
constexpr const char* kDescription =
    "<sequence name=\"w\"><img name=\"walk.png\"/><framelist>"
    "<frame x=\"0\" w=\"8\" h=\"8\"/><frame x=\"8\" w=\"8\" h=\"8\"/>"
    "<frame x=\"16\" w=\"8\" h=\"8\"/><frame x=\"24\" w=\"8\" h=\"8\"/></framelist>"
    "<script>function Walk() SetCurrentFrame(walkspeed or 0); WaitLuaNextFrame(10) end "
    "DoStandS = 5</script></sequence>";

class ActorAnim : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    InstallScriptHooks();
    TAnimatedSprite::SetTaskList(&m_tasks);
    m_files.emplace_back("anims/walk.png", testsupport::WritePng(testsupport::RgbaPng(
                                               32, 8, [](uint32_t, uint32_t) { return 0xFF808080u; })));
    m_files.emplace_back("anims/walk.xml", kDescription);
  }
  void TearDown() override {
    m_tasks.DeleteAll();
    TAnimatedSprite::SetTaskList(nullptr);
    TScript::SetSearchPath(kDefaultScriptSearchPath);
    RenderFixture::TearDown();
  }
  TAnimatedSprite::Ptr Walker() {
    TAnimatedSprite::Ptr sprite = TAnimatedSprite::Create(0);
    sprite->SetTexture(TAnimatedTexture::Get("anims/walk", "", ""));
    EXPECT_NE(sprite->GetAnimatedTexture(), nullptr);
    return sprite;
  }

  TTaskList m_tasks;
  std::list<testsupport::MemoryFile> m_files;
};

TEST_F(ActorAnim, AnimationScriptsAnswerWhichFunctionsTheyHave) {
  TAnimatedSprite::Ptr s = Walker();
  struct Case {
    const char* name;
    bool has;
  } cases[] = {
      {"Walk", true},       // the animation's own
      {"frames", true},     // the shared vocabulary's
      {"DoStandS", false},  // a global, but no function
      {"DoWalkN", false},   // nothing
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(s->HasFunction(c.name), c.has) << c.name;
  // While a coroutine runs the answers come from the same globals.
  s->Play("Walk");
  EXPECT_TRUE(s->IsPlaying(0));
  EXPECT_TRUE(s->HasFunction("Walk"));
  EXPECT_FALSE(s->HasFunction("DoWalkN"));

  // Without an animation there is nothing to ask, and nothing is made.
  TAnimatedSprite::Ptr bare = TAnimatedSprite::Create(0);
  EXPECT_FALSE(bare->HasFunction("Walk"));
  bare->SetWalkSpeed(2);
  EXPECT_EQ(bare->GetState().script, nullptr);
}

TEST_F(ActorAnim, ThePaceSetBeforeTheFirstPlayIsSeenByIt) {
  struct Case {
    const char* what;
    bool askFirst;  // HasFunction before SetWalkSpeed
    float pace;
    int32_t frame;
  } cases[] = {
      {"set on a sprite never asked", false, 2, 2},
      {"set after asking", true, 3, 3},
      {"a pace of one", false, 1, 1},
  };
  for (const Case& c : cases) {
    TAnimatedSprite::Ptr s = Walker();
    if (c.askFirst) {
      ASSERT_TRUE(s->HasFunction("Walk"));
    }
    s->SetWalkSpeed(c.pace);
    TAnimTask* made = s->GetState().script;
    EXPECT_NE(made, nullptr) << c.what;
    s->Play("Walk");
    EXPECT_EQ(s->GetState().script, made) << c.what << ": the first Play made a new state";
    EXPECT_EQ(s->GetCurrentFrame(), c.frame) << c.what;
  }
  // A new pace reaches the next Play of a sprite already playing.
  TAnimatedSprite::Ptr s = Walker();
  s->SetWalkSpeed(1);
  s->Play("Walk");
  EXPECT_EQ(s->GetCurrentFrame(), 1);
  s->SetWalkSpeed(3);
  s->Play("Walk");
  EXPECT_EQ(s->GetCurrentFrame(), 3);
}

}  // namespace actoranimtest
}  // namespace rendertest
