-- Inside the chest, shown in a window over the cellar: a letter on the planks. Taking it closes
-- the chest again; so does the button in its corner, the letter left where it lies. Once taken,
-- the letter is no longer in the chest. Started on its own (the scene chooser starts any room
-- afresh) there is no cellar under it: closing it then goes down to the cellar, where it stands.

-- Opened from the cellar, the cellar is the room the game comes back to.
local over_cellar = game:GetLastScene() == "cellar"
arrive_past_the_gate()

local function close_chest()
  game:Set("chest_open", 0)
  if over_cellar then
    scene:ReturnFromScene()
  else
    scene:ChainTo("cellar")
  end
end

local function hand_start(me)
  -- Nobody walks in here; the hand is what takes the clicks.
  me:SetMode(MODE.FOLLOWCLICKS)
  -- The close-up covers the room down to the bar, its planks in the middle and the room
  -- around them darkened: the room takes no clicks while the chest is open.
  scene:SetScreenPosition({x = 0, y = 0})
  scene:SetScreenSize({x = 800, y = 504})
  -- Names of what the pointer is over stay on the planks.
  scene:SetTextBounds({x = 204, y = 124, w = 392, h = 292})
end

local function letter_start(me)
  me:JumpToPoint({x = 355, y = 230})
  me:SetPointAtCursor("hand", {x = 9, y = 1})
  me:SetDepthValue(100)
end

local function letter_click(clicker, me)
  BAG_INV:AddInventory({key = "letter", text = "item_letter", anim = "quest/hud/letter",
                        cursor = "cursor/letter.hw", cursor_hot = {x = 4, y = 4}})
  game:Set("letter_taken", 1)
  sfx:PlaySFX("audio/sfx/pickup", false)
  me:Expire()
  close_chest()
  return RESPONSE.IGNORE
end

local function back_start(me)
  me:JumpToPoint({x = 552, y = 128})
  me:SetPointAtCursor("hand", {x = 9, y = 1})
  me:SetDepthValue(200)
end

local function back_click(clicker, me)
  close_chest()
  return RESPONSE.IGNORE
end

scene_spec = {
  bg_image = "quest/chest/inside.png",
  ground = {},
  actorlist = {
    {name = "hand", command = hand_start},
    {name = "back", image = "quest/chest/back.png", halo = "quest/chest/halo_back", point_at_name = "name_back",
     on_click = back_click, command = back_start},
  },
}

if game:Get("letter_taken") == 0 then
  table.insert(scene_spec.actorlist, {name = "letter", image = "quest/chest/letter.png", halo = "quest/chest/halo_letter",
                                      point_at_name = "name_letter", on_click = letter_click, command = letter_start})
end
