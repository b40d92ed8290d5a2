-- The meadow: a wide field with a pond in the middle, a heron by the water, a key in the grass
-- and a locked gate in the wall to the lane, where the hatch leads down to the cellar.

local kGateImage = {closed = "quest/meadow/gate_closed.png", open = "quest/meadow/gate_open.png"}

-- ---- Vesna

local function vesna_start(me)
  if game:GetLastScene() == "cellar" then
    vesna_setup(me, 1540, 440)
    me:FaceNow(DIR.W)
    if game:Get("letter_taken") == 1 and game:Get("letter_given") == 0 then me:Say("vesna_letter_up", 100) end
  else
    vesna_setup(me, 250, 460)
  end
  -- Her lines take the place of the heron's mutter: it stops, and keeps quiet a while after.
  local say = me.Say
  me.Say = function(self, key, frames)
    if key ~= "" then
      vesna_spoke = true
      if heron then heron:SayRawBG("", 0) end
    end
    return say(self, key, frames)
  end
  me:SetDepthMode(DEPTH.DEPTH_BY_Y)
  -- The meadow is wider than the screen: the view follows her once she leaves its middle fifth,
  -- so what lies ahead of her is in sight whichever way she walks.
  scene:SetCameraMargin({x = 320, y = 140})
  scene:SetRoomScale(360, 500, 0.75, 1.0)
  scene.mesh:SetPolyState("gate", game:Get("gate_open") == 1)
  sfx:SetMusic("audio/music/meadow", true)
  if quest:CheckQuest("q_gate") == nil then
    quest:AddQuest("q_gate", "quest_gate_title", "quest_gate_body", "quest/hud/quest_gate")
    me:Say("vesna_intro", 120)
  end
end

-- ---- the heron

local heron_talk
-- Where the camera stands while the letter changes hands.
local kHeronCameraX = 500

-- Stands by the water and now and then mutters to itself (the line without its speaker), once
-- Vesna has been quiet for as long.
local kMutterEvery = 500
local function heron_idle(me)
  local quiet = 0
  while true do
    coroutine.yield(RESUME.ON_DELAY, 10)
    quiet = quiet + 10
    if vesna_spoke then
      vesna_spoke = false
      quiet = 0
    end
    if quiet >= kMutterEvery then
      quiet = 0
      local speaker, line = scene:grabspeechline("heron_mutter")
      me:SayRawBG(line, 100)
    end
  end
end

local function heron_start(me)
  heron = me
  me:JumpToPoint({x = 872, y = 445})
  speech_style(me, {r = 0.82, g = 0.9, b = 1, a = 1}, 130)
  me:SetPointAtCursor("hand", {x = 9, y = 1})
  me:PlayAnim("DoStandS")
  me:SetDepthMode(DEPTH.DEPTH_BY_Y)
  heron_idle(me)
end

-- The conversation: a greeting with a Vorbis voice, a question with a Speex voice, the
-- player's answer, and a reply without any voice file (timed by its length).
heron_talk = function(me)
  hero:SetMode(MODE.CUTSCENE)
  hero:FaceActor(me)
  me:Say("heron_hello", 0)
  coroutine.yield(RESUME.ON_VOXDONE)
  me:Say("heron_ask", 0)
  coroutine.yield(RESUME.ON_VOXDONE)
  me:Say("", 0)
  hero:OfferChoices({"yes|" .. scene:grabstring("choice_yes"), "no|" .. scene:grabstring("choice_no")})
  coroutine.yield(RESUME.ON_CHOICE)
  if game:GetString("conv") == "yes" then
    game:Set("heron_helped", 1)
    me:Say("heron_thanks", 0)
  else
    me:Say("heron_shrug", 0)
  end
  coroutine.yield(RESUME.ON_VOXDONE)
  me:Say("", 0)
  hero:SetMode(MODE.FOLLOWCLICKS)
  heron_idle(me)
end

-- The letter from the chest comes home: Vesna hands it over, the heron thanks her, and once the
-- award's popup is closed and the heron's last line is said, the game is over. The line's time
-- runs on the game clock, which stands while the popup is open, so the end never closes the popup
-- in place of the game.
local function start_cutscene(me)
  hero:SetMode(MODE.CUTSCENE)
  hero:FaceActor(me)
  -- The two stand by the pond in the middle of the screen, their lines above them in view.
  scene:SetCameraPosition({x = kHeronCameraX, y = 0})
