-- The cellar under the hatch: one room drawn from an atlas, lit by a lantern (the light map tints
-- Vesna as she walks away from it), a barrel she can walk behind (the floor's polys carry the
-- depths), and the chest whose inside opens as a sub-scene. Once the letter is out, it goes back
-- up the stairs to the heron.

arrive_past_the_gate()

local function vesna_start(me)
  vesna_setup(me, 200, 480)
  me:AddFlag(AFLAG.AFLAG_USE_LIGHTMAP)
  me:SetDepthMode(DEPTH.DEPTH_BY_POLY)
  scene:SetRoomScale(380, 500, 0.85, 1.0)
  sfx:SetMusic("audio/music/cellar", true)
  -- Her word on the cold comes the first time she is down here, not again after a load.
  if game:Get("letter_taken") == 0 and game:Get("cellar_seen") == 0 then me:Say("cellar_enter", 100) end
  game:Set("cellar_seen", 1)
end

local kChestImage = {closed = "quest/cellar/chest_closed.png", open = "quest/cellar/chest_open.png"}

-- The chest stands open while its close-up is shown over the room. A game saved inside it comes
-- back to the room alone, the chest shut.
local function chest_start(me)
  me:JumpToPoint({x = 560, y = 300})
  me:SetPointAtCursor("hand", {x = 9, y = 1})
  me:SetDepthValue(150)
  game:Set("chest_open", 0)
end

-- The room is not ticked while the close-up is open: this goes on once the close-up has closed.
local function chest_shut_after_close_up(me)
  while game:Get("chest_open") == 1 do
    coroutine.yield(RESUME.ON_DELAY, 1)
  end
  me:LoadImage(kChestImage.closed)
end

local function chest_arrive(walker, me)
  game:Set("chest_open", 1)
  me:LoadImage(kChestImage.open)
  scene:ChainToSubScene("chest")
  me:StartProc(chest_shut_after_close_up)
end

-- The stairs show the exit pointer and their name over their zone (the actor stands at the room's
-- corner, so its halo is the zone as it lies in the room).
local function stairs_start(me)
  me:SetPointAtCursor("exit", {x = 16, y = 16})
end

local function stairs_arrive(walker, me)
  scene:ChainTo("meadow")
end

-- Waits (the room is not ticked while the chest is open) until the letter has been taken, then
-- sends Vesna back up with it.
local function letter_found(me)
  if game:Get("letter_taken") == 1 then return end
  while game:Get("letter_taken") == 0 do
    coroutine.yield(RESUME.ON_DELAY, 10)
  end
  hero:SetMode(MODE.CUTSCENE)
  hero:Say("cellar_end", 0)
  coroutine.yield(RESUME.ON_VOXDONE)
  hero:Say("", 0)
  hero:SetMode(MODE.FOLLOWCLICKS)
end

scene_spec = {
  atlas = "cellar.xml",
  bg_image = {"cellar_bg", {"quest/cellar/barrel.png", 300}},
  lightmap = "light.jpg",
  ground = "quest/cellar/ground",
  zones = {
    {"stairs", "quest/cellar/zone_stairs"},
  },
  actorlist = {
    {name = "VESNA", anim = "quest/vesna/vesna.xml", command = vesna_start},
    {name = "chest", image = kChestImage.closed, halo = "halo_chest", point_at_name = "name_chest",
     on_arrive = chest_arrive, command = chest_start},
    {name = "letter_found", command = letter_found},
    {name = "stairs", halo = "quest/cellar/zone_stairs", point_at_name = "name_stairs", on_arrive = stairs_arrive,
     command = stairs_start},
  },
}