end

-- From the award to the end. A game saved after the letter changed hands (the pause page stays
-- open to the player until the end) comes back here when Vesna next goes to the heron.
local function heron_see_off(me)
  start_cutscene(me)
  game:EarnAward("award_letter")
  scene:DoPopup("quest/hud/award_letter", scene:grabstring("award_letter_body"), scene:grabstring("award_letter_title"))
  me:Say("heron_farewell", 0)
  coroutine.yield(RESUME.ON_VOXDONE)
  me:Say("", 0)
  -- The cutscene's waiting pointer gives way to the plain one before the game closes.
  hero:SetMode(MODE.FOLLOWCLICKS)
  coroutine.yield(RESUME.ON_DELAY, 2)
  game:Set("story_over", 1)
  scene:GameOver()
end

local function heron_take_letter(me)
  start_cutscene(me)
  hero:Say("vesna_give_letter", 0)
  coroutine.yield(RESUME.ON_VOXDONE)
  hero:Say("", 0)
  BAG_INV:RemoveInventory("letter")
  game:Set("letter_given", 1)
  me:Say("heron_letter_thanks", 0)
  coroutine.yield(RESUME.ON_VOXDONE)
  me:Say("", 0)
  hero:Say("vesna_letter_reply", 0)
  coroutine.yield(RESUME.ON_VOXDONE)
  hero:Say("", 0)
  heron_see_off(me)
end

local function carries_letter()
  return game:Get("letter_taken") == 1 and game:Get("letter_given") == 0
end

-- Where Vesna stands to talk to the heron (its halo's walk-to point), and how far from it she may
-- be: from the lane with the gate shut she only gets as far as the wall.
local kHeronReach = {x = 932, y = 469, within = 60}

local function heron_arrive(walker, me)
  local at = walker:GetPosition()
  if math.abs(at.x - kHeronReach.x) > kHeronReach.within or math.abs(at.y - kHeronReach.y) > kHeronReach.within then
    walker:Say("heron_out_of_reach", 90)
    return
  end
  if carries_letter() then
    me:StartProc(heron_take_letter)
  elseif game:Get("letter_given") == 1 then
    me:StartProc(heron_see_off)
  else
    me:StartProc(heron_talk)
  end
end

-- The letter can also be handed over straight from the bag.
local function heron_use(item, walker, me)
  if item ~= "letter" or not carries_letter() then return RESPONSE.INV_UNHANDLED end
  local at = walker:GetPosition()
  if math.abs(at.x - kHeronReach.x) > kHeronReach.within or math.abs(at.y - kHeronReach.y) > kHeronReach.within then
    walker:Say("heron_out_of_reach", 90)
    return RESPONSE.INV_HANDLED
  end
  me:StartProc(heron_take_letter)
  return RESPONSE.INV_HANDLED
end

-- ---- the gate

local function gate_start(me)
  gate = me
  me:JumpToPoint({x = 1430, y = 372})
  me:SetPointAtCursor("hand", {x = 9, y = 1})
  -- The gate stands in the wall's line, behind anyone on the grass beside it: the depth of the
  -- walkable ground's far edge.
  me:SetDepthValue(360)
  if game:Get("gate_open") == 1 then me:LoadImage(kGateImage.open) end
end

local function open_gate()
  game:Set("gate_open", 1)
  scene.mesh:SetPolyState("gate", true)
  gate:LoadImage(kGateImage.open)
  BAG_INV:RemoveInventory("key")
  sfx:PlaySFX("audio/sfx/gate", false)
  -- The quest's page tells how it ended, not what was still to do.
  quest:AddQuest("q_gate", "quest_gate_title", "quest_gate_done", "quest/hud/quest_gate")
  quest:CompleteQuest("q_gate")
  game:EarnAward("award_gate")
end

-- What follows the opening, in the order the player takes it in: Vesna's word, then the award;
-- the diary's new page (which opens the diary by itself) only once the award is put away.
-- Delays count ticks: Vesna's word stays up for 90.
local function gate_aftermath(me)
  coroutine.yield(RESUME.ON_DELAY, 90)
  scene:DoPopup("quest/hud/award_gate", scene:grabstring("award_gate_body"), scene:grabstring("award_gate_title"))
  coroutine.yield(RESUME.ON_DELAY, 1)
  BOOK_PRI:AddDiaryTableEntry({"d_gate", "diary_gate_title", "diary_gate_body"})
end

local function gate_use(item, walker, me)
  if item ~= "key" then return RESPONSE.INV_UNHANDLED end
  open_gate()
  walker:Say("gate_opened", 90)
  me:StartProc(gate_aftermath)
  return RESPONSE.INV_HANDLED
end

-- The shut gate: what Vesna says knows whether the key is in her bag.
local function say_gate_shut(walker)
  if game:Get("key_taken") == 1 then
    walker:Say("gate_try_key", 90)
  else
    walker:Say("gate_locked", 90)
  end
end

local function gate_arrive(walker, me)
  if game:Get("gate_open") == 1 then
    walker:Say("gate_is_open", 90)
  else
    say_gate_shut(walker)
  end
end

-- ---- the key, sparkling in the grass until it is picked up

local function key_start(me)
  me:JumpToPoint({x = 1150, y = 462})
  me:SetPointAtCursor("hand", {x = 9, y = 1})
  me:SetDepthValue(476)
  -- The offset grows with the actor's scale; the key is drawn at its own size.
  me:SetPartyOffset({x = 14, y = 6})
  -- The sparks are born at the emitter point in room coordinates and drawn from the room's corner.
  me:AddFlag(AFLAG.AFLAG_NEW_PARTY)
  me:LoadParty("quest/meadow/sparkle.lua")
end

-- Where Vesna stands to pick the key up (its halo's walk-to point), and how far from it she may be.
local kKeyReach = {x = 1158, y = 469, within = 24}

local function key_take(walker, me)
  -- The walk ends where she could get to; from the far side of the shut gate that is not the key.
  local at = walker:GetPosition()
  if math.abs(at.x - kKeyReach.x) > kKeyReach.within or math.abs(at.y - kKeyReach.y) > kKeyReach.within then
    walker:Say("key_out_of_reach", 90)
    return
  end
  BAG_INV:AddInventory({key = "key", text = "item_key", anim = "quest/hud/key", cursor = "cursor/key.hw",
                        cursor_hot = {x = 4, y = 12}})
  game:Set("key_taken", 1)
  sfx:PlaySFX("audio/sfx/pickup", false)
  me:DumpParty()
  me:Expire()
  walker:Say("key_found", 90)
end

-- ---- places that answer when Vesna walks to their zone

local function pond_arrive(walker, me)
  walker:Say("pond_look", 90)
end

-- The ways out of the room show the exit pointer and their name over their zone (the actor
-- stands at the room's corner, so its halo is the zone as it lies in the room).
local function exit_start(me)
  me:SetPointAtCursor("exit", {x = 16, y = 16})
end

local function lane_arrive(walker, me)
  if game:Get("gate_open") == 1 then
    scene:ChainTo("cellar")
  else
    say_gate_shut(walker)
  end
end

scene_spec = {
  bg_image = "quest/meadow/meadow.jpg",
  ground = "quest/meadow/ground",
  zones = {
    {"pond", "quest/meadow/zone_pond"},
    {"lane", "quest/meadow/zone_lane"},
  },
  actorlist = {
    {name = "VESNA", anim = "quest/vesna/vesna.xml", command = vesna_start},
    {name = "heron", anim = "quest/meadow/heron.xml", halo = "quest/meadow/halo_heron", point_at_name = "name_heron",
     on_arrive = heron_arrive, on_use_inv = heron_use, command = heron_start},
    {name = "gate", image = kGateImage.closed, halo = "quest/meadow/halo_gate", point_at_name = "name_gate",
     on_arrive = gate_arrive, on_use_inv = gate_use, command = gate_start},
    {name = "pond", on_arrive = pond_arrive},
    {name = "lane", halo = "quest/meadow/zone_lane", point_at_name = "name_lane", on_arrive = lane_arrive,
     command = exit_start},
  },
}

if game:Get("key_taken") == 0 then
  table.insert(scene_spec.actorlist, {name = "key", image = "quest/meadow/key.png", halo = "quest/meadow/halo_key",
                                      point_at_name = "name_key", on_arrive = key_take, command = key_start})
end
